#include "agent/native/NativeAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/concurrency/Runtimes.h"
#include "platform/audio/AudioStreams.h"

namespace vantrel {

namespace {

// Seconds of phone audio allowed to wait for the output.
constexpr double kMaxQueuedPlaybackSeconds = 0.35;
// Buffers waiting for the playback queue beyond which new ones are dropped.
constexpr int kMaxPendingPlaybackBuffers = 32;
// Channels of the output stream.
constexpr std::size_t kPlaybackChannels = 2;

class PulseSystemAudioStreamer final : public MacSystemAudioDataChannelStreamer {
 public:
  explicit PulseSystemAudioStreamer(SendPacket send) : send_(std::move(send)) {}
  ~PulseSystemAudioStreamer() override { stop(); }

  Status<std::string> start() override {
    if (stream_) return {};
    std::string whyNot;
    auto sequence = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto send = send_;
    stream_ = audio::recordDefaultOutputMonitor(
        2, 48'000,
        [sequence, send](std::span<const std::uint8_t> samples, std::uint64_t frames) {
          const std::uint64_t number = ++*sequence;
          if (auto packet = VantrelMacAudioPacket::encode(2, 48'000, static_cast<std::int64_t>(frames), number,
                                                          audioUptimeNs(), samples)) {
            send(std::move(*packet));
          }
        },
        &whyNot);
    if (!stream_) return Unexpected{"System audio could not be recorded: " + whyNot};
    return {};
  }

  void stop() override {
    if (auto stream = std::exchange(stream_, nullptr)) stream->stop();
  }

 private:
  const SendPacket send_;
  std::unique_ptr<audio::CaptureStream> stream_;
};

}  // namespace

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

// On the renderer's queue only.
struct MacIncomingPhoneAudioRenderer::Playback {
  std::unique_ptr<audio::PlaybackStream> stream;
  std::string signature;
  std::chrono::steady_clock::time_point retryAfter;
};

MacIncomingPhoneAudioRenderer::MacIncomingPhoneAudioRenderer(Runtimes& runtimes,
                                                             std::unique_ptr<MacVirtualMicrophoneSink> sink)
    : sink_(std::move(sink)),
      playback_(std::make_unique<Playback>()),
      queue_(runtimes.mediaQueue(MediaRole::audio, "vantrel.phone-audio-playback")) {}

MacIncomingPhoneAudioRenderer::~MacIncomingPhoneAudioRenderer() {
  // Work still queued refers to this renderer.
  queue_->sync([] {});
}

void MacIncomingPhoneAudioRenderer::render(const MacAudioPCMBuffer& buffer) {
  ++rendered_;
  // The microphone has its own queue and bound: it never waits behind the
  // playback queue, which stalls while the sound server connects.
  if (sink_->enabled()) sink_->write(buffer);
  if (pending_.fetch_add(1) >= kMaxPendingPlaybackBuffers) {
    --pending_;
    return;
  }
  queue_->post([this, copy = buffer] {
    --pending_;
    schedule(copy);
  });
}

void MacIncomingPhoneAudioRenderer::schedule(const MacAudioPCMBuffer& buffer) {
  const std::size_t channels = buffer.channels.size();
  const std::size_t frames = channels ? buffer.channels.front().size() : 0;
  if (frames == 0 || channels > 8 || buffer.sampleRate < 1 || buffer.sampleRate > 384'000) return;
  const auto rate = static_cast<int>(std::lround(buffer.sampleRate));
  // The output stream is stereo whatever the buffers carry: a new stream
  // means a new connection to the sound server, which stalls this queue
  // while audio keeps coming, so a phone switching between mono and stereo
  // sources must not cost one.
  const std::string signature = std::to_string(rate);
  if (playback_->signature != signature) {
    playback_->stream.reset();
    playback_->signature = signature;
    playback_->retryAfter = {};
  }
  const auto now = std::chrono::steady_clock::now();
  if (!playback_->stream) {
    // Without a sound server the buffers only feed the microphone; asking
    // again for every buffer would cost more than the audio.
    if (now < playback_->retryAfter) return;
    playback_->stream =
        audio::playToDefaultOutput(static_cast<int>(kPlaybackChannels), rate, "Phone microphone", nullptr);
    if (!playback_->stream) {
      playback_->retryAfter = now + std::chrono::seconds(5);
      return;
    }
  }
  if (playback_->stream->queuedSeconds() >= kMaxQueuedPlaybackSeconds) return;
  // Mono goes to both sides; past two channels the first two are played.
  std::vector<std::uint8_t> pcm(frames * kPlaybackChannels * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < kPlaybackChannels; ++c) {
      const std::vector<float>& source = buffer.channels[std::min(c, channels - 1)];
      const float sample = f < source.size() ? source[f] : 0.0f;
      const auto value =
          static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
      pcm[(f * kPlaybackChannels + c) * 2] = static_cast<std::uint8_t>(value & 0xff);
      pcm[(f * kPlaybackChannels + c) * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  }
  if (playback_->stream->write(pcm)) {
    ++played_;
  } else {
    playback_->stream.reset();
  }
}

void MacIncomingPhoneAudioRenderer::stop() {
  queue_->post([this] {
    sink_->reset();
    playback_->stream.reset();
    playback_->signature.clear();
  });
}

std::unique_ptr<MacSystemAudioDataChannelStreamer> makeMacSystemAudioDataChannelStreamer(
    MacSystemAudioDataChannelStreamer::SendPacket send) {
  return std::make_unique<PulseSystemAudioStreamer>(std::move(send));
}

std::uint64_t audioUptimeNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace vantrel
