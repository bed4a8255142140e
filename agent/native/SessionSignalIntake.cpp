#include "agent/native/SessionSignalIntake.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <optional>
#include <utility>

#include "core/api/SignalEventStream.h"
#include "core/api/SignalReplay.h"
#include "core/concurrency/Tasks.h"
#include "core/realtime/IceCandidateFilter.h"
#include "platform/rtc/PeerConnectionAwaitables.h"
#include "platform/rtc/SignalPayloads.h"

namespace vantrel {

namespace {

using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator&&;

// What the stream needs of its publisher. Every hook returns nothing (or
// false) once the publisher is gone, which ends the stream.
struct SessionSignalStreamHooks {
  std::function<std::optional<std::pair<Result<HttpRequest, ControlPlaneError>, std::shared_ptr<HttpTransport>>>()>
      request;
  std::function<bool(std::int64_t sequence)> raiseCursor;
  std::function<asio::awaitable<bool>(VantrelSignal signal)> handle;
  std::function<asio::awaitable<void>()> handlePage;
};

asio::awaitable<void> runSessionSignalStream(SessionSignalStreamHooks hooks, Sleeper& sleeper,
                                             asio::any_io_executor executor) {
  int failures = 0;
  while (!(co_await cancellationRequested())) {
    bool failed = false;
    auto made = hooks.request();
    if (!made) co_return;
    auto request = std::move(made->first);
    std::shared_ptr<HttpTransport> transport = made->second;
    if (!request) {
      failed = true;
    } else {
      // The reader hands signals to a handler that takes them one by one;
      // a failed one ends the stream.
      struct Pipe {
        std::deque<VantrelSignal> signals;
        bool readerDone = false;
        bool errorEvent = false;
        bool ownerGone = false;
        // A cursor the stream announced while signals before it were still
        // to be handled: it waits for them, or they would be skipped.
        bool handling = false;
        std::int64_t afterHandled = 0;
        asio::steady_timer wake;
        explicit Pipe(const asio::any_io_executor& e) : wake(e) {}
      };
      auto pipe = std::make_shared<Pipe>(executor);
      auto reader = [&hooks, pipe, transport, request = *request]() -> asio::awaitable<bool> {
        const VantrelSignalEventStream::Consumer consumer = [&hooks, pipe](VantrelSignalEvent e) {
          switch (e.kind) {
            case VantrelSignalEvent::Kind::ready:
            case VantrelSignalEvent::Kind::heartbeat:
            case VantrelSignalEvent::Kind::close:
              if (pipe->handling || !pipe->signals.empty()) {
                pipe->afterHandled = std::max(pipe->afterHandled, e.afterSequence);
              } else if (!hooks.raiseCursor(e.afterSequence)) {
                pipe->ownerGone = true;
              }
              return e.kind != VantrelSignalEvent::Kind::close && !pipe->ownerGone;
            case VantrelSignalEvent::Kind::error: pipe->errorEvent = true; return false;
            case VantrelSignalEvent::Kind::signal:
              if (e.signal) pipe->signals.push_back(std::move(*e.signal));
              pipe->wake.cancel();
              return true;
          }
          return true;
        };
        auto status = co_await VantrelSignalEventStream::read(transport, request, consumer);
        pipe->readerDone = true;
        pipe->wake.cancel();
        co_return status.ok() && !pipe->errorEvent;
      };
      auto handler = [&hooks, pipe]() -> asio::awaitable<void> {
        while (true) {
          if (!pipe->signals.empty()) {
            VantrelSignal signal = std::move(pipe->signals.front());
            pipe->signals.pop_front();
            pipe->handling = true;
            const bool handled = co_await hooks.handle(std::move(signal));
            pipe->handling = false;
            if (!handled || (pipe->signals.empty() && !hooks.raiseCursor(std::exchange(pipe->afterHandled, 0)))) {
              pipe->ownerGone = true;
              co_return;
            }
            continue;
          }
          if (pipe->readerDone) co_return;
          pipe->wake.expires_at(asio::steady_timer::time_point::max());
          std::error_code ignored;
          co_await pipe->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          if (co_await cancellationRequested()) throw std::system_error(asio::error::operation_aborted);
        }
      };
      try {
        const bool ok = co_await (reader() && handler());
        failed = !ok;
      } catch (const SessionSignalFailure&) {
        failed = true;
      }
      if (pipe->ownerGone) co_return;
    }
    if (!failed) {
      failures = 0;
      continue;
    }
    ++failures;
    co_await hooks.handlePage();
    co_await sleepFor(sleeper, std::min<std::chrono::milliseconds>(failures * 100ms, 800ms));
  }
}

}  // namespace

asio::awaitable<std::int64_t> latestRemoteSignalSequence(const VantrelAPIClient& client, const std::string& token,
                                                         const std::string& session) {
  // The client outlives every page read of the snapshot.
  auto api = std::make_shared<VantrelAPIClient>(client);
  // Named, not a temporary of the co_await expression (GCC 12 destroys
  // those twice).
  const VantrelSignalReplayPolicy::Fetch fetch = [api, token, session](std::int64_t cursor) {
    return api->agentSignals(token, session, cursor);
  };
  auto snapshot = co_await VantrelSignalReplayPolicy::snapshotHighestSequence(
      VantrelSignalReplayPolicy::defaultMaxPages, VantrelSignalReplayPolicy::defaultMaxSignals, fetch);
  if (snapshot) co_return *snapshot;
  if (auto* bounds = snapshot.error().boundsExceeded()) co_return bounds->resumeCursor;
  co_return 0;
}

SessionSignalIntake::SessionSignalIntake(VantrelAPIClient api, std::string token, std::string sessionId,
                                         asio::any_io_executor main, const Clock& clock, Sleeper& sleeper,
                                         bool allowLinkLocalCandidates, Texts texts)
    : api_(std::move(api)),
      token_(std::move(token)),
      sessionId_(std::move(sessionId)),
      main_(std::move(main)),
      clock_(clock),
      sleeper_(sleeper),
      allowLinkLocalCandidates_(allowLinkLocalCandidates),
      texts_(std::move(texts)) {}

void SessionSignalIntake::post(std::string type, JSONObject payload) const {
  asio::co_spawn(
      main_,
      [api = api_, token = token_, session = sessionId_, type = std::move(type),
       payload = std::move(payload)]() mutable -> asio::awaitable<void> {
        (void)co_await api.sendAgentSignal(token, session, std::move(type), std::move(payload));
      },
      asio::detached);
}

asio::awaitable<void> SessionSignalIntake::skipStoredSignals() {
  raiseCursor(co_await latestRemoteSignalSequence(api_, token_, sessionId_));
}

asio::awaitable<void> SessionSignalIntake::handlePage(const Handler& handle) {
  auto page = co_await api_.agentSignals(token_, sessionId_, cursor());
  if (co_await cancellationRequested()) co_return;
  if (!page) {
    post("error",
         {{"phase", JSONValue::string(texts_.pollPhase)}, {"message", JSONValue::string(page.error().description())}});
    co_return;
  }
  for (VantrelSignal& signal : *page) {
    std::string failure;
    try {
      co_await handleInOrder(std::move(signal), handle);
      continue;
    } catch (const SessionSignalFailure& error) {
      failure = error.what();
    }
    // The rest of the page waits for the next fetch.
    post("error", {{"phase", JSONValue::string(texts_.pollPhase)}, {"message", JSONValue::string(failure)}});
    co_return;
  }
}

asio::awaitable<void> SessionSignalIntake::handleInOrder(VantrelSignal signal, const Handler& handle) {
  const std::int64_t sequence = signal.sequence;
  try {
    co_await cursor_->serialized(std::move(signal), handle);
  } catch (const SessionSignalFailure&) {
    raiseCursor(sequence);
    throw;
  }
}

asio::awaitable<void> SessionSignalIntake::followEventStream(std::function<Locked()> lock, Sleeper& sleeper,
                                                             asio::any_io_executor executor) {
  SessionSignalStreamHooks hooks;
  hooks.request =
      [lock]() -> std::optional<std::pair<Result<HttpRequest, ControlPlaneError>, std::shared_ptr<HttpTransport>>> {
    Locked locked = lock();
    if (!locked.intake) return std::nullopt;
    SessionSignalIntake& intake = *locked.intake;
    return std::pair(intake.api_.agentSignalEventsRequest(intake.token_, intake.sessionId_, intake.cursor()),
                     intake.api_.transport());
  };
  hooks.raiseCursor = [lock](std::int64_t sequence) {
    Locked locked = lock();
    if (locked.intake) locked.intake->raiseCursor(sequence);
    return locked.intake != nullptr;
  };
  hooks.handle = [lock](VantrelSignal signal) -> asio::awaitable<bool> {
    Locked locked = lock();
    if (!locked.intake) co_return false;
    co_await locked.intake->handleInOrder(std::move(signal), locked.handle);
    co_return true;
  };
  hooks.handlePage = [lock]() -> asio::awaitable<void> {
    Locked locked = lock();
    if (locked.intake) co_await locked.intake->handlePage(locked.handle);
  };
  co_await runSessionSignalStream(std::move(hooks), sleeper, std::move(executor));
}

asio::awaitable<void> SessionSignalIntake::applyAnswer(std::shared_ptr<rtc::PeerConnection> peer,
                                                       const JSONObject& payload, std::function<bool()> stillCurrent) {
  if (remoteDescriptionApplied_ || isApplyingRemoteAnswer_) co_return;
  auto answer = rtc::sessionDescriptionFromSignalPayload(payload);
  if (!answer) co_return;
  isApplyingRemoteAnswer_ = true;
  auto fail = [this](std::string text) {
    isApplyingRemoteAnswer_ = false;
    throw SessionSignalFailure(std::move(text));
  };
  const rtc::SessionDescription& remote = *answer;
  const std::string error = co_await rtc::setRemoteDescription(peer, remote);
  if (!stillCurrent()) co_return;
  if (!error.empty()) fail(error);
  // The description must be visible within a second.
  const auto started = clock_.now();
  while (!peer->remoteDescription()) {
    if (clock_.now() - started >= 1s) fail(texts_.remoteDescriptionUnavailable);
    co_await sleepFor(sleeper_, 20ms);
    if (!stillCurrent()) co_return;
  }
  // Candidates that came first go in now, in arrival order.
  auto pending = std::exchange(pendingRemoteIceCandidates_, {});
  for (const rtc::IceCandidate& candidate : pending) {
    const std::string added = co_await rtc::addIceCandidate(peer, candidate);
    if (!stillCurrent()) co_return;
    if (!added.empty()) fail(added);
  }
  remoteDescriptionApplied_ = true;
  post("connected", {{"phase", JSONValue::string(texts_.connectedPhase)}});
  isApplyingRemoteAnswer_ = false;
}

asio::awaitable<void> SessionSignalIntake::addRemoteCandidate(std::shared_ptr<rtc::PeerConnection> peer,
                                                              const JSONObject& payload) {
  auto candidate = rtc::iceCandidateFromSignalPayload(payload);
  if (!candidate) co_return;
  if (!allowLinkLocalCandidates_ && VantrelIceCandidateFilter::rejectionReason(candidate->candidate)) co_return;
  if (!appliedCandidateKeys_.insert(rtc::iceCandidateKey(*candidate)).second) co_return;
  if (!peer->remoteDescription()) {
    pendingRemoteIceCandidates_.push_back(*candidate);
    co_return;
  }
  const rtc::IceCandidate& remote = *candidate;
  const std::string error = co_await rtc::addIceCandidate(peer, remote);
  if (!error.empty()) throw SessionSignalFailure(error);
}

void SessionSignalIntake::postLocalIceCandidate(const rtc::IceCandidate& candidate) {
  if (!allowLinkLocalCandidates_ && VantrelIceCandidateFilter::rejectionReason(candidate.candidate)) return;
  JSONObject payload = rtc::signalPayloadForIceCandidate(candidate);
  if (!postedCandidateKeys_.insert(rtc::iceCandidatePayloadKey(payload)).second) return;
  post("ice", std::move(payload));
}

void SessionSignalIntake::reset() {
  postedCandidateKeys_.clear();
  appliedCandidateKeys_.clear();
  pendingRemoteIceCandidates_.clear();
  remoteDescriptionApplied_ = false;
  isApplyingRemoteAnswer_ = false;
}

}  // namespace vantrel
