#pragma once
// The phone's microphone handed to a virtual microphone driver outside this
// program: each buffer converted to 48 kHz mono signed 16-bit PCM, framed as
// "VNMI" and written either as one datagram to the driver's Unix socket or
// into the "VNMP" ring file the driver maps. The bridge never blocks its
// caller: at most 12 buffers wait, the rest are dropped.
//
// The ring file is shared memory the driver reads without a lock: samples
// are written first and the write position last, with a release store. One
// writer per ring path serves the whole process, so two sessions never
// re-initialise each other's ring; and the ring carries one session's voice
// at a time (see `sessionWriter`). The file is 0600: it carries what the
// phone hears, and a reader runs as the same user. It is opened without
// following links and must be a regular file of ours with a single link.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "agent/native/NativeAudio.h"
#include "core/util/Bytes.h"

namespace vantrel {

class Runtimes;

namespace MacVirtualMicrophoneFrame {

inline constexpr std::size_t kHeaderSize = 32;

struct Decoded {
  int channels = 0;
  double sampleRate = 0;
  std::int64_t frameCount = 0;
  std::uint64_t sequence = 0;
  std::uint64_t presentationTimeNs = 0;
  Bytes pcm16InterleavedLittleEndian;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

// Absent when the fields are out of the format's bounds (1 or 2 channels,
// 8,000 to 96,000 Hz, at least one frame, samples of exactly that length).
std::optional<Bytes> encode(int channels, std::uint32_t sampleRate, std::uint64_t sequence,
                            std::uint64_t presentationTimeNs, std::span<const std::uint8_t> pcm16);
std::optional<Decoded> decode(std::span<const std::uint8_t> bytes);

}  // namespace MacVirtualMicrophoneFrame

class MacVirtualMicrophoneFrameWriting {
 public:
  virtual ~MacVirtualMicrophoneFrameWriting() = default;
  // Never fails loudly: a frame that cannot go is lost.
  virtual void writeFrame(std::span<const std::uint8_t> frame) = 0;
};

// The driver hears one microphone, so one session's bridge at a time holds
// a writer: the first session to write holds it until its writer goes or it
// has sent nothing for `kTakeOverAfterNs` of presentation time; the others'
// frames are dropped meanwhile. The sequence written never goes back: a
// session that takes over (or a bridge that restarts at 1) is numbered on
// from the last one written. Not locked: its writer's lock guards it.
class MacVirtualMicrophoneHolder {
 public:
  static constexpr std::uint64_t kTakeOverAfterNs = 1'000'000'000;
  bool admits(const void* session, std::uint64_t presentationTimeNs) const;
  // `session` holds it now; the sequence to write for its `sequence`.
  std::uint64_t take(const void* session, std::uint64_t sequence, std::uint64_t presentationTimeNs);
  void release(const void* session);

 private:
  const void* holder_ = nullptr;
  std::uint64_t holderLastTimeNs_ = 0;
  std::uint64_t sequenceBase_ = 0;
  std::uint64_t lastSequence_ = 0;
};

// A writer several sessions share, one voice at a time.
class MacVirtualMicrophoneSharedWriting : public MacVirtualMicrophoneFrameWriting {
 public:
  // A writer for one session's bridge, under the holder rule above.
  static std::shared_ptr<MacVirtualMicrophoneFrameWriting> sessionWriter(
      std::shared_ptr<MacVirtualMicrophoneSharedWriting> shared);
  virtual void writeFrameFrom(const void* session, std::span<const std::uint8_t> frame) = 0;
  // The session's writer went: another may write at once.
  virtual void release(const void* session) = 0;
};

class MacVirtualMicrophoneUnixDatagramWriter final : public MacVirtualMicrophoneSharedWriting {
 public:
  static constexpr std::size_t kMaxFrameBytes = 65'536;
  // The one writer of `socketPath` in this process.
  static std::shared_ptr<MacVirtualMicrophoneUnixDatagramWriter> forPath(const std::string& socketPath);
  explicit MacVirtualMicrophoneUnixDatagramWriter(std::string socketPath) : socketPath_(std::move(socketPath)) {}
  ~MacVirtualMicrophoneUnixDatagramWriter() override;
  // Sends the bytes as they are, outside the holder rule.
  void writeFrame(std::span<const std::uint8_t> frame) override;
  // A "VNMI" frame from a session, renumbered as the holder says.
  void writeFrameFrom(const void* session, std::span<const std::uint8_t> frame) override;
  void release(const void* session) override;

 private:
  void send(std::span<const std::uint8_t> frame);

  const std::string socketPath_;
  std::mutex lock_;
  int fileDescriptor_ = -1;
  MacVirtualMicrophoneHolder holder_;
};

class MacVirtualMicrophoneSharedMemoryRingWriter final : public MacVirtualMicrophoneSharedWriting {
 public:
  static constexpr std::size_t kHeaderBytes = 128;
  static constexpr std::uint32_t kCapacityFrames = 96'000;
  static constexpr std::size_t kFileBytes = kHeaderBytes + kCapacityFrames * 2;

  // The one writer of `ringPath` in this process.
  static std::shared_ptr<MacVirtualMicrophoneSharedMemoryRingWriter> forPath(const std::string& ringPath);
  ~MacVirtualMicrophoneSharedMemoryRingWriter() override;

  // Mono 48 kHz frames only; written as a session of its own.
  void writeFrame(std::span<const std::uint8_t> frame) override;
  void writeFrameFrom(const void* session, std::span<const std::uint8_t> frame) override;
  void release(const void* session) override;
  // Frames written since the ring was initialised (tests).
  std::uint64_t writePosition();

  // Starts the position where a test wants it (after mapping).
  void setWritePositionForTesting(std::uint64_t position);

  explicit MacVirtualMicrophoneSharedMemoryRingWriter(std::string ringPath) : ringPath_(std::move(ringPath)) {}

 private:
  std::uint8_t* mapRing();

  const std::string ringPath_;
  std::mutex lock_;
  int fileDescriptor_ = -1;
  std::uint8_t* mappedRing_ = nullptr;
  std::uint64_t writeFrame_ = 0;
  MacVirtualMicrophoneHolder holder_;
};

// The bridge from phone buffers to a writer, on its own serial queue of the
// media runtime's audio pool.
std::unique_ptr<MacVirtualMicrophoneSink> makeMacVirtualMicrophoneInputBridge(
    Runtimes& runtimes, std::shared_ptr<MacVirtualMicrophoneFrameWriting> writer, int outputChannels = 1,
    int maxPendingBuffers = 12, double outputSampleRate = 48'000);

// The reverse-DNS prefix the driver shares with the agent.
inline constexpr std::string_view kVirtualMicrophonePrefix = "dev.vantrel.";
inline constexpr std::string_view kVirtualMicrophoneDriverBundle = "/Library/Audio/Plug-Ins/HAL/VantrelPhoneMic.driver";
// VANTREL_VIRTUAL_MIC_RING_PATH, else "$XDG_RUNTIME_DIR/" + prefix +
// "vantrel.phone-mic.ring"; empty (no ring) without a runtime folder.
std::string virtualMicrophoneRingPath(const EnvironmentLookup& environment);
// VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE, else the bundle's usual place.
std::string virtualMicrophoneDriverBundlePath(const EnvironmentLookup& environment);

// ---- the driver's status, for the status window ----

struct VirtualMicrophoneRingHeader {
  bool valid = false;
  std::uint64_t lastSequence = 0;
  std::uint64_t lastWriteTimeNs = 0;
};
// The "VNMP" header of the ring file; invalid when unreadable or malformed.
VirtualMicrophoneRingHeader readVirtualMicrophoneRingHeader(const std::string& path);

// The input device the driver publishes.
inline constexpr std::string_view kVirtualMicrophoneDeviceIdentifier = "dev.vantrel.vantrel.phone-mic";

}  // namespace vantrel
