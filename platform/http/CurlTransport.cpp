#include "platform/http/CurlTransport.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/execution_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <poll.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "core/util/Text.h"
#include "platform/http/CurlHandles.h"

namespace vantrel {

// ---- global set-up ----

namespace {
std::mutex globalMutex;
int globalCount = 0;
}  // namespace

CurlGlobal initCurlGlobal() {
  std::lock_guard lock(globalMutex);
  if (globalCount == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return CurlGlobal(false);
  ++globalCount;
  return CurlGlobal(true);
}

CurlGlobal::~CurlGlobal() {
  if (!active_) return;
  std::lock_guard lock(globalMutex);
  if (--globalCount == 0) curl_global_cleanup();
}

// ---- one transfer ----

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && asciiEqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Bytes of a stream waiting for its consumer before the transfer pauses.
constexpr std::size_t kMaxQueuedStreamBytes = 1024 * 1024;

// Why the coroutine asked the engine to stop a transfer.
enum class AbortReason { none, cancelled, consumerStopped };

class ContextWaits;

// Resumes one awaiting coroutine on its own executor; type-erased so the
// transfer can hold it.
struct Waiter {
  virtual ~Waiter() = default;
  virtual void complete() = 0;
  // Where the awaiting coroutine's execution context keeps track of it.
  ContextWaits* waits = nullptr;
};

struct HeadEvent {};
struct ChunkEvent {
  std::string bytes;
};
using StreamEvent = std::variant<HeadEvent, ChunkEvent>;

}  // namespace

namespace curltransport {
struct Transfer {
  Transfer(HttpRequest r, bool s) : request(std::move(r)), streaming(s) {}

  HttpRequest request;
  const bool streaming;
  const Clock* engineClock = nullptr;
  const std::string emptyBody;

  // The engine's only (under its lock), until `done` is published.
  curl::EasyPtr easy;
  curl::SlistPtr headerList;
  curl::SlistPtr connectToList;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;  // head as it builds up; the body too for send()
  bool headComplete = false;
  std::size_t received = 0;
  bool tooLarge = false;
  Clock::Instant lastProgress{};
  Clock::Instant startedAt{};
  curl_off_t lastUploaded = 0;

  std::atomic<AbortReason> abortReason{AbortReason::none};
  // A stream whose consumer lags is paused (engine) until it catches up.
  std::atomic<bool> pausedForConsumer{false};
  std::atomic<bool> consumerCaughtUp{false};

  // Shared with the awaiting coroutine.
  std::mutex mutex;
  std::deque<StreamEvent> events;
  std::size_t queuedBytes = 0;
  std::optional<Status<TransferError>> done;
  std::unique_ptr<Waiter> waiter;

  // Under `mutex`: hands whatever is queued to the waiter, if one waits.
  void wakeLocked();
};
}  // namespace curltransport
using curltransport::Transfer;

namespace {

// The transfers awaited from one execution context. A coroutine waiting on
// the engine holds the transport alive (through its frame) and is held by
// its transfer in turn, so nothing else ever lets it go: when its context
// shuts down, that context's waits are dropped here, as asio's own I/O
// objects drop their pending handlers, instead of being completed later
// into an executor that is gone.
class ContextWaits final : public asio::execution_context::service {
 public:
  using key_type = ContextWaits;
  static asio::execution_context::id id;

  explicit ContextWaits(asio::execution_context& context) : asio::execution_context::service(context) {}

  // Under the transfer's mutex. False once the context is shutting down.
  bool add(const std::shared_ptr<Transfer>& t) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return false;
    waiting_[t.get()] = t;
    return true;
  }
  // Under the transfer's mutex, after its waiter was completed.
  void remove(Transfer* t) {
    std::lock_guard lock(mutex_);
    waiting_.erase(t);
  }

 private:
  void shutdown() override {
    std::unordered_map<Transfer*, std::weak_ptr<Transfer>> waiting;
    {
      std::lock_guard lock(mutex_);
      shutDown_ = true;
      waiting.swap(waiting_);
    }
    for (auto& [raw, weak] : waiting) {
      auto t = weak.lock();
      if (!t) continue;
      std::unique_ptr<Waiter> dropped;
      {
        std::lock_guard lock(t->mutex);
        if (t->waiter && t->waiter->waits == this) dropped = std::move(t->waiter);
      }
      // Outside the lock: destroying the handler unwinds the coroutine.
      dropped.reset();
    }
  }

  std::mutex mutex_;
  bool shutDown_ = false;
  std::unordered_map<Transfer*, std::weak_ptr<Transfer>> waiting_;
};

asio::execution_context::id ContextWaits::id;

}  // namespace

void curltransport::Transfer::wakeLocked() {
  if (!waiter) return;
  auto w = std::move(waiter);
  w->complete();
  // Only once the completion is posted: the context's shutdown waits on this
  // transfer's mutex for a wait it still lists, so none is posted after it.
  if (w->waits) w->waits->remove(this);
}

// ---- the engine ----

// libcurl's multi interface driven by socket and timer events on a runtime:
// libcurl names the sockets it waits on and the time it next needs to run,
// and the runtime's reactor waits for them beside the rest of its work.
struct CurlTransport::Engine : std::enable_shared_from_this<CurlTransport::Engine> {
  Engine(CurlTransportOptions o, IoRuntime::Executor e) : options(std::move(o)), executor(e) {
    if (!options.clock) options.clock = &SystemClock::shared();
  }

  // A socket libcurl waits on, watched without being owned: libcurl closes
  // it, after saying it no longer waits on it.
  struct Watch {
    explicit Watch(IoRuntime::Executor e) : descriptor(e) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = CURL_POLL_NONE;
    bool reading = false;  // a wait for readability is under way
    bool writing = false;
  };

  CurlTransportOptions options;
  const IoRuntime::Executor executor;
  bool ready = false;  // set once by start()

  // Guards everything below. Every call into libcurl is made with it held,
  // so libcurl's callbacks run with it held too.
  std::mutex mutex;
  curl::MultiPtr multi;
  bool stopping = false;
  std::optional<asio::steady_timer> curlTimer;   // when libcurl next needs to run
  std::optional<asio::steady_timer> limitTimer;  // the next idle or total limit
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::map<CURL*, std::shared_ptr<Transfer>> active;

  bool start() {
    std::lock_guard lock(mutex);
    multi.reset(curl_multi_init());
    if (!multi) return false;
    curlTimer.emplace(executor);
    limitTimer.emplace(executor);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
    ready = true;
    return true;
  }

  // Looks at aborts, a consumer that caught up and the limits on the
  // runtime soon.
  void wake() {
    std::lock_guard lock(mutex);
    if (stopping) return;
    asio::post(executor, [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex);
        if (!self->stopping) self->checkLimits();
      }
    });
  }

  void submit(std::shared_ptr<Transfer> transfer) {
    std::lock_guard lock(mutex);
    if (stopping) {
      publishDone(*transfer,
                  Unexpected{TransferError{"The HTTP transport is shut down.", TransferError::Kind::cancelled}});
      return;
    }
    const auto now = options.clock->now();
    transfer->lastProgress = now;
    transfer->startedAt = now;
    // libcurl asks for its timer at once; the transfer starts on the runtime.
    if (curl_multi_add_handle(multi.get(), transfer->easy.get()) != CURLM_OK) {
      transfer->easy.reset();
      publishDone(*transfer,
                  Unexpected{TransferError{"The transfer could not be started.", TransferError::Kind::other}});
      return;
    }
    active.emplace(transfer->easy.get(), std::move(transfer));
    checkLimits();
  }

  // Ends what still runs (awaiting coroutines end with kind cancelled) and
  // lets go of the sockets and timers; waits that complete later find the
  // engine stopped.
  void shutdown() {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    while (!active.empty()) {
      auto t = active.begin()->second;
      finish(t, Unexpected{TransferError{"The HTTP transport is shut down.", TransferError::Kind::cancelled}});
    }
    multi.reset();
    for (auto& [socket, watch] : watches) release(*watch);
    watches.clear();
    curlTimer.reset();
    limitTimer.reset();
  }

  static void publishDone(Transfer& t, Status<TransferError> status) {
    std::lock_guard lock(t.mutex);
    t.done = std::move(status);
    t.wakeLocked();
  }

  void finish(const std::shared_ptr<Transfer>& t, Status<TransferError> status) {
    curl_multi_remove_handle(multi.get(), t->easy.get());
    active.erase(t->easy.get());
    t->easy.reset();  // closes the connection of an unfinished transfer
    t->headerList.reset();
    t->connectToList.reset();
    std::lock_guard lock(t->mutex);
    t->done = std::move(status);
    t->wakeLocked();
  }

  // The network failures a person meets get texts of our own, shown as they
  // stand; libcurl's wording (ports, milliseconds) is kept only for the rest.
  TransferError errorFor(const Transfer& t, CURLcode code) const {
    using K = TransferError::Kind;
    switch (code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
        return TransferError{"A server with the specified hostname could not be found.", K::cannotConnect};
      case CURLE_COULDNT_CONNECT: return TransferError{"Could not connect to the server.", K::cannotConnect};
      case CURLE_OPERATION_TIMEDOUT: return TransferError{"The request timed out.", K::timedOut};
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE: return TransferError{"The network connection was lost.", K::connectionLost};
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
        return TransferError{"A secure connection to the server could not be made.", K::secureConnection};
      default: break;
    }
    std::string detail = t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(code));
    K kind = K::other;
    switch (code) {
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT: kind = K::unsupportedURL; break;
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM: kind = K::connectionLost; break;
      case CURLE_WRITE_ERROR:
        if (t.tooLarge) {
          return TransferError{"The reply is larger than " + std::to_string(*t.request.maxBodyBytes) + " bytes.",
                               K::tooLarge};
        }
        break;
      default: break;
    }
    return TransferError{std::move(detail), kind};
  }

  // ---- on the runtime, lock held ----

  // Lets libcurl act on a socket that became ready, or on its timer.
  void act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi.get(), socket, events, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = active.find(message->easy_handle);
      if (it == active.end()) continue;
      auto t = it->second;
      const CURLcode code = message->data.result;
      if (code == CURLE_OK) {
        finishSucceeded(t);
      } else {
        finish(t, Unexpected{errorFor(*t, code)});
      }
    }
  }

  // Aborts asked for by coroutines, consumers that caught up, and idle and
  // total limits; then waits for the next limit.
  void checkLimits() {
    auto now = options.clock->now();
    if (anyLimitReached(now)) {
      // The limit's timer can run after data came in and before the reactor
      // saw it (on a thread kept off a core): what is there is progress.
      actOnReadySockets();
      now = options.clock->now();
    }
    // An injected clock may jump without waking us: look again soon.
    auto nextDeadline = now + (options.clock == &SystemClock::shared() ? std::chrono::milliseconds(1000)
                                                                       : std::chrono::milliseconds(50));
    std::vector<std::pair<std::shared_ptr<Transfer>, Status<TransferError>>> ending;
    std::vector<std::shared_ptr<Transfer>> resumed;
    for (auto& [easy, t] : active) {
      const AbortReason reason = t->abortReason.load();
      if (reason == AbortReason::cancelled) {
        ending.emplace_back(t, Unexpected{TransferError{"The request was cancelled.", TransferError::Kind::cancelled}});
        continue;
      }
      if (reason == AbortReason::consumerStopped) {
        ending.emplace_back(t, Status<TransferError>{});
        continue;
      }
      if (t->pausedForConsumer) {
        if (!t->consumerCaughtUp.load()) continue;  // our own pause is not idleness
        t->pausedForConsumer = false;
        t->lastProgress = now;
        resumed.push_back(t);
        continue;
      }
      const auto deadline = t->lastProgress + t->request.idleTimeout;
      if (now >= deadline) {
        ending.emplace_back(t, Unexpected{TransferError{
                                   "No data arrived for " + std::to_string(t->request.idleTimeout.count()) + " ms.",
                                   TransferError::Kind::timedOut}});
        continue;
      }
      if (deadline < nextDeadline) nextDeadline = deadline;
      if (const auto& total = t->request.totalTimeout; total && !t->streaming) {
        const auto end = t->startedAt + *total;
        if (now >= end) {
          ending.emplace_back(t, Unexpected{TransferError{
                                     "The exchange took longer than " + std::to_string(total->count()) + " ms in all.",
                                     TransferError::Kind::timedOut}});
        } else if (end < nextDeadline) {
          nextDeadline = end;
        }
      }
    }
    for (auto& [t, status] : ending) finish(t, std::move(status));
    // libcurl hands over what it held back and asks for its timer to go on.
    for (auto& t : resumed) {
      if (t->easy) curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
    }
    if (active.empty()) {
      limitTimer->cancel();
      return;
    }
    limitTimer->expires_after(std::chrono::duration_cast<std::chrono::milliseconds>(nextDeadline - now) +
                              std::chrono::milliseconds(1));
    limitTimer->async_wait([weak = weak_from_this()](const asio::error_code& error) {
      if (error) return;
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex);
        if (!self->stopping) self->checkLimits();
      }
    });
  }

  bool anyLimitReached(Clock::Instant now) const {
    for (const auto& [easy, t] : active) {
      if (t->pausedForConsumer) continue;
      if (now >= t->lastProgress + t->request.idleTimeout) return true;
      if (t->request.totalTimeout && !t->streaming && now >= t->startedAt + *t->request.totalTimeout) return true;
    }
    return false;
  }

  // Lets libcurl act on every socket that is ready now, without waiting.
  void actOnReadySockets() {
    std::vector<pollfd> sockets;
    for (const auto& [socket, watch] : watches) {
      short events = 0;
      if (watch->wanted & CURL_POLL_IN) events |= POLLIN;
      if (watch->wanted & CURL_POLL_OUT) events |= POLLOUT;
      if (events) sockets.push_back(pollfd{socket, events, 0});
    }
    if (sockets.empty() || ::poll(sockets.data(), sockets.size(), 0) <= 0) return;
    for (const pollfd& ready : sockets) {
      int events = 0;
      if (ready.revents & (POLLIN | POLLHUP)) events |= CURL_CSELECT_IN;
      if (ready.revents & POLLOUT) events |= CURL_CSELECT_OUT;
      if (ready.revents & (POLLERR | POLLNVAL)) events |= CURL_CSELECT_ERR;
      // An earlier socket's turn may have ended this one's transfer.
      if (events && watches.count(ready.fd)) act(ready.fd, events);
    }
  }

  // Waits for what libcurl wants of the socket and is not yet waited for.
  void arm(curl_socket_t socket, const std::shared_ptr<Watch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   [weak = weak_from_this(), socket, watch](const asio::error_code& error) {
                                     if (auto self = weak.lock()) self->onReady(socket, watch, CURL_POLL_IN, error);
                                   });
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                   [weak = weak_from_this(), socket, watch](const asio::error_code& error) {
                                     if (auto self = weak.lock()) self->onReady(socket, watch, CURL_POLL_OUT, error);
                                   });
    }
  }

  void onReady(curl_socket_t socket, const std::shared_ptr<Watch>& watch, int direction,
               const asio::error_code& error) {
    std::lock_guard lock(mutex);
    (direction == CURL_POLL_IN ? watch->reading : watch->writing) = false;
    if (stopping || error == asio::error::operation_aborted) return;
    // libcurl may have let go of the socket, or stopped waiting for this.
    auto it = watches.find(socket);
    if (it == watches.end() || it->second != watch || !(watch->wanted & direction)) return;
    int events = direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    if (error) events |= CURL_CSELECT_ERR;
    act(socket, events);
    it = watches.find(socket);
    if (it != watches.end() && it->second == watch) arm(socket, watch);
  }

  static void release(Watch& watch) {
    asio::error_code ignored;
    watch.descriptor.cancel(ignored);
    if (watch.descriptor.is_open()) (void)watch.descriptor.release();
    watch.wanted = CURL_POLL_NONE;
  }

  // ---- libcurl's callbacks (lock held) ----

  static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    if (what == CURL_POLL_REMOVE) {
      if (auto it = self->watches.find(socket); it != self->watches.end()) {
        release(*it->second);
        self->watches.erase(it);
      }
      return 0;
    }
    auto& watch = self->watches[socket];
    if (!watch) {
      watch = std::make_shared<Watch>(self->executor);
      asio::error_code error;
      watch->descriptor.assign(socket, error);
      if (error) {
        self->watches.erase(socket);
        return -1;  // libcurl fails the transfer
      }
    }
    watch->wanted = what;
    self->arm(socket, watch);
    return 0;
  }

  static int onTimer(CURLM*, long milliseconds, void* user) {
    auto* self = static_cast<Engine*>(user);
    if (!self->curlTimer) return 0;
    if (milliseconds < 0) {
      self->curlTimer->cancel();
      return 0;
    }
    self->curlTimer->expires_after(std::chrono::milliseconds(milliseconds));
    self->curlTimer->async_wait([weak = self->weak_from_this()](const asio::error_code& error) {
      if (error) return;
      if (auto engine = weak.lock()) {
        std::lock_guard lock(engine->mutex);
        if (!engine->stopping) engine->act(CURL_SOCKET_TIMEOUT, 0);
      }
    });
    return 0;
  }

  void finishSucceeded(const std::shared_ptr<Transfer>& t) {
    if (!t->headComplete) {
      // A reply without any body still has its head published here.
      t->headComplete = true;
      if (t->streaming) {
        std::lock_guard lock(t->mutex);
        t->events.emplace_back(HeadEvent{});
      }
    }
    finish(t, Status<TransferError>{});
  }

  // ---- transfer callbacks (engine lock held) ----

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    t->lastProgress = t->engineClock->now();
    if (t->headComplete) return n;  // trailers
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim reply's headers are dropped.
      t->response.headers.clear();
      t->response.contentLength.reset();
      auto space = line.find(' ');
      int status = 0;
      if (space != std::string_view::npos) {
        auto rest = line.substr(space + 1);
        std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), status);
      }
      t->response.status = status;
      return n;
    }
    if (trim(line).empty()) {
      if (t->response.status >= 200) {
        t->headComplete = true;
        if (const std::string* length = t->response.header("content-length")) {
          std::int64_t value = 0;
          auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
          if (ec == std::errc() && end == length->data() + length->size() && value >= 0)
            t->response.contentLength = value;
        }
        // An announced body past the bound is refused before any of it is read.
        if (t->request.maxBodyBytes && t->response.contentLength &&
            static_cast<std::uint64_t>(*t->response.contentLength) > *t->request.maxBodyBytes) {
          t->tooLarge = true;
          return 0;  // CURLE_WRITE_ERROR
        }
        if (t->streaming) {
          std::lock_guard lock(t->mutex);
          t->events.emplace_back(HeadEvent{});
          t->wakeLocked();
        }
      }
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->response.headers.push_back(
        HttpHeader{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return n;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->streaming) {
      std::lock_guard lock(t->mutex);
      if (t->queuedBytes >= kMaxQueuedStreamBytes) {
        // Redelivered by curl once the consumer has caught up.
        t->pausedForConsumer = true;
        t->consumerCaughtUp = false;
        return CURL_WRITEFUNC_PAUSE;
      }
    }
    t->lastProgress = t->engineClock->now();
    if (t->request.maxBodyBytes && t->received + n > *t->request.maxBodyBytes) {
      t->tooLarge = true;
      return 0;  // CURLE_WRITE_ERROR
    }
    t->received += n;
    if (t->streaming) {
      std::lock_guard lock(t->mutex);
      t->events.emplace_back(ChunkEvent{std::string(data, n)});
      t->queuedBytes += n;
      t->wakeLocked();
    } else {
      t->response.body.append(data, n);
    }
    return n;
  }

  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    if (uploaded != t->lastUploaded) {
      t->lastUploaded = uploaded;
      t->lastProgress = t->engineClock->now();
    }
    return 0;
  }
};

// ---- set-up of one easy handle ----

namespace {

Result<std::shared_ptr<Transfer>, TransferError> makeTransfer(HttpRequest request, bool streaming,
                                                              const CurlTransportOptions& options) {
  using K = TransferError::Kind;
  if (!startsWithIgnoringCase(request.url, "http://") && !startsWithIgnoringCase(request.url, "https://")) {
    return Unexpected{TransferError{"Only http and https URLs are supported.", K::unsupportedURL}};
  }
  if (request.method.empty() || request.method.find_first_of(" \r\n") != std::string::npos) {
    return Unexpected{TransferError{"The request method is not valid.", K::other}};
  }
  auto t = std::make_shared<Transfer>(std::move(request), streaming);
  t->engineClock = options.clock;
  t->easy.reset(curl_easy_init());
  if (!t->easy) return Unexpected{TransferError{"The transfer could not be created.", K::other}};
  CURL* e = t->easy.get();
  const HttpRequest& r = t->request;

  bool okay = curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) == CURLE_OK;
  if (!okay) return Unexpected{TransferError{"The URL is not valid.", K::unsupportedURL}};
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.caFile) curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile->c_str());
  for (const std::string& mapping : options.connectTo) {
    if (!curl::append(t->connectToList, mapping.c_str())) return Unexpected{TransferError{"Out of memory.", K::other}};
  }
  if (t->connectToList) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connectToList.get());
  if (r.unixSocketPath) {
    if (!startsWithIgnoringCase(r.url, "http://") ||
        curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, r.unixSocketPath->c_str()) != CURLE_OK) {
      return Unexpected{TransferError{"The socket path is not valid.", K::unsupportedURL}};
    }
  }
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(r.idleTimeout.count(), 1)));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransport::Engine::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransport::Engine::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlTransport::Engine::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  if (r.method == "GET" && !r.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.body || r.method == "POST") {
      const std::string& body = r.body ? *r.body : t->emptyBody;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    }
  }

  bool hasContentType = false;
  for (const auto& h : r.headers) {
    if (h.name.find_first_of(":\r\n") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos) {
      return Unexpected{TransferError{"A request header is not valid.", K::other}};
    }
    if (asciiEqualsIgnoringCase(h.name, "content-type")) hasContentType = true;
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!curl::append(t->headerList, line.c_str())) return Unexpected{TransferError{"Out of memory.", K::other}};
  }
  // No form content type of curl's own, and no 100-continue round trip.
  if (!hasContentType) curl::append(t->headerList, "Content-Type:");
  curl::append(t->headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList.get());
  return t;
}

template <class Handler>
struct WaiterFor final : Waiter {
  explicit WaiterFor(Handler h)
      : handler(std::move(h)),
        work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)) {}

  void complete() override {
    auto executor = work;
    asio::post(executor, [h = std::move(handler)]() mutable {
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)();
    });
  }

  Handler handler;
  asio::any_io_executor work;
};

struct WaitInitiation {
  template <class Handler>
  void operator()(Handler&& handler, std::shared_ptr<Transfer> t, std::shared_ptr<CurlTransport::Engine> engine) const {
    using H = std::decay_t<Handler>;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_unique<WaiterFor<H>>(std::forward<Handler>(handler));
    auto& waits = asio::use_service<ContextWaits>(asio::query(waiter->work, asio::execution::context));
    std::unique_lock lock(t->mutex);
    if (!t->events.empty() || t->done) {
      waiter->complete();
      return;
    }
    if (!waits.add(t)) {
      // The context is going: the coroutine is dropped, never resumed.
      lock.unlock();
      waiter.reset();
      return;
    }
    waiter->waits = &waits;
    if (slot.is_connected()) {
      slot.assign([t, engine](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        AbortReason expected = AbortReason::none;
        t->abortReason.compare_exchange_strong(expected, AbortReason::cancelled);
        engine->wake();
      });
    }
    t->waiter = std::move(waiter);
  }
};

asio::awaitable<void> waitForTransfer(const std::shared_ptr<Transfer>& t,
                                      const std::shared_ptr<CurlTransport::Engine>& engine) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(WaitInitiation{}, asio::use_awaitable, t,
                                                                        engine);
}

// Stops the transfer when the coroutine leaves early (an exception from a
// callback, or the coroutine destroyed while suspended).
struct AbortOnExit {
  std::shared_ptr<Transfer> t;
  std::shared_ptr<CurlTransport::Engine> engine;
  ~AbortOnExit() {
    bool finished;
    {
      std::lock_guard lock(t->mutex);
      finished = t->done.has_value();
    }
    if (!finished) {
      AbortReason expected = AbortReason::none;
      t->abortReason.compare_exchange_strong(expected, AbortReason::cancelled);
      engine->wake();
    }
  }
};

asio::awaitable<bool> cancelRequested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// ---- the transport ----

CurlTransport::CurlTransport(IoRuntime& runtime, CurlTransportOptions options)
    : global_(initCurlGlobal()), engine_(std::make_shared<Engine>(std::move(options), runtime.executor())) {
  if (global_.ok()) engine_->start();
}

CurlTransport::~CurlTransport() { engine_->shutdown(); }

asio::awaitable<Result<HttpResponse, TransferError>> CurlTransport::send(HttpRequest request) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (!engine_->ready)
    co_return Unexpected{TransferError{"libcurl could not be initialised.", TransferError::Kind::other}};
  auto made = makeTransfer(std::move(request), false, engine_->options);
  if (!made) co_return Unexpected{made.error()};
  std::shared_ptr<Transfer> t = std::move(made).value();
  AbortOnExit guard{t, engine_};
  engine_->submit(t);
  while (true) {
    if (co_await cancelRequested()) {
      AbortReason expected = AbortReason::none;
      t->abortReason.compare_exchange_strong(expected, AbortReason::cancelled);
      engine_->wake();
    }
    co_await waitForTransfer(t, engine_);
    std::lock_guard lock(t->mutex);
    if (!t->done) continue;
    if (!t->done->ok()) co_return Unexpected{t->done->error()};
    // The engine has let go of the transfer: the response is ours now.
    co_return std::move(t->response);
  }
}

asio::awaitable<Status<TransferError>> CurlTransport::stream(HttpRequest request,
                                                             std::function<void(const HttpResponse& head)> onHead,
                                                             std::function<bool(std::string_view chunk)> onChunk) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (!engine_->ready)
    co_return Unexpected{TransferError{"libcurl could not be initialised.", TransferError::Kind::other}};
  auto made = makeTransfer(std::move(request), true, engine_->options);
  if (!made) co_return Unexpected{made.error()};
  std::shared_ptr<Transfer> t = std::move(made).value();
  AbortOnExit guard{t, engine_};
  engine_->submit(t);
  bool consumerStopped = false;
  bool headDelivered = false;
  while (true) {
    if (co_await cancelRequested()) {
      AbortReason expected = AbortReason::none;
      t->abortReason.compare_exchange_strong(expected, AbortReason::cancelled);
      engine_->wake();
    }
    co_await waitForTransfer(t, engine_);
    std::deque<StreamEvent> events;
    std::optional<Status<TransferError>> done;
    bool wakeWorker = false;
    {
      std::lock_guard lock(t->mutex);
      events.swap(t->events);
      t->queuedBytes = 0;
      done = t->done;
      if (t->pausedForConsumer) {
        t->consumerCaughtUp = true;
        wakeWorker = true;
      }
    }
    if (wakeWorker) engine_->wake();
    for (auto& event : events) {
      if (consumerStopped) break;
      if (std::holds_alternative<HeadEvent>(event)) {
        if (headDelivered) continue;
        headDelivered = true;
        HttpResponse head;
        {
          // The engine wrote the head before queueing this event and no
          // longer touches it.
          std::lock_guard lock(t->mutex);
          head.status = t->response.status;
          head.headers = t->response.headers;
          head.contentLength = t->response.contentLength;
        }
        if (onHead) onHead(head);
      } else if (onChunk && !onChunk(std::get<ChunkEvent>(event).bytes)) {
        consumerStopped = true;
        AbortReason expected = AbortReason::none;
        t->abortReason.compare_exchange_strong(expected, AbortReason::consumerStopped);
        engine_->wake();
      }
    }
    if (done) {
      if (!done->ok() && !(consumerStopped && t->abortReason.load() == AbortReason::consumerStopped)) {
        co_return *done;
      }
      co_return Status<TransferError>{};
    }
  }
}

}  // namespace vantrel
