// Sealed attempts on the host: one running operation per session, repeats
// answered from the running operation or from a stored reply, and a drained
// end. Everything runs on the actor's strand except the work itself.

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <limits>
#include <vector>

#include "core/concurrency/NewStrand.h"
#include "core/localauth/HostAuthorizationState.h"

namespace vantrel {

namespace {

using LAError = VantrelLocalAuthorizationError;
using Host = VantrelLocalAuthorizationHost;
using State = Host::State;

AttemptOutcome refused() { return Unexpected{LAError::authorizationFailed}; }

void cancelTask(const std::shared_ptr<HostTaskCancellation>& cancellation) {
  asio::post(cancellation->strand, [cancellation] {
    if (!cancellation->finished) cancellation->signal.emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<AttemptOutcome> performSafely(const Host::AttemptWork& perform, VantrelAuthorizedContext context) {
  try {
    co_return co_await perform(std::move(context));
  } catch (...) {
    co_return refused();
  }
}

asio::awaitable<void> runOperation(Host::AttemptWork perform, VantrelAuthorizedContext context,
                                   std::shared_ptr<SettleOnce<AttemptOutcome>> task) {
  AttemptOutcome outcome = co_await performSafely(perform, std::move(context));
  task->settle(std::move(outcome));
}

// Lets the superseded operation finish (at most the drain timeout), then runs
// the end work unless the end itself was cancelled meanwhile.
asio::awaitable<void> runEnd(Host::AttemptWork perform, VantrelAuthorizedContext context,
                             std::shared_ptr<SettleOnce<AttemptOutcome>> previous, std::shared_ptr<Sleeper> sleeper,
                             std::shared_ptr<SettleOnce<AttemptOutcome>> task) {
  if (previous) co_await drainWait(previous, *sleeper, Host::endDrainTimeout);
  asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    task->settle(refused());
    co_return;
  }
  AttemptOutcome outcome = co_await performSafely(perform, std::move(context));
  task->settle(std::move(outcome));
}

// Starts the operation's task off the actor, on a strand of its own.
void spawnOperation(const std::shared_ptr<HostActiveOperation>& operation, asio::awaitable<void> work) {
  auto cancellation = operation->cancellation;
  auto task = operation->task;
  asio::co_spawn(cancellation->strand, std::move(work),
                 asio::bind_cancellation_slot(cancellation->signal.slot(), [cancellation, task](std::exception_ptr) {
                   cancellation->finished = true;
                   // Settles only when the work never got to settle it.
                   task->settle(refused());
                 }));
}

std::shared_ptr<HostActiveOperation> newOperation(State& st, std::string digest, VantrelAuthorizedContext context,
                                                  bool isLease) {
  auto operation = std::make_shared<HostActiveOperation>();
  operation->digest = std::move(digest);
  operation->context = std::move(context);
  operation->task = std::make_shared<SettleOnce<AttemptOutcome>>();
  operation->cancellation = std::make_shared<HostTaskCancellation>(newStrand(st.configuration.executor));
  operation->isLease = isLease;
  return operation;
}

bool isRegistered(const State& st, const std::shared_ptr<HostSession>& session) {
  auto found = st.sessions.find(session->id);
  return found != st.sessions.end() && found->second == session;
}

bool runsDigest(const HostSession& session, const std::string& digest) {
  return session.activeOperation && session.activeOperation->digest == digest;
}

void storeTombstone(State& st, const std::string& digest, const VantrelAuthorizationReply& reply) {
  st.replyTombstones.insert_or_assign(digest,
                                      AuthorizationTombstone{reply, st.clock().now() + Host::replyTombstoneLifetime});
  HostActor::purgeExpiredReplyTombstones(st);
}

}  // namespace

void HostActor::purgeExpiredReplyTombstones(State& st) {
  if (st.replyTombstones.size() <= Host::maxReplyTombstones) return;
  std::vector<std::pair<Clock::Instant, std::string>> byExpiry;
  byExpiry.reserve(st.replyTombstones.size());
  for (const auto& [digest, tombstone] : st.replyTombstones) byExpiry.emplace_back(tombstone.expiresAt, digest);
  std::sort(byExpiry.begin(), byExpiry.end());
  const std::size_t excess = st.replyTombstones.size() - Host::maxReplyTombstones;
  for (std::size_t i = 0; i < excess; ++i) st.replyTombstones.erase(byExpiry[i].second);
}

void HostActor::endSession(State& st, std::shared_ptr<HostSession> session) {
  if (!isRegistered(st, session)) return;
  session->lifecycle = HostSession::Lifecycle::ended;
  if (auto operation = session->activeOperation) {
    cancelTask(operation->cancellation);
    operation->context.replySealer->clear();
    operation->waiters->settle(refused());
    session->activeOperation = nullptr;
  }
  session->receiveKey.reset();
  session->sendKey.reset();
  st.sessions.erase(session->id);
  if (st.configuration.sessionLifecycleObserver) {
    st.configuration.sessionLifecycleObserver(VantrelLocalAuthorizationSessionLifecycleEvent::ended(session->id));
  }
}

asio::awaitable<AttemptOutcome> HostActor::withAuthorization(std::shared_ptr<Host> host,
                                                             VantrelAuthorizationAttempt attempt,
                                                             Host::AttemptWork perform) {
  State& st = state(*host);
  if (!st.admissionEnabled) co_return refused();

  const std::string digest = authorizationDigest(attempt.encoded);
  if (auto tombstone = st.replyTombstones.find(digest); tombstone != st.replyTombstones.end()) {
    if (st.clock().now() < tombstone->second.expiresAt) co_return tombstone->second.reply;
    st.replyTombstones.erase(tombstone);
  }

  auto probe = probeAttempt(attempt);
  if (!probe) co_return refused();
  auto found = st.sessions.find(probe->sessionId);
  if (found == st.sessions.end() || found->second->lifecycle == HostSession::Lifecycle::ended) co_return refused();
  std::shared_ptr<HostSession> session = found->second;

  const auto now = st.clock().now();
  if (now - session->lastActivityAt >= Host::sessionIdleLimit || now - session->createdAt >= Host::sessionAgeLimit) {
    endSession(st, session);
    co_return refused();
  }

  const bool isEnd = probe->operation == VantrelAuthorizationOperation::end;
  if (auto running = session->activeOperation) {
    if (running->digest == digest) {
      // The same attempt is already running: wait for its outcome.
      if (running->waiterCount >= Host::maxWaitersPerOperation) co_return refused();
      ++running->waiterCount;
      auto waiters = running->waiters;
      co_return co_await awaitSettled(waiters);
    }
    if (session->lifecycle == HostSession::Lifecycle::ending || !isEnd) co_return refused();
  } else if (session->lifecycle == HostSession::Lifecycle::ending) {
    co_return refused();
  }

  if (session->nextReceiveSequence == std::numeric_limits<std::uint64_t>::max()) co_return refused();
  if (!session->receiveKey || !session->sendKey) co_return refused();

  AuthorizationSessionBinding binding{host->hostId(), session->controllerId, session->id, session->epoch};
  auto opened = openAttempt(attempt, binding, session->nextReceiveSequence, *session->receiveKey);
  if (!opened) co_return refused();
  VantrelAuthorizedContext context =
      VantrelAuthorizedContext::make(*opened, std::make_shared<VantrelAuthorizationReplySealer>(session->sendKey));

  // Accepted: the sequence is consumed whatever happens next.
  session->lastActivityAt = st.clock().now();
  session->nextReceiveSequence += 1;

  const VantrelAuthorizationOperation operationKind = opened->envelope.operation;
  if (operationKind == VantrelAuthorizationOperation::command &&
      session->intent != VantrelLocalAuthorizationIntent::fullControl) {
    context.replySealer->clear();
    co_return refused();
  }

  if (operationKind != VantrelAuthorizationOperation::end) {
    if (session->lifecycle != HostSession::Lifecycle::active || session->activeOperation) {
      context.replySealer->clear();
      co_return refused();
    }
    auto operation = newOperation(st, digest, context, true);
    session->activeOperation = operation;
    spawnOperation(operation, runOperation(std::move(perform), context, operation->task));

    AttemptOutcome outcome = co_await awaitSettled(operation->task);
    operation->context.replySealer->clear();
    // Decided afresh: the session may have ended or changed meanwhile.
    const bool current = isRegistered(st, session) && runsDigest(*session, digest);
    if (outcome.ok() && current && session->lifecycle == HostSession::Lifecycle::active) {
      session->activeOperation = nullptr;
      storeTombstone(st, digest, outcome.value());
      operation->waiters->settle(outcome);
      co_return outcome;
    }
    if (current) endSession(st, session);
    co_return refused();
  }

  session->lifecycle = HostSession::Lifecycle::ending;
  std::shared_ptr<SettleOnce<AttemptOutcome>> previousTask;
  if (auto previous = session->activeOperation) {
    cancelTask(previous->cancellation);
    previous->context.replySealer->clear();
    previous->waiters->settle(refused());
    previousTask = previous->task;
  }
  auto operation = newOperation(st, digest, context, false);
  session->activeOperation = operation;
  spawnOperation(operation,
                 runEnd(std::move(perform), context, previousTask, st.configuration.lifecycleSleeper, operation->task));

  AttemptOutcome outcome = co_await awaitSettled(operation->task);
  operation->context.replySealer->clear();
  if (outcome.ok()) {
    storeTombstone(st, digest, outcome.value());
    auto taken = session->activeOperation;
    session->activeOperation = nullptr;
    endSession(st, session);
    (taken ? taken : operation)->waiters->settle(outcome);
    co_return outcome;
  }
  endSession(st, session);
  co_return refused();
}

}  // namespace vantrel
