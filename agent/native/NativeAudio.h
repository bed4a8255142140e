#pragma once
// The audio objects a streaming session carries: the host's system audio out
// on "vantrel.mac-audio", and the phone's microphone in (as "VNAD" packets or
// a WebRTC track), played and handed to a virtual microphone. This host has
// neither a system-audio capture nor a virtual microphone yet: the streamer
// refuses to start and the sink is disabled, so phone audio is decoded and
// dropped.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/realtime/AudioPacket.h"
#include "core/util/Bytes.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"

namespace vantrel {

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

// The sink the VANTREL_*_VIRTUAL_MIC_* variables choose: none exists here yet,
// so always the disabled one.
std::unique_ptr<MacVirtualMicrophoneSink> makeMacVirtualMicrophoneSink(const EnvironmentLookup& environment);

class MacIncomingPhoneAudioRenderer {
 public:
  explicit MacIncomingPhoneAudioRenderer(std::unique_ptr<MacVirtualMicrophoneSink> sink) : sink_(std::move(sink)) {}

  // A decoded packet as float samples; absent when it cannot be one.
  static std::optional<MacAudioPCMBuffer> makePCMBuffer(const VantrelMacAudioPacket::Decoded& packet);
  // Hands the buffer to the sink (playback comes with an audio output).
  void render(const MacAudioPCMBuffer& buffer);
  void stop();
  std::size_t renderedBuffers() const { return rendered_.load(); }

 private:
  std::unique_ptr<MacVirtualMicrophoneSink> sink_;
  std::atomic<std::size_t> rendered_{0};
};

class MacSystemAudioDataChannelStreamer {
 public:
  using SendPacket = std::function<void(Bytes packet)>;
  virtual ~MacSystemAudioDataChannelStreamer() = default;
  // From then on "VNAD" packets go to the send callback.
  virtual Status<std::string> start() = 0;
  virtual void stop() = 0;
};

// System-audio capture is not available on this host: start says so.
std::unique_ptr<MacSystemAudioDataChannelStreamer> makeMacSystemAudioDataChannelStreamer(
    MacSystemAudioDataChannelStreamer::SendPacket send);

}  // namespace vantrel
