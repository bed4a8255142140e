// The sound streams over PulseAudio's simple API: each stream is one
// blocking connection, recording on a thread of its own. The default input
// is asked for over a short-lived context of the asynchronous API.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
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
  // Playing starts (and restarts after an underrun) once 20 ms are there:
  // the server's default waits for a full tlength, which a caller that
  // keeps less queued never reaches.
  attributes.prebuf = static_cast<std::uint32_t>(channels * 2 * (sampleRate / 50));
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

std::optional<std::string> defaultInputName() {
  struct Query {
    bool done = false;
    std::optional<std::string> name;
  } query;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return std::nullopt;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Vantrel");
  if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return std::nullopt;
  }
  pa_operation* operation = nullptr;
  // A server that accepts and then says nothing must not hold the caller.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!query.done && std::chrono::steady_clock::now() < deadline) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
    if (state == PA_CONTEXT_READY && !operation) {
      operation = pa_context_get_server_info(
          context,
          [](pa_context*, const pa_server_info* info, void* user) {
            auto* q = static_cast<Query*>(user);
            if (info && info->default_source_name && *info->default_source_name) q->name = info->default_source_name;
            q->done = true;
          },
          &query);
      if (!operation) break;
    }
    if (pa_mainloop_prepare(loop, 100'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
  }
  if (operation) {
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return query.done ? query.name : std::nullopt;
}

}  // namespace vantrel::audio
