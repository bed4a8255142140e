#include "agent/native/NativeAudio.h"

namespace vantrel {

namespace {

class DisabledVirtualMicrophoneSink final : public MacVirtualMicrophoneSink {
 public:
  bool enabled() const override { return false; }
  void write(const MacAudioPCMBuffer&) override {}
  void reset() override {}
};

class UnavailableSystemAudioStreamer final : public MacSystemAudioDataChannelStreamer {
 public:
  Status<std::string> start() override {
    return Unexpected{std::string("System audio capture is not available on this host.")};
  }
  void stop() override {}
};

}  // namespace

std::unique_ptr<MacVirtualMicrophoneSink> makeMacVirtualMicrophoneSink(const EnvironmentLookup&) {
  return std::make_unique<DisabledVirtualMicrophoneSink>();
}

std::optional<MacAudioPCMBuffer> MacIncomingPhoneAudioRenderer::makePCMBuffer(
    const VantrelMacAudioPacket::Decoded& packet) {
  if (packet.channels < 1 || packet.frameCount < 1) return std::nullopt;
  const auto channels = static_cast<std::size_t>(packet.channels);
  const auto frames = static_cast<std::size_t>(packet.frameCount);
  if (packet.pcm16InterleavedLittleEndian.size() != frames * channels * 2) return std::nullopt;
  MacAudioPCMBuffer buffer;
  buffer.sampleRate = packet.sampleRate;
  buffer.channels.assign(channels, std::vector<float>(frames));
  const auto& pcm = packet.pcm16InterleavedLittleEndian;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const std::size_t at = (frame * channels + channel) * 2;
      const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[at] | (pcm[at + 1] << 8)));
      buffer.channels[channel][frame] = static_cast<float>(sample) / 32768.0f;
    }
  }
  return buffer;
}

void MacIncomingPhoneAudioRenderer::render(const MacAudioPCMBuffer& buffer) {
  ++rendered_;
  if (sink_->enabled()) sink_->write(buffer);
}

void MacIncomingPhoneAudioRenderer::stop() { sink_->reset(); }

std::unique_ptr<MacSystemAudioDataChannelStreamer> makeMacSystemAudioDataChannelStreamer(
    MacSystemAudioDataChannelStreamer::SendPacket) {
  return std::make_unique<UnavailableSystemAudioStreamer>();
}

}  // namespace vantrel
