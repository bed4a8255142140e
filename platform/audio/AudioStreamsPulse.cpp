// The sound streams over PulseAudio's simple API: each stream is one
// blocking connection, recording on a thread of its own.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/audio/AudioStreams.h"

namespace vantrel::audio {

namespace {

pa_sample_spec spec(int channels, int sampleRate) {
  pa_sample_spec out{};
  out.format = PA_SAMPLE_S16LE;
  out.channels = static_cast<std::uint8_t>(channels);
  out.rate = static_cast<std::uint32_t>(sampleRate);
  return out;
}

class PulseCapture final : public CaptureStream {
 public:
  PulseCapture(pa_simple* stream, std::size_t blockBytes, std::size_t frameBytes, CaptureBlock onBlock)
      : stream_(stream), blockBytes_(blockBytes), frameBytes_(frameBytes), onBlock_(std::move(onBlock)) {
    thread_ = std::thread([this] { run(); });
  }
  ~PulseCapture() override { stop(); }

  void stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
    stream_ = nullptr;
  }

 private:
  void run() {
    std::vector<std::uint8_t> block(blockBytes_);
    while (running_) {
      int error = 0;
      if (pa_simple_read(stream_, block.data(), block.size(), &error) < 0) break;
      if (!running_) break;
      onBlock_(block, block.size() / frameBytes_);
    }
  }

  pa_simple* stream_;
  const std::size_t blockBytes_;
  const std::size_t frameBytes_;
  const CaptureBlock onBlock_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class PulsePlayback final : public PlaybackStream {
 public:
  explicit PulsePlayback(pa_simple* stream) : stream_(stream) {}
  ~PulsePlayback() override { pa_simple_free(stream_); }

  bool write(std::span<const std::uint8_t> samples) override {
    int error = 0;
    return pa_simple_write(stream_, samples.data(), samples.size(), &error) >= 0;
  }
  double queuedSeconds() override {
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
    return error ? 0.0 : static_cast<double>(latency) / 1e6;
  }

 private:
  pa_simple* stream_;
};

}  // namespace

std::unique_ptr<CaptureStream> recordDefaultOutputMonitor(int channels, int sampleRate, CaptureBlock onBlock,
                                                          std::string* whyNot) {
  const pa_sample_spec format = spec(channels, sampleRate);
  // 10 ms blocks: small enough for live audio, large enough to be cheap.
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * 2;
  const std::size_t blockBytes = frameBytes * static_cast<std::size_t>(sampleRate / 100);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(blockBytes);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Vantrel", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "System audio", &format,
                                    nullptr, &attributes, &error);
  if (!stream) {
    if (whyNot) *whyNot = pa_strerror(error);
    return nullptr;
  }
  return std::make_unique<PulseCapture>(stream, blockBytes, frameBytes, std::move(onBlock));
}

std::unique_ptr<PlaybackStream> playToDefaultOutput(int channels, int sampleRate, const std::string& name,
                                                    std::string* whyNot) {
  const pa_sample_spec format = spec(channels, sampleRate);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // Room for the 0.35 s the caller allows, so that a write never waits:
  // the caller checks what is queued before it writes.
  attributes.tlength = static_cast<std::uint32_t>(channels * 2 * sampleRate * 2 / 5);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Vantrel", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &format, nullptr,
                                    &attributes, &error);
  if (!stream) {
    if (whyNot) *whyNot = pa_strerror(error);
    return nullptr;
  }
  return std::make_unique<PulsePlayback>(stream);
}

}  // namespace vantrel::audio
