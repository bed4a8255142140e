#pragma once
// The audio objects a streaming session carries: the host's system audio out
// on "vantrel.mac-audio", and the phone's microphone in (as "VNAD" packets or
// a WebRTC track), played and handed to a virtual microphone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/SerialQueue.h"
#include "core/realtime/AudioPacket.h"
#include "core/util/Bytes.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"

namespace vantrel {

class Runtimes;

// Nanoseconds on the monotonic clock: the capture time audio packets carry.
std::uint64_t audioUptimeNs();

// Float samples, one vector per channel.
struct MacAudioPCMBuffer {
  double sampleRate = 0;
  std::vector<std::vector<float>> channels;
};

class MacVirtualMicrophoneSink {
 public:
  virtual ~MacVirtualMicrophoneSink() = default;
  virtual bool enabled() const = 0;
  virtual void write(const MacAudioPCMBuffer& buffer) = 0;
  virtual void reset() = 0;
};

// The sink the VANTREL_*_VIRTUAL_MIC_* variables and the driver bundle
// choose (agent/native/VirtualMicrophone.cpp).
std::unique_ptr<MacVirtualMicrophoneSink> makeMacVirtualMicrophoneSink(const EnvironmentLookup& environment,
                                                                       Runtimes& runtimes);

// Plays the phone's audio on the default output (never more than 0.35 s
// waiting) and hands each buffer to the virtual microphone, in order, on a
// serial queue of its own.
class MacIncomingPhoneAudioRenderer {
 public:
  // Playback runs on a serial queue of the audio pool.
  MacIncomingPhoneAudioRenderer(Runtimes& runtimes, std::unique_ptr<MacVirtualMicrophoneSink> sink);
  ~MacIncomingPhoneAudioRenderer();

  // A decoded packet as float samples; absent when it cannot be one.
  static std::optional<MacAudioPCMBuffer> makePCMBuffer(const VantrelMacAudioPacket::Decoded& packet);
  // Any thread; returns at once.
  void render(const MacAudioPCMBuffer& buffer);
  // Any thread: playback ends and the microphone starts its sequence again.
  void stop();
  std::size_t renderedBuffers() const { return rendered_.load(); }
  std::size_t playedBuffers() const { return played_.load(); }

 private:
  struct Playback;
  void schedule(const MacAudioPCMBuffer& buffer);

  std::unique_ptr<MacVirtualMicrophoneSink> sink_;
  std::unique_ptr<Playback> playback_;
  std::atomic<std::size_t> rendered_{0};
  std::atomic<std::size_t> played_{0};
  std::atomic<int> pending_{0};
  // A strand of the media runtime's audio pool.
  std::unique_ptr<SerialQueue> queue_;
};

class MacSystemAudioDataChannelStreamer {
 public:
  using SendPacket = std::function<void(Bytes packet)>;
  virtual ~MacSystemAudioDataChannelStreamer() = default;
  // From then on "VNAD" packets go to the send callback.
  virtual Status<std::string> start() = 0;
  virtual void stop() = 0;
};

// The default output's monitor as s16 48 kHz stereo "VNAD" packets,
// numbered from 1 after every start. The monitor hears everything the output
// plays, the agent's own phone-audio playback included.
std::unique_ptr<MacSystemAudioDataChannelStreamer> makeMacSystemAudioDataChannelStreamer(
    MacSystemAudioDataChannelStreamer::SendPacket send);

}  // namespace vantrel
