// The sound streams over PulseAudio's asynchronous API, each on a threaded
// main loop of its own (the library's thread, which runs the stream's
// callbacks). The default input is asked for over a short-lived context.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/audio/AudioStreams.h"
#include "platform/audio/PlaybackBacklog.h"

namespace vantrel::audio {

namespace {

pa_sample_spec spec(int channels, int sampleRate) {
  pa_sample_spec out{};
  out.format = PA_SAMPLE_S16LE;
  out.channels = static_cast<std::uint8_t>(channels);
  out.rate = static_cast<std::uint32_t>(sampleRate);
  return out;
}

bool fail(std::string* whyNot, const char* reason) {
  if (whyNot) *whyNot = reason;
  return false;
}

// One stream's connection: a threaded main loop, a context and the stream.
// Its callbacks run on the loop's thread with the loop locked; close() stops
// that thread, so none runs after it.
class PulseStreamConnection {
 public:
  PulseStreamConnection() = default;
  PulseStreamConnection(const PulseStreamConnection&) = delete;
  PulseStreamConnection& operator=(const PulseStreamConnection&) = delete;
  ~PulseStreamConnection() { close(); }

  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Connects to the server and makes the stream (not yet connected); the
  // reason otherwise. `prepare` sets the stream's callbacks, loop locked.
  template <typename Prepare>
  bool open(const pa_sample_spec& format, const std::string& name, Prepare prepare, std::string* whyNot) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail(whyNot, "no main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vantrel");
    if (!context_) return fail(whyNot, "no context");
    pa_context_set_state_callback(context_, &PulseStreamConnection::onStateChange, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      return fail(whyNot, pa_strerror(pa_context_errno(context_)));
    }
    Locked lock(loop_);
    if (!waitUntil(
            lock, [&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
            [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); })) {
      return fail(whyNot, pa_strerror(pa_context_errno(context_)));
    }
    stream_ = pa_stream_new(context_, name.c_str(), &format, nullptr);
    if (!stream_) return fail(whyNot, pa_strerror(pa_context_errno(context_)));
    pa_stream_set_state_callback(stream_, &PulseStreamConnection::onStateChange, this);
    prepare(stream_);
    return true;
  }

  // After `connect` (loop locked) asked for the stream's connection: waits
  // until it is ready; the reason otherwise.
  template <typename Connect>
  bool connectStream(Connect connect, std::string* whyNot) {
    Locked lock(loop_);
    if (connect(stream_) < 0 || !waitUntil(
                                    lock, [&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                                    [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); })) {
      return fail(whyNot, pa_strerror(pa_context_errno(context_)));
    }
    return true;
  }

  // Stops the loop's thread, then lets `beforeFree` (loop stopped) free
  // what the owner made on the loop, then ends the stream and the context.
  template <typename BeforeFree = void (*)(pa_mainloop_api*)>
  void close(BeforeFree beforeFree = [](pa_mainloop_api*) {}) {
    if (!loop_) return;
    pa_threaded_mainloop_stop(loop_);
    beforeFree(pa_threaded_mainloop_get_api(loop_));
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_stream* stream() const { return stream_; }

 private:
  // Waits on the loop's signal (lock held) until `done` or `failed`: a
  // server that accepts and then says nothing has 5 s.
  template <typename Done, typename Failed>
  bool waitUntil(Locked&, Done done, Failed failed) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), 5 * PA_USEC_PER_SEC);
    bool late = false;
    struct Wake {
      pa_threaded_mainloop* loop;
      bool* late;
    } wake{loop_, &late};
    pa_time_event* timer = api->time_new(
        api, &at,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
          auto* w = static_cast<Wake*>(user);
          *w->late = true;
          pa_threaded_mainloop_signal(w->loop, 0);
        },
        &wake);
    bool reached = false;
    while (!(reached = done()) && !failed() && !late) pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
    return reached;
  }

  template <typename T>
  static void onStateChange(T*, void* user) {
    pa_threaded_mainloop_signal(static_cast<PulseStreamConnection*>(user)->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

// Records in blocks of a fixed size, handed over from the server's read
// callback as they fill.
class PulseCapture final : public CaptureStream {
 public:
  PulseCapture(std::size_t blockBytes, std::size_t frameBytes, CaptureBlock onBlock)
      : blockBytes_(blockBytes), frameBytes_(frameBytes), onBlock_(std::move(onBlock)) {
    block_.reserve(blockBytes_);
  }
  ~PulseCapture() override { stop(); }

  bool open(const pa_sample_spec& format, std::string* whyNot) {
    if (!connection_.open(
            format, "System audio",
            [this](pa_stream* stream) { pa_stream_set_read_callback(stream, &PulseCapture::onReadable, this); },
            whyNot)) {
      return false;
    }
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(blockBytes_);
    return connection_.connectStream(
        [&](pa_stream* stream) {
          return pa_stream_connect_record(stream, "@DEFAULT_MONITOR@", &attributes, PA_STREAM_ADJUST_LATENCY);
        },
        whyNot);
  }

  void stop() override { connection_.close(); }

 private:
  static void onReadable(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    const void* data = nullptr;
    std::size_t size = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &size) < 0) return;
      if (size == 0) break;
      // A hole in the recording (no data, only its length) reads as silence.
      self->take(static_cast<const std::uint8_t*>(data), size);
      pa_stream_drop(stream);
    }
  }

  void take(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const std::size_t piece = std::min(size, blockBytes_ - block_.size());
      if (data) {
        block_.insert(block_.end(), data, data + piece);
        data += piece;
      } else {
        block_.resize(block_.size() + piece, 0);
      }
      size -= piece;
      if (block_.size() == blockBytes_) {
        onBlock_(block_, blockBytes_ / frameBytes_);
        block_.clear();
      }
    }
  }

  const std::size_t blockBytes_;
  const std::size_t frameBytes_;
  const CaptureBlock onBlock_;
  std::vector<std::uint8_t> block_;  // loop thread only
  PulseStreamConnection connection_;
};

// Phone audio arrives in bursts and gaps, so the stream keeps what the
// server has not asked for yet and hands it over from the server's request
// callback. Knowing exactly what waits (here and in the server's buffer) is
// what lets the caller cap the backlog: the simple API's latency figure
// includes the device's own latency and stands still between its timing
// updates, up to 1.5 s apart.
class PulsePlayback final : public PlaybackStream {
 public:
  PulsePlayback(int channels, int sampleRate)
      : frameBytes_(static_cast<std::size_t>(channels) * 2),
        bytesPerSecond_(frameBytes_ * static_cast<std::size_t>(sampleRate)),
        backlog_(bytesPerSecond_ * kMaxWaitingSeconds, frameBytes_) {}
  ~PulsePlayback() override {
    connection_.close([this](pa_mainloop_api* api) {
      if (quiet_) api->time_free(quiet_);
    });
  }

  // Connects and waits until the server takes audio; the reason otherwise.
  bool open(const pa_sample_spec& format, const std::string& name, std::string* whyNot) {
    if (!connection_.open(
            format, name,
            [this](pa_stream* stream) { pa_stream_set_write_callback(stream, &PulsePlayback::onWritable, this); },
            whyNot)) {
      return false;
    }
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    // A short total latency keeps the device's share small; a cushion of
    // 60 ms before playing (again, after an underrun) rides out arrival
    // jitter; requests every 10 ms keep the server's buffer topped up.
    attributes.tlength = static_cast<std::uint32_t>(bytesOf(0.1));
    attributes.prebuf = static_cast<std::uint32_t>(bytesOf(0.06));
    attributes.minreq = static_cast<std::uint32_t>(bytesOf(0.01));
    return connection_.connectStream(
        [&](pa_stream* stream) {
          return pa_stream_connect_playback(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
        },
        whyNot);
  }

  bool write(std::span<const std::uint8_t> samples) override {
    Locked lock(connection_.loop());
    if (pa_stream_get_state(connection_.stream()) != PA_STREAM_READY) return false;
    // Past the bound the newest audio goes: what waits keeps its place.
    backlog_.push(samples);
    feed();
    // Audio that stops short of the start cushion would wait for more that
    // may never come: once the writer falls quiet, the server plays it.
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), kQuietMicroseconds);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.loop());
    if (quiet_) {
      api->time_restart(quiet_, &at);
    } else {
      quiet_ = api->time_new(api, &at, &PulsePlayback::onQuiet, this);
    }
    return true;
  }

  double queuedSeconds() override {
    Locked lock(connection_.loop());
    pa_stream* stream = connection_.stream();
    std::size_t held = 0;
    if (const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream)) {
      // The server asks for what its buffer lacks, so what it holds is the
      // rest.
      const std::size_t asked = pa_stream_writable_size(stream);
      if (asked != static_cast<std::size_t>(-1) && asked < attributes->tlength) held = attributes->tlength - asked;
    }
    return static_cast<double>(backlog_.size() + held) / static_cast<double>(bytesPerSecond_);
  }

 private:
  using Locked = PulseStreamConnection::Locked;
  // Audio that may wait here for the server, beyond what callers allow.
  static constexpr std::size_t kMaxWaitingSeconds = 1;
  // A writer silent this long has ended its stretch of audio.
  static constexpr pa_usec_t kQuietMicroseconds = 150'000;

  std::size_t bytesOf(double seconds) const {
    return static_cast<std::size_t>(seconds * static_cast<double>(bytesPerSecond_)) / frameBytes_ * frameBytes_;
  }

  // Hands the server as much as it asks for. Loop lock held.
  void feed() {
    pa_stream* stream = connection_.stream();
    std::size_t asked = pa_stream_writable_size(stream);
    if (asked == static_cast<std::size_t>(-1)) return;
    while (asked >= frameBytes_ && backlog_.size() > 0) {
      const auto piece = backlog_.front(asked);
      if (pa_stream_write(stream, piece.data(), piece.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      asked -= piece.size();
      backlog_.pop(piece.size());
    }
  }

  static void onWritable(pa_stream*, std::size_t, void* user) { static_cast<PulsePlayback*>(user)->feed(); }
  static void onQuiet(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
    auto* self = static_cast<PulsePlayback*>(user);
    pa_stream* stream = self->connection_.stream();
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return;
    if (pa_operation* operation = pa_stream_trigger(stream, nullptr, nullptr)) pa_operation_unref(operation);
  }

  const std::size_t frameBytes_;
  const std::size_t bytesPerSecond_;
  PlaybackBacklog backlog_;
  pa_time_event* quiet_ = nullptr;  // on the loop; freed once it stops
  PulseStreamConnection connection_;
};

}  // namespace

std::unique_ptr<CaptureStream> recordDefaultOutputMonitor(int channels, int sampleRate, CaptureBlock onBlock,
                                                          std::string* whyNot) {
  // 10 ms blocks: small enough for live audio, large enough to be cheap.
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * 2;
  const std::size_t blockBytes = frameBytes * static_cast<std::size_t>(sampleRate / 100);
  auto stream = std::make_unique<PulseCapture>(blockBytes, frameBytes, std::move(onBlock));
  if (!stream->open(spec(channels, sampleRate), whyNot)) return nullptr;
  return stream;
}

std::unique_ptr<PlaybackStream> playToDefaultOutput(int channels, int sampleRate, const std::string& name,
                                                    std::string* whyNot) {
  auto stream = std::make_unique<PulsePlayback>(channels, sampleRate);
  if (!stream->open(spec(channels, sampleRate), name, whyNot)) return nullptr;
  return stream;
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
