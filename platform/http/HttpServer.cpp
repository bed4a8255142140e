#include "platform/http/HttpServer.h"

#include <algorithm>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <limits>
#include <mutex>
#include <utility>

#include "core/concurrency/NewStrand.h"
#include "core/concurrency/RunOn.h"
#include "core/concurrency/Tasks.h"
#include "core/util/Text.h"
#include "platform/http/HttpWaitingRoom.h"

namespace vantrel {

namespace {

using Instant = Clock::Instant;
using Duration = HttpServerLimits::Duration;

constexpr Instant kNever = Instant::max();

Instant deadlineAfter(Instant at, Duration limit) {
  if (limit == HttpServerLimits::kNoDeadline || limit < Duration::zero() || at > kNever - limit) return kNever;
  return at + limit;
}

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return asciiEqualsIgnoringCase(h.name, name); });
}

bool saysClose(const std::vector<HttpHeader>& headers) {
  return std::any_of(headers.begin(), headers.end(), [](const HttpHeader& h) {
    return asciiEqualsIgnoringCase(h.name, "connection") && asciiEqualsIgnoringCase(h.value, "close");
  });
}

// Everything a server's connections share; fixed once the server is made.
struct ServerCore {
  asio::any_io_executor executor;
  HttpServerLimits limits;
  HttpRequestReaderRules readerRules;
  HttpRefusalReplies refusalReplies;
  // The answer to a connection without room, made once: a flood is answered
  // at the pace it arrives.
  std::optional<Bytes> fullRefusal;
  const Clock* clock = nullptr;
  std::shared_ptr<Sleeper> sleeper;
  HttpHandler handler;
  std::shared_ptr<HttpAdmission> admission;
  // Absent when the admission keeps no arrival waiting.
  std::shared_ptr<HttpWaitingRoom> waitingRoom;
  std::optional<asio::any_io_executor> bulkExecutor;
  std::size_t bulkBodyBytes = 0;
};

}  // namespace

// ---- one connection ----

namespace detail {

// One admitted connection from accept to close: reads requests, runs the
// handler, writes replies and enforces the deadlines. Its state is guarded
// by `lock_`; no lock is held while the connection, the admission, the
// sleeper or the handler is called.
class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
 public:
  HttpExchange(std::shared_ptr<HttpConnection> connection, HttpAdmission::ConnectionPermit permit,
               std::shared_ptr<const ServerCore> core, Instant acceptedAt)
      : connection_(std::move(connection)),
        permit_(std::move(permit)),
        core_(std::move(core)),
        strand_(newStrand(core_->executor)),
        reader_(core_->readerRules) {
    startRequestLocked(acceptedAt);
  }

  void begin() {
    connection_->start();
    scheduleDeadline();
    receiveNext();
  }

  // The admission stopped: close without a reply.
  void terminate() { closeNow(true); }

  // ---- the writer's side, on the handler's coroutine ----

  bool responded() {
    std::lock_guard lock(lock_);
    return responseStarted_ || terminal_;
  }
  bool peerGone() {
    std::lock_guard lock(lock_);
    return peerGone_;
  }
  bool closesAfterReply() {
    std::lock_guard lock(lock_);
    return closeAfter_;
  }
  bool streamOpen() {
    std::lock_guard lock(lock_);
    return streaming_ && !terminal_;
  }
  const asio::any_io_executor& executor() const { return strand_; }

  // The handler's one reply; the connection closes after it when `close`.
  // Its route slot is free once the reply is handed over: a peer that reads
  // the reply and sends its next request at once must find the slot open.
  // Where a reply of `bytes` of body is laid out: off the connection's
  // thread when it is large, as its body was read.
  std::optional<asio::any_io_executor> bulkFor(std::size_t bytes) const {
    if (!core_->bulkExecutor || bytes <= core_->bulkBodyBytes) return std::nullopt;
    return core_->bulkExecutor;
  }

  asio::awaitable<bool> reply(Bytes bytes, bool close) {
    bool expired = false;
    bool final = false;
    SleepHandle timeout;
    {
      std::lock_guard lock(lock_);
      if (responseStarted_ || terminal_) co_return false;
      responseStarted_ = true;
      timeout = std::exchange(timeout_, SleepHandle{});
      closeAfter_ = closeAfter_ || close;
      final = closeAfter_;
      expired = core_->clock->now() >= wholeDeadline_;
    }
    timeout.cancel();
    releaseRoute();
    if (expired) {
      // Too late: the peer gets the server's own answer for a deadline.
      auto late = core_->refusalReplies({HttpRefusalReason::timedOut, 408});
      if (!late) {
        finishAfterSend(false);
        co_return false;
      }
      bytes = bytesFromString(serializedHttpReply(*late));
      final = true;
    }
    const std::error_code error = co_await write(std::move(bytes), final);
    if (final || error) finishAfterSend(false);
    co_return !error && !expired;
  }

  asio::awaitable<bool> startStream(std::string head) {
    SleepHandle timeout;
    {
      std::lock_guard lock(lock_);
      if (responseStarted_ || terminal_) co_return false;
      responseStarted_ = true;
      streaming_ = true;
      closeAfter_ = true;
      timeout = std::exchange(timeout_, SleepHandle{});
    }
    timeout.cancel();
    watchPeer();
    const std::error_code error = co_await write(bytesFromString(head), false);
    if (error) {
      markPeerGone();
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> writeChunk(std::string_view data) {
    {
      std::lock_guard lock(lock_);
      if (!streaming_ || terminal_ || peerGone_) co_return false;
    }
    if (data.empty()) co_return true;  // an empty chunk would end the body
    std::string chunk = httpChunk(data);
    const std::error_code error = co_await write(bytesFromString(chunk), false);
    if (error) {
      markPeerGone();
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> endStream() {
    bool gone = false;
    {
      std::lock_guard lock(lock_);
      if (!streaming_ || terminal_) co_return false;
      streaming_ = false;
      gone = peerGone_;
    }
    if (gone) {
      finishAfterSend(false);
      co_return false;
    }
    std::string last(kLastHttpChunk);
    const std::error_code error = co_await write(bytesFromString(last), true);
    finishAfterSend(false);
    co_return !error;
  }

  asio::awaitable<bool> pause(Duration delay) {
    {
      std::lock_guard lock(lock_);
      if (peerGone_ || terminal_) co_return false;
    }
    // Named, not a temporary of the co_await operand: GCC 12 destroys such
    // temporaries twice.
    auto initiation = [self = shared_from_this(), delay](auto handler) {
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      SleepHandle sleep = self->core_->sleeper->schedule(delay, [shared](bool elapsed) {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, [shared, elapsed]() mutable {
          std::move (*shared)(elapsed ? std::error_code{} : std::error_code(asio::error::operation_aborted));
        });
      });
      bool cancelNow = false;
      {
        std::lock_guard lock(self->lock_);
        if (self->peerGone_ || self->terminal_) {
          cancelNow = true;
        } else {
          self->pauseSleep_ = sleep;
        }
      }
      if (cancelNow) sleep.cancel();
    };
    std::error_code ignored;
    auto token = asio::redirect_error(asio::use_awaitable, ignored);
    auto sleeping = asio::async_initiate<decltype(token), void(std::error_code)>(std::move(initiation), token);
    co_await std::move(sleeping);
    std::lock_guard lock(lock_);
    co_return !peerGone_ && !terminal_;
  }

  // The handler closes the connection at once.
  void drop() { closeNow(false); }

  // After the handler's coroutine returned.
  void handlerEnded() {
    {
      std::lock_guard lock(lock_);
      handlerTask_.reset();
      if (terminal_ || !responseStarted_) return;
    }
    nextRequest();
  }

 private:
  enum class Phase { headers, body, handling };

  struct Taken {
    SleepHandle timeout;
    SleepHandle pause;
    std::shared_ptr<asio::cancellation_signal> handlerTask;
  };

  // With the lock held.
  Taken takeWork(bool includeHandler) {
    Taken taken;
    taken.timeout = std::exchange(timeout_, SleepHandle{});
    taken.pause = std::exchange(pauseSleep_, SleepHandle{});
    if (includeHandler) taken.handlerTask = std::move(handlerTask_);
    return taken;
  }

  bool done() const { return responseStarted_ || terminal_; }

  // With the lock held (or before the exchange is shared).
  void startRequestLocked(Instant at) {
    const auto& limits = core_->limits;
    phase_ = Phase::headers;
    headDeadline_ = deadlineAfter(at, limits.headDeadline);
    wholeDeadline_ = deadlineAfter(at, limits.wholeRequestDeadline);
    bodyDeadline_.reset();
    idleDeadline_ = deadlineAfter(at, limits.idleTimeout);
    responseStarted_ = false;
    continueSent_ = false;
    readSize_ = std::min(limits.initialReadBytes, limits.maxReadBytes);
  }

  // With the lock held.
  std::size_t nextReadSizeLocked() const {
    const auto& limits = core_->limits;
    if (!reader_.hasHead()) return std::max<std::size_t>(readSize_, 1);
    const std::size_t low = std::max<std::size_t>(std::min(limits.initialReadBytes, limits.maxReadBytes), 1);
    return std::clamp(reader_.remainingBodyBytes(), low, std::max(limits.maxReadBytes, low));
  }

  void receiveNext() {
    std::size_t size;
    {
      std::lock_guard lock(lock_);
      if (done()) return;
      size = nextReadSizeLocked();
      askedSize_ = size;
    }
    connection_->receive(
        1, size, [self = shared_from_this()](std::optional<Bytes> data, bool isComplete, std::error_code error) {
          self->handleReceive(data ? std::move(*data) : Bytes{}, isComplete, error);
        });
  }

  void handleReceive(const Bytes& data, bool isComplete, std::error_code error) {
    if (error) {
      refuse({HttpRefusalReason::readFailed, 400}, true);
      return;
    }
    const Instant at = core_->clock->now();
    if (refuseIfExpired(at)) return;

    HttpRequestReader::Result result;
    bool sendContinue = false;
    // The admission sheds only connections still sending their first head.
    enum class HeadNews { none, bytes, complete } headNews = HeadNews::none;
    std::size_t headBytes = 0;
    bool moveReads = false;
    bool asksLargeBody = false;
    {
      std::lock_guard lock(lock_);
      if (done()) return;
      const auto& limits = core_->limits;
      if (data.size() >= askedSize_ && !reader_.hasHead()) readSize_ = std::min(readSize_ * 2, limits.maxReadBytes);
      const bool hadHead = reader_.hasHead();
      result = reader_.append(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), isComplete);
      if (!firstHeadRead_) {
        firstHeadBytes_ += data.size();
        headBytes = firstHeadBytes_;
        headNews = HeadNews::bytes;
        if (reader_.hasHead() || result.kind != HttpRequestReader::Result::Kind::needsMore) {
          firstHeadRead_ = true;
          headNews = HeadNews::complete;
        }
      }
      if (!hadHead && reader_.hasHead()) {
        phase_ = Phase::body;
        bodyDeadline_ = deadlineAfter(core_->clock->now(), limits.bodyDeadline);
      }
      idleDeadline_ = deadlineAfter(at, limits.idleTimeout);
      if (result.kind == HttpRequestReader::Result::Kind::needsMore && result.phase == HttpRequestReader::Phase::body) {
        phase_ = Phase::body;
        const HttpRequestHead* head = reader_.head();
        if (head && head->expectContinue && !continueSent_) sendContinue = continueSent_ = true;
        moveReads = readsLargeBodyLocked();
        asksLargeBody = asksLargeBodyLocked();
      }
    }
    if (headNews == HeadNews::complete) {
      core_->admission->noteHeadComplete(permit_);
    } else if (headNews == HeadNews::bytes) {
      core_->admission->noteHeadBytes(permit_, headBytes);
    }
    // Before the 100 Continue and the next read, so both go out from there.
    if (moveReads) connection_->moveTo(*core_->bulkExecutor);
    switch (result.kind) {
      case HttpRequestReader::Result::Kind::needsMore:
        if (sendContinue) connection_->send(bytesFromString(kHttpContinue), false, [](std::error_code) {});
        // Without a slot the rest stays unread (the peer's sending stalls)
        // until one is handed over, or the body deadline passes.
        if (asksLargeBody && !takeLargeBody()) {
          scheduleDeadline();
          return;
        }
        scheduleDeadline();
        receiveNext();
        return;
      case HttpRequestReader::Result::Kind::complete: dispatch(std::move(*result.request)); return;
      case HttpRequestReader::Result::Kind::refused: refuse(result.refusal, false); return;
    }
  }

  // With the lock held, while a body is still coming: whether the rest is for
  // the bulk executor; true once per connection.
  bool readsLargeBodyLocked() {
    if (!core_->bulkExecutor || readsMoved_) return false;
    const HttpRequestHead* head = reader_.head();
    if (!head || head->contentLength <= core_->bulkBodyBytes || reader_.remainingBodyBytes() == 0) return false;
    readsMoved_ = true;
    return true;
  }

  // With the lock held, while a body is still coming: whether it needs a
  // large-body slot it has not asked for; true once per connection.
  bool asksLargeBodyLocked() {
    const HttpRequestHead* head = reader_.head();
    if (largeBodyAsked_ || !head || head->contentLength <= core_->admission->limits().largeBodyBytes) return false;
    largeBodyAsked_ = true;
    return true;
  }

  // True when the slot is this connection's now; otherwise reading goes on
  // once it is handed over. While it waits nothing else holds the exchange
  // (no read is pending): the wait does, until the grant, or until finish()
  // ends the wait.
  bool takeLargeBody() {
    {
      std::lock_guard lock(lock_);
      waitingForSlot_ = true;
    }
    const bool taken = core_->admission->takeLargeBody(
        permit_, [self = shared_from_this()] { asio::post(self->strand_, [self] { self->slotGranted(); }); });
    if (taken) {
      std::lock_guard lock(lock_);
      waitingForSlot_ = false;
    }
    return taken;
  }

  // The peer's bytes went unread while the body waited: its idle time starts
  // from here.
  void slotGranted() {
    {
      std::lock_guard lock(lock_);
      if (done()) return;
      waitingForSlot_ = false;
      idleDeadline_ = deadlineAfter(core_->clock->now(), core_->limits.idleTimeout);
    }
    scheduleDeadline();
    receiveNext();
  }

  // With the lock held.
  bool isExpiredLocked(Instant at) const {
    if (done()) return false;
    if (at >= wholeDeadline_) return true;
    switch (phase_) {
      case Phase::headers:
        if (at >= headDeadline_) return true;
        break;
      case Phase::body:
        if (bodyDeadline_ && at >= *bodyDeadline_) return true;
        // Unread for want of a slot is not the peer's silence.
        if (waitingForSlot_) return false;
        break;
      case Phase::handling: return false;
    }
    return at >= idleDeadline_;
  }

  // With the lock held.
  Instant deadlineLocked() const {
    switch (phase_) {
      case Phase::headers: return std::min({headDeadline_, wholeDeadline_, idleDeadline_});
      case Phase::body:
        if (waitingForSlot_) return std::min(bodyDeadline_.value_or(wholeDeadline_), wholeDeadline_);
        return std::min({bodyDeadline_.value_or(wholeDeadline_), wholeDeadline_, idleDeadline_});
      case Phase::handling: return wholeDeadline_;
    }
    return wholeDeadline_;
  }

  // Arms the deadline of the current phase, replacing the armed one.
  void scheduleDeadline() {
    Instant deadline;
    SleepHandle previous;
    {
      std::lock_guard lock(lock_);
      if (done()) return;
      deadline = deadlineLocked();
      previous = std::exchange(timeout_, SleepHandle{});
    }
    previous.cancel();
    if (deadline == kNever) return;
    const Instant at = core_->clock->now();
    const Duration delay = deadline > at ? deadline - at : Duration::zero();
    std::weak_ptr<HttpExchange> weak = weak_from_this();
    auto executor = strand_;
    SleepHandle item = core_->sleeper->schedule(delay, [weak, executor](bool elapsed) {
      if (!elapsed) return;
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->deadlineFired();
      });
    });
    bool stale = false;
    {
      std::lock_guard lock(lock_);
      if (done()) {
        stale = true;
      } else {
        previous = std::exchange(timeout_, item);
      }
    }
    previous.cancel();
    if (stale) item.cancel();
  }

  void deadlineFired() {
    if (!refuseIfExpired(core_->clock->now())) scheduleDeadline();
  }

  // A deadline passed by `at`: the server's answer for it, and the running
  // handler is cancelled.
  bool refuseIfExpired(Instant at) {
    bool expired;
    {
      std::lock_guard lock(lock_);
      expired = isExpiredLocked(at);
    }
    if (expired) refuse({HttpRefusalReason::timedOut, 408}, true);
    return expired;
  }

  void dispatch(HttpReadRequest read) {
    const std::string peer = connection_->peerHost();
    auto permit = core_->admission->admitRoute(peer);
    if (!permit) {
      // A stopping server closes its connections without a reply; only a
      // full one says it is busy.
      if (core_->admission->stopped()) {
        terminate();
      } else {
        refuse({HttpRefusalReason::busy, 503}, false);
      }
      return;
    }
    HttpServerRequest request;
    request.method = std::move(read.head.method);
    request.target = std::move(read.head.target);
    request.path = std::move(read.head.path);
    request.query = std::move(read.head.query);
    request.headers = std::move(read.head.headers);
    request.body = std::move(read.body);
    request.remoteAddress = peer;
    request.remoteEndpoint = connection_->peerEndpoint();

    auto signal = std::make_shared<asio::cancellation_signal>();
    {
      std::lock_guard lock(lock_);
      phase_ = Phase::handling;
      closeAfter_ = !core_->limits.keepAlive || !read.head.keepAlive;
      handlerTask_ = signal;
      routePermit_ = std::move(*permit);
    }
    asio::co_spawn(strand_, runHandler(shared_from_this(), std::move(request)),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
    bool cancelNow = false;
    {
      std::lock_guard lock(lock_);
      cancelNow = terminal_;
    }
    if (cancelNow) {
      cancelHandler(signal);
    } else {
      scheduleDeadline();
    }
  }

  // Gives back the running request's route slot, once.
  void releaseRoute() {
    std::optional<HttpAdmission::RoutePermit> permit;
    {
      std::lock_guard lock(lock_);
      permit = std::exchange(routePermit_, std::nullopt);
    }
    if (permit) core_->admission->releaseRoute(*permit);
  }

  static asio::awaitable<void> runHandler(std::shared_ptr<HttpExchange> self, HttpServerRequest request) {
    // The slot is held until the handler's one reply is handed over, or
    // until its work returns (a stream, a server's own answer), also when
    // the coroutine is destroyed unfinished (its executor went away).
    struct Release {
      HttpExchange& exchange;
      ~Release() { exchange.releaseRoute(); }
    } release{*self};
    HttpResponseWriter writer(self);
    try {
      co_await self->core_->handler(request, writer);
    } catch (...) {
      // Answered below when nothing was sent yet.
    }
    try {
      if (!self->responded()) {
        auto failed = HttpServerResponse::json(500, "{\"error\":\"internal_error\"}");
        co_await writer.send(std::move(failed));
      }
      if (self->streamOpen()) co_await writer.endStream();
    } catch (...) {
      // Cancelled: the server already closed the connection.
    }
    // Released before a kept connection reads its next request (again by
    // the guard, which then does nothing).
    self->releaseRoute();
    self->handlerEnded();
  }

  void cancelHandler(const std::shared_ptr<asio::cancellation_signal>& signal) {
    if (!signal) return;
    // The signal belongs to the handler's executor.
    asio::dispatch(strand_, [signal] { signal->emit(asio::cancellation_type::terminal); });
  }

  // A kept connection goes on with the next request.
  void nextRequest() {
    HttpRequestReader::Result result;
    bool moveReads = false;
    bool asksLargeBody = false;
    bool releasesLargeBody = false;
    {
      std::lock_guard lock(lock_);
      if (terminal_) return;
      reader_.startNext();
      startRequestLocked(core_->clock->now());
      releasesLargeBody = std::exchange(largeBodyAsked_, false);
      // A request already read behind the last one.
      result = reader_.append({}, false);
      if (reader_.hasHead()) {
        phase_ = Phase::body;
        bodyDeadline_ = deadlineAfter(core_->clock->now(), core_->limits.bodyDeadline);
        if (result.kind == HttpRequestReader::Result::Kind::needsMore) {
          moveReads = readsLargeBodyLocked();
          asksLargeBody = asksLargeBodyLocked();
        }
      }
    }
    if (releasesLargeBody) core_->admission->releaseLargeBody(permit_);
    if (moveReads) connection_->moveTo(*core_->bulkExecutor);
    switch (result.kind) {
      case HttpRequestReader::Result::Kind::complete: dispatch(std::move(*result.request)); return;
      case HttpRequestReader::Result::Kind::refused: refuse(result.refusal, false); return;
      case HttpRequestReader::Result::Kind::needsMore: break;
    }
    const bool waits = asksLargeBody && !takeLargeBody();
    scheduleDeadline();
    if (!waits) receiveNext();
  }

  // The server's own answer, then close; without an answer, just close.
  void refuse(const HttpRefusal& refusal, bool cancelRunningHandler) {
    std::optional<HttpReply> answer = core_->refusalReplies(refusal);
    Taken taken;
    {
      std::lock_guard lock(lock_);
      if (done()) return;
      responseStarted_ = true;
      if (!answer) terminal_ = true;
      taken = takeWork(cancelRunningHandler);
    }
    if (!answer) {
      finish(std::move(taken), true);
      return;
    }
    taken.timeout.cancel();
    cancelHandler(taken.handlerTask);
    connection_->send(bytesFromString(serializedHttpReply(*answer)), true,
                      [self = shared_from_this()](std::error_code) { self->finishAfterSend(true); });
  }

  // The final reply has gone out (or failed): close.
  void finishAfterSend(bool cancelRunningHandler) { closeNow(cancelRunningHandler); }

  // Ends the connection, once: nothing more is read or written.
  void closeNow(bool cancelRunningHandler) {
    Taken taken;
    {
      std::lock_guard lock(lock_);
      if (terminal_) return;
      responseStarted_ = true;
      terminal_ = true;
      taken = takeWork(cancelRunningHandler);
    }
    finish(std::move(taken), true);
  }

  void finish(Taken taken, bool cancelConnection) {
    taken.timeout.cancel();
    taken.pause.cancel();
    cancelHandler(taken.handlerTask);
    core_->admission->releaseLargeBody(permit_);
    core_->admission->releaseConnection(permit_);
    if (cancelConnection) connection_->cancel();
  }

  void markPeerGone() {
    SleepHandle pause;
    {
      std::lock_guard lock(lock_);
      peerGone_ = true;
      pause = std::exchange(pauseSleep_, SleepHandle{});
    }
    pause.cancel();
  }

  // While a stream is written: notices a peer that goes away.
  void watchPeer() {
    {
      std::lock_guard lock(lock_);
      if (terminal_ || peerGone_) return;
    }
    connection_->receive(1, 512,
                         [self = shared_from_this()](std::optional<Bytes>, bool isComplete, std::error_code error) {
                           if (error || isComplete) {
                             self->markPeerGone();
                             return;
                           }
                           self->watchPeer();
                         });
  }

  asio::awaitable<std::error_code> write(Bytes bytes, bool final) {
    // Named, not temporaries of the co_await operand: GCC 12 destroys such
    // temporaries twice.
    auto initiation = [connection = connection_, final](auto handler, Bytes data) {
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      connection->send(std::move(data), final, [shared](std::error_code result) {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, [shared, result]() mutable { std::move (*shared)(result); });
      });
    };
    std::error_code error;
    auto token = asio::redirect_error(asio::use_awaitable, error);
    auto sending =
        asio::async_initiate<decltype(token), void(std::error_code)>(std::move(initiation), token, std::move(bytes));
    co_await std::move(sending);
    co_return error;
  }

  const std::shared_ptr<HttpConnection> connection_;
  const HttpAdmission::ConnectionPermit permit_;
  const std::shared_ptr<const ServerCore> core_;
  // The handler and the deadline work of this connection; connections run
  // side by side unless the server's executor is itself serial.
  const asio::any_io_executor strand_;

  std::mutex lock_;
  HttpRequestReader reader_;
  Phase phase_ = Phase::headers;
  Instant headDeadline_ = kNever;
  Instant wholeDeadline_ = kNever;
  Instant idleDeadline_ = kNever;
  std::optional<Instant> bodyDeadline_;
  SleepHandle timeout_;
  SleepHandle pauseSleep_;
  std::shared_ptr<asio::cancellation_signal> handlerTask_;
  std::optional<HttpAdmission::RoutePermit> routePermit_;
  std::size_t readSize_ = 0;
  std::size_t askedSize_ = 0;
  std::size_t firstHeadBytes_ = 0;
  bool firstHeadRead_ = false;
  // This connection reads on the bulk executor (it stays there).
  bool readsMoved_ = false;
  // A large-body slot was asked for; it is given back when the connection
  // ends (a kept connection's next request asks again).
  bool largeBodyAsked_ = false;
  bool waitingForSlot_ = false;
  bool responseStarted_ = false;
  bool terminal_ = false;
  bool closeAfter_ = false;
  bool continueSent_ = false;
  bool streaming_ = false;
  bool peerGone_ = false;
};

}  // namespace detail

using detail::HttpExchange;

// ---- request and response values ----

const std::string* HttpServerRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (asciiEqualsIgnoringCase(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::optional<std::string> HttpServerRequest::queryItem(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = item.find('=');
    auto key = percentDecoded(item.substr(0, eq));
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return percentDecoded(item.substr(eq + 1));
  }
  return std::nullopt;
}

const std::string& HttpServerRequest::param(std::string_view name) const {
  static const std::string empty;
  auto it = params.find(name);
  return it == params.end() ? empty : it->second;
}

HttpServerResponse HttpServerResponse::json(int status, std::string body) {
  return HttpServerResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

HttpServerResponse HttpServerResponse::text(int status, std::string body) {
  return HttpServerResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

// ---- writer ----

asio::awaitable<bool> HttpResponseWriter::send(HttpServerResponse response) {
  bool close = exchange_->closesAfterReply() || saysClose(response.headers);
  HttpReply reply{response.status, httpReasonPhrase(response.status), std::move(response.headers),
                  std::move(response.body)};
  if (!hasHeader(reply.headers, "content-length")) {
    reply.headers.push_back({"Content-Length", std::to_string(reply.body.size())});
  }
  if (!hasHeader(reply.headers, "connection")) reply.headers.push_back({"Connection", close ? "close" : "keep-alive"});
  co_return co_await sendLaidOut(std::move(reply), close);
}

asio::awaitable<bool> HttpResponseWriter::sendReply(HttpReply reply) {
  const bool close = saysClose(reply.headers);
  co_return co_await sendLaidOut(std::move(reply), close);
}

asio::awaitable<bool> HttpResponseWriter::sendLaidOut(HttpReply reply, bool close) {
  // Laid out in copies of its body: tens of megabytes on the connection's
  // thread held every other request there for as long.
  auto layOut = [&reply] { return bytesFromString(serializedHttpReply(reply)); };
  Bytes bytes;
  if (auto bulk = exchange_->bulkFor(reply.body.size())) {
    bytes = co_await runOn<Bytes>(*bulk, layOut);
  } else {
    bytes = layOut();
  }
  co_return co_await exchange_->reply(std::move(bytes), close);
}

asio::awaitable<bool> HttpResponseWriter::startStream(int status, std::vector<HttpHeader> headers) {
  headers.push_back({"Transfer-Encoding", "chunked"});
  headers.push_back({"Connection", "close"});
  HttpReply head{status, httpReasonPhrase(status), std::move(headers), {}};
  std::string bytes = serializedHttpReply(head);
  co_return co_await exchange_->startStream(std::move(bytes));
}

asio::awaitable<bool> HttpResponseWriter::writeChunk(std::string_view data) {
  co_return co_await exchange_->writeChunk(data);
}

asio::awaitable<bool> HttpResponseWriter::endStream() { co_return co_await exchange_->endStream(); }

asio::awaitable<bool> HttpResponseWriter::pause(std::chrono::milliseconds delay) {
  co_return co_await exchange_->pause(delay);
}

void HttpResponseWriter::drop() { exchange_->drop(); }
bool HttpResponseWriter::responded() const { return exchange_->responded(); }
bool HttpResponseWriter::peerClosed() const { return exchange_->peerGone(); }
asio::any_io_executor HttpResponseWriter::executor() const { return exchange_->executor(); }

// ---- server ----

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  std::shared_ptr<const ServerCore> core;
  std::string address;
  std::uint16_t requestedPort = 0;
  HttpListenerBackendFactory backendFactory;

  mutable std::mutex mutex;
  std::shared_ptr<HttpListenerBackend> backend;
  StateCallback onStateChange;

  // Admits a connection, keeps it waiting for room or closes it.
  static void accept(const std::shared_ptr<const ServerCore>& core, const std::shared_ptr<HttpConnection>& connection) {
    const Instant now = core->clock->now();
    if (admit(core, connection, now)) return;
    if (core->waitingRoom && !core->admission->stopped() && core->waitingRoom->hold(connection, now)) return;
    refuse(core, connection);
  }

  static void refuse(const std::shared_ptr<const ServerCore>& core, const std::shared_ptr<HttpConnection>& connection) {
    // A stopped server closes without a reply; a full one answers at once.
    connection->refuse(core->admission->stopped() ? std::nullopt : core->fullRefusal);
  }

  // Hands an admitted connection its exchange, whose deadlines count from
  // `acceptedAt`; false when there is no room for it.
  static bool admit(const std::shared_ptr<const ServerCore>& core, const std::shared_ptr<HttpConnection>& connection,
                    Instant acceptedAt) {
    auto permit = core->admission->admitConnection(connection->peerHost(), core->clock->now(),
                                                   [connection] { connection->cancel(); });
    if (!permit) return false;
    auto exchange = std::make_shared<HttpExchange>(connection, *permit, core, acceptedAt);
    std::weak_ptr<HttpExchange> weak = exchange;
    auto executor = core->executor;
    const bool recorded = core->admission->replaceCancel(*permit, [weak, connection, executor] {
      asio::dispatch(executor, [weak, connection] {
        if (auto exchange = weak.lock()) {
          exchange->terminate();
        } else {
          connection->cancel();
        }
      });
    });
    if (!recorded) {
      exchange->terminate();
      return true;
    }
    exchange->begin();
    return true;
  }
};

HttpServer::HttpServer(asio::any_io_executor executor, HttpServerOptions options, HttpHandler handler)
    : state_(std::make_shared<State>()) {
  auto core = std::make_shared<ServerCore>();
  core->executor = executor;
  core->limits = options.limits;
  core->readerRules.head = options.headRules ? std::move(options.headRules) : HttpHeadRules(generalHttpHead);
  core->readerRules.maxHeadBytes = options.limits.maxHeadBytes;
  core->readerRules.maxBodyBytes = options.limits.maxBodyBytes;
  core->readerRules.trailing = options.limits.keepAlive ? HttpTrailingBytes::keep : options.trailingBytes;
  core->refusalReplies = options.refusalReplies ? std::move(options.refusalReplies) : jsonHttpRefusalReplies();
  if (auto full = core->refusalReplies({HttpRefusalReason::full, httpRefusalStatus(HttpRefusalReason::full)})) {
    core->fullRefusal = bytesFromString(serializedHttpReply(*full));
  }
  core->clock = options.clock ? options.clock : &SystemClock::shared();
  if (options.sleeper) {
    // Not ours: the caller keeps it alive.
    core->sleeper = std::shared_ptr<Sleeper>(std::shared_ptr<Sleeper>(), options.sleeper);
  } else {
    core->sleeper = std::make_shared<AsioSleeper>(executor);
  }
  core->handler = std::move(handler);
  core->bulkExecutor = std::move(options.bulkExecutor);
  core->bulkBodyBytes = options.bulkBodyBytes;
  core->admission = std::make_shared<HttpAdmission>(options.limits.admission);
  if (options.limits.admission.maximumWaiting > 0) {
    std::weak_ptr<const ServerCore> weak = core;
    core->waitingRoom = std::make_shared<HttpWaitingRoom>(
        core->admission, *core->clock, core->sleeper, executor, options.limits.maxHeadBytes,
        [weak](const std::shared_ptr<HttpConnection>& connection, Instant arrivedAt) {
          auto core = weak.lock();
          if (core) return State::admit(core, connection, arrivedAt);
          connection->cancel();
          return true;
        },
        [weak](const std::shared_ptr<HttpConnection>& connection) {
          if (auto core = weak.lock()) {
            State::refuse(core, connection);
          } else {
            connection->cancel();
          }
        });
  }
  state_->address = options.address;
  state_->requestedPort = options.port;
  state_->backendFactory = options.backendFactory ? std::move(options.backendFactory)
                                                  : makeAsioHttpListenerBackendFactory(executor, options.address,
                                                                                       core->sleeper, options.limits);
  state_->core = std::move(core);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setOnStateChange(StateCallback callback) {
  std::lock_guard lock(state_->mutex);
  state_->onStateChange = std::move(callback);
}

Result<std::uint16_t, std::string> HttpServer::start() {
  auto& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    if (state.backend) return state.backend->port().value_or(0);
  }
  auto made = state.backendFactory(state.requestedPort);
  auto admission = state.core->admission;
  if (!made) {
    admission->stop();
    return Unexpected{made.error()};
  }
  std::shared_ptr<HttpListenerBackend> backend = *made;
  std::weak_ptr<State> weak = state_;
  HttpListenerBackend* current = backend.get();
  backend->setStateUpdateHandler([weak, admission, current](HttpListenerState update) {
    auto state = weak.lock();
    if (!state) return;
    StateCallback callback;
    {
      std::lock_guard lock(state->mutex);
      // A report of a socket already replaced or stopped changes nothing.
      if (state->backend.get() != current) return;
      callback = state->onStateChange;
    }
    switch (update.kind) {
      case HttpListenerState::Kind::waiting:
      case HttpListenerState::Kind::failed:
      case HttpListenerState::Kind::cancelled: admission->stop(); break;
      case HttpListenerState::Kind::ready: admission->open(); break;
      case HttpListenerState::Kind::setup: break;
    }
    if (callback) callback(update);
  });
  auto core = state.core;
  backend->setNewConnectionHandler(
      [core](std::shared_ptr<HttpConnection> connection) { State::accept(core, connection); });
  {
    std::lock_guard lock(state.mutex);
    state.backend = backend;
  }
  backend->start();
  return backend->port().value_or(0);
}

void HttpServer::stop() {
  std::shared_ptr<HttpListenerBackend> backend;
  {
    std::lock_guard lock(state_->mutex);
    backend = std::move(state_->backend);
    state_->backend.reset();
  }
  // The socket first, so no connection arrives after the open ones close.
  if (backend) {
    backend->setStateUpdateHandler({});
    backend->setNewConnectionHandler({});
    backend->cancel();
  }
  state_->core->admission->stop();
  if (state_->core->waitingRoom) state_->core->waitingRoom->clear();
}

bool HttpServer::started() const {
  std::lock_guard lock(state_->mutex);
  return state_->backend != nullptr;
}

std::uint16_t HttpServer::port() const {
  std::lock_guard lock(state_->mutex);
  return state_->backend ? state_->backend->port().value_or(0) : 0;
}

HttpAdmission& HttpServer::admission() { return *state_->core->admission; }

const std::shared_ptr<HttpAdmission>& HttpServer::sharedAdmission() const { return state_->core->admission; }

// ---- router ----

namespace {
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}
}  // namespace

struct HttpRouter::Routes {
  struct Route {
    std::string method;
    std::string pattern;
    HttpHandler handler;
  };
  std::mutex mutex;
  std::vector<Route> routes;
  HttpHandler fallback;
};

HttpRouter::HttpRouter() : routes_(std::make_shared<Routes>()) {}

void HttpRouter::add(std::string method, std::string pattern, HttpHandler handler) {
  std::lock_guard lock(routes_->mutex);
  routes_->routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void HttpRouter::setFallback(HttpHandler handler) {
  std::lock_guard lock(routes_->mutex);
  routes_->fallback = std::move(handler);
}

HttpHandler HttpRouter::handler() const {
  return [routes = routes_](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    HttpHandler chosen;
    bool pathKnown = false;
    std::map<std::string, std::string, std::less<>> params;
    {
      std::lock_guard lock(routes->mutex);
      const auto requestSegments = splitPath(request.path);
      for (const auto& route : routes->routes) {
        const auto patternSegments = splitPath(route.pattern);
        if (patternSegments.size() != requestSegments.size()) continue;
        std::map<std::string, std::string, std::less<>> found;
        bool match = true;
        for (std::size_t i = 0; i < patternSegments.size() && match; ++i) {
          std::string_view p = patternSegments[i];
          if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
            auto decoded = percentDecoded(requestSegments[i]);
            if (requestSegments[i].empty() || !decoded) {
              match = false;
            } else {
              found.emplace(std::string(p.substr(1, p.size() - 2)), std::move(*decoded));
            }
          } else if (p != requestSegments[i]) {
            match = false;
          }
        }
        if (!match) continue;
        pathKnown = true;
        if (route.method == request.method) {
          chosen = route.handler;
          params = std::move(found);
          break;
        }
      }
      if (!chosen) chosen = routes->fallback;
    }
    if (chosen) {
      request.params = std::move(params);
      co_await chosen(request, writer);
      co_return;
    }
    auto unmatched = pathKnown ? HttpServerResponse::json(405, "{\"error\":\"method_not_allowed\"}")
                               : HttpServerResponse::json(404, "{\"error\":\"not_found\"}");
    co_await writer.send(std::move(unmatched));
  };
}

}  // namespace vantrel
