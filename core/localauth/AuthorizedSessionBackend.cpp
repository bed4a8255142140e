#include "core/localauth/AuthorizedSessionBackend.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <limits>

#include "core/concurrency/NewStrand.h"
#include "core/concurrency/Tasks.h"

namespace vantrel {

namespace {

using E = VantrelLocalAuthorizationError;
using Lifecycle = VantrelAuthorizedSessionBackend::Lifecycle;

template <class R>
asio::awaitable<std::optional<R>> optionally(asio::awaitable<R> work) {
  co_return co_await std::move(work);
}

// Runs `work` on the actor's strand and resumes the caller on its own
// executor. (co_spawn hands results through a default-constructed value,
// which Result has not, hence the optional.)
template <class R>
asio::awaitable<R> onActor(asio::strand<asio::any_io_executor> strand, asio::awaitable<R> work) {
  std::optional<R> out = co_await asio::co_spawn(strand, optionally(std::move(work)), asio::use_awaitable);
  co_return std::move(*out);
}

bool isUncertain(const VantrelAuthorizedSessionError& error) { return error.is(E::resultUncertain); }

}  // namespace

struct VantrelAuthorizedSessionBackend::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {
    timer.expires_at(asio::steady_timer::time_point::max());
  }
  asio::steady_timer timer;
  bool grant = false;
};

struct VantrelAuthorizedSessionBackend::EndWaiter {
  explicit EndWaiter(const asio::any_io_executor& executor) : timer(executor) {
    timer.expires_at(asio::steady_timer::time_point::max());
  }
  asio::steady_timer timer;
  std::optional<AuthorizedSessionResult<Bytes>> outcome;
};

std::shared_ptr<VantrelAuthorizedSessionBackend> VantrelAuthorizedSessionBackend::make(
    asio::any_io_executor executor, AuthorizedSessionBackendConfiguration configuration) {
  return std::shared_ptr<VantrelAuthorizedSessionBackend>(
      new VantrelAuthorizedSessionBackend(std::move(executor), std::move(configuration)));
}

VantrelAuthorizedSessionBackend::VantrelAuthorizedSessionBackend(asio::any_io_executor executor,
                                                                 AuthorizedSessionBackendConfiguration c)
    : strand_(newStrand(std::move(executor))),
      binding_{std::move(c.hostId), std::move(c.controllerId), std::move(c.sessionId), c.epoch},
      authorizationURL_(std::move(c.authorizationURL)),
      transport_(std::move(c.transport)),
      clock_(c.clock ? c.clock : &SystemClock::shared()),
      lifecycleSleeper_(std::move(c.lifecycleSleeper)),
      createdAt_(clock_->now()),
      sendKey_(c.sendKey),
      receiveKey_(c.receiveKey),
      lastActivityAt_(createdAt_) {}

VantrelAuthorizedSessionBackend::~VantrelAuthorizedSessionBackend() = default;

// ---- the cleanup task ----

void VantrelAuthorizedSessionBackend::startCleanupTask() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    if (self->cleanupTask_ || !self->lifecycleSleeper_ || self->lifecycle_ == Lifecycle::ended) return;
    self->cleanupTask_ = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(self->strand_, cleanupLoop(self, self->lifecycleSleeper_, self->cleanupTask_),
                   asio::bind_cancellation_slot(self->cleanupTask_->slot(), asio::detached));
  });
}

asio::awaitable<void> VantrelAuthorizedSessionBackend::cleanupLoop(
    std::weak_ptr<VantrelAuthorizedSessionBackend> backend, std::shared_ptr<Sleeper> sleeper,
    std::shared_ptr<asio::cancellation_signal>) {
  for (;;) {
    try {
      co_await sleepFor(*sleeper, cleanupInterval);
    } catch (const std::exception&) {
      co_return;  // cancelled, or the sleeper failed
    }
    auto self = backend.lock();
    if (!self) co_return;
    self->sweepExpired();
    // A pass that ended the session ends the task too.
    if (self->lifecycle_ == Lifecycle::ended) co_return;
  }
}

void VantrelAuthorizedSessionBackend::sweepExpired() {
  if (lifecycle_ == Lifecycle::ended) return;
  const Pending& operation = currentOperation_   ? currentOperation_
                             : uncertainCommand_ ? uncertainCommand_
                                                 : pendingEnd_;
  if (pastIdleOrAge() || (operation && operation->expiresAt <= clock_->now())) terminate();
}

bool VantrelAuthorizedSessionBackend::pastIdleOrAge() const {
  const Clock::Instant now = clock_->now();
  return now - createdAt_ >= ageLimit || now - lastActivityAt_ >= idleLimit;
}

bool VantrelAuthorizedSessionBackend::expired(const Pending& operation) const {
  return clock_->now() >= operation->expiresAt;
}

// ---- ending the session locally ----

void VantrelAuthorizedSessionBackend::terminate() {
  lifecycle_ = Lifecycle::ended;
  sendKey_.reset();
  receiveKey_.reset();
  uncertainCommand_.reset();
  currentOperation_.reset();
  pendingEnd_.reset();
  endInFlight_ = false;
  if (cleanupTask_) {
    cleanupTask_->emit(asio::cancellation_type::terminal);
    cleanupTask_.reset();
  }
  resumeOperationWaiters(false);
  auto waiters = std::move(endWaiters_);
  endWaiters_.clear();
  for (auto& waiter : waiters) {
    waiter->outcome.emplace(Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)});
    waiter->timer.cancel();
  }
}

// ---- the command slot ----

void VantrelAuthorizedSessionBackend::resumeOperationWaiters(bool grant) {
  auto waiters = std::move(operationWaiters_);
  operationWaiters_.clear();
  for (auto& waiter : waiters) {
    waiter->grant = grant;
    waiter->timer.cancel();
  }
}

asio::awaitable<AuthorizedSessionResult<std::monostate>> VantrelAuthorizedSessionBackend::waitForCommandSlot() {
  for (;;) {
    if (pastIdleOrAge()) {
      terminate();
      co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
    }
    if (lifecycle_ != Lifecycle::commandInFlight) co_return std::monostate{};
    if (operationWaiters_.size() >= maximumWaiters)
      co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
    auto waiter = std::make_shared<Waiter>(strand_);
    operationWaiters_.push_back(waiter);
    std::error_code ignored;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!waiter->grant) co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
  }
}

// ---- sealing and posting ----

AuthorizedSessionResult<VantrelAuthorizationAttempt> VantrelAuthorizedSessionBackend::sealAttempt(
    const Bytes& body, VantrelAuthorizationOperation operation) {
  if (!sendKey_ || nextSequence_ == std::numeric_limits<std::uint64_t>::max())
    return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
  // A number is spent as soon as it is taken, even if sealing fails.
  const std::uint64_t sequence = nextSequence_++;
  auto attempt = vantrel::sealAttempt(binding_, operation, sequence, body, *sendKey_);
  if (!attempt) return Unexpected{VantrelAuthorizedSessionError(attempt.error())};
  return std::move(*attempt);
}

asio::awaitable<AuthorizedSessionResult<Bytes>> VantrelAuthorizedSessionBackend::postAttempt(
    Pending operation, std::optional<int> attemptLimit) {
  const int limit = attemptLimit.value_or(maximumAttemptsPerCall);
  const auto uncertain = Unexpected{VantrelAuthorizedSessionError(E::resultUncertain)};
  for (int tries = 1;; ++tries) {
    if (lifecycle_ == Lifecycle::ended || expired(operation)) co_return uncertain;
    // The same bytes every time: never re-sealed.
    auto reply = co_await transport_->attempt(operation->attempt, authorizationURL_);
    if (reply) {
      if (lifecycle_ == Lifecycle::ended || expired(operation)) co_return uncertain;
      auto body = openReply(*reply, operation->attempt, binding_, operation->expectedReplyOperation, receiveKey_);
      if (body) co_return std::move(*body);
      // A reply that does not open counts as lost.
    } else if (const TransferError* transfer = reply.error().transferError()) {
      if (transfer->kind == TransferError::Kind::cancelled) co_return uncertain;
    } else if (!reply.error().is(E::resultUncertain)) {
      co_return Unexpected{VantrelAuthorizedSessionError(*reply.error().authorizationError())};
    }
    if (tries >= limit || lifecycle_ == Lifecycle::ended || expired(operation)) co_return uncertain;
  }
}

// ---- commands ----

asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>> VantrelAuthorizedSessionBackend::sendCommand(
    VantrelAuthorizedCommand command) {
  return onActor(strand_, sendCommandOnActor(shared_from_this(), std::move(command)));
}

asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>>
VantrelAuthorizedSessionBackend::resolveUncertainCommand() {
  return onActor(strand_, resolveOnActor(shared_from_this()));
}

asio::awaitable<AuthorizedSessionResult<Bytes>> VantrelAuthorizedSessionBackend::end(bool disambiguatesUncertainCommand,
                                                                                     int maximumAttempts) {
  return onActor(strand_, endOnActor(shared_from_this(), disambiguatesUncertainCommand, maximumAttempts));
}

VantrelAuthorizedSessionError VantrelAuthorizedSessionBackend::failCommand(const Pending& operation,
                                                                           VantrelAuthorizedSessionError error) {
  currentOperation_.reset();
  if (isUncertain(error) && lifecycle_ != Lifecycle::ended && !expired(operation)) {
    lifecycle_ = Lifecycle::commandUncertain;
    uncertainCommand_ = operation;
  } else if (lifecycle_ != Lifecycle::commandUncertain) {
    terminate();
  }
  resumeOperationWaiters(lifecycle_ != Lifecycle::ended);
  return error;
}

AuthorizedSessionResult<VantrelAuthorizedCommandResult> VantrelAuthorizedSessionBackend::settleCommand(
    const Pending& operation, AuthorizedSessionResult<Bytes> posted) {
  if (!posted) return Unexpected{failCommand(operation, posted.error())};
  if (lifecycle_ != Lifecycle::commandInFlight || expired(operation)) {
    terminate();
    return Unexpected{failCommand(operation, E::resultUncertain)};
  }
  auto result = json::decode<VantrelAuthorizedCommandResult>(stringFromBytes(*posted));
  if (!result) {
    lifecycle_ = Lifecycle::commandUncertain;
    currentOperation_.reset();
    uncertainCommand_ = operation;
    return Unexpected{failCommand(operation, E::resultUncertain)};
  }
  uncertainCommand_.reset();
  currentOperation_.reset();
  lifecycle_ = Lifecycle::active;
  lastActivityAt_ = clock_->now();
  resumeOperationWaiters(true);
  return std::move(*result);
}

asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>>
VantrelAuthorizedSessionBackend::sendCommandOnActor(Self, VantrelAuthorizedCommand command) {
  auto slot = co_await waitForCommandSlot();
  if (!slot) co_return Unexpected{slot.error()};
  if (lifecycle_ != Lifecycle::active)
    co_return Unexpected{VantrelAuthorizedSessionError(
        lifecycle_ == Lifecycle::commandUncertain ? E::resultUncertain : E::authorizationFailed)};
  auto body = json::encode(command);
  if (!body) co_return Unexpected{VantrelAuthorizedSessionError(body.error())};
  auto attempt = sealAttempt(bytesFromString(*body), VantrelAuthorizationOperation::command);
  if (!attempt) co_return Unexpected{attempt.error()};
  auto operation = std::make_shared<PendingOperation>(PendingOperation{
      std::move(*attempt), VantrelAuthorizationOperation::commandResult, clock_->now() + operationLifetime});
  currentOperation_ = operation;
  lifecycle_ = Lifecycle::commandInFlight;
  auto posted = co_await postAttempt(operation, std::nullopt);
  co_return settleCommand(operation, std::move(posted));
}

asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>>
VantrelAuthorizedSessionBackend::resolveOnActor(Self) {
  if (lifecycle_ != Lifecycle::commandUncertain || !uncertainCommand_)
    co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
  Pending operation = uncertainCommand_;
  if (expired(operation)) {
    terminate();
    co_return Unexpected{VantrelAuthorizedSessionError(E::resultUncertain)};
  }
  lifecycle_ = Lifecycle::commandInFlight;
  currentOperation_ = operation;
  auto posted = co_await postAttempt(operation, std::nullopt);
  co_return settleCommand(operation, std::move(posted));
}

asio::awaitable<AuthorizedSessionResult<std::monostate>> VantrelAuthorizedSessionBackend::resendUncertainCommand() {
  if (lifecycle_ != Lifecycle::commandUncertain || !uncertainCommand_ || expired(uncertainCommand_)) {
    terminate();
    co_return Unexpected{VantrelAuthorizedSessionError(E::resultUncertain)};
  }
  Pending operation = uncertainCommand_;
  lifecycle_ = Lifecycle::commandInFlight;
  currentOperation_ = operation;
  auto posted = co_await postAttempt(operation, std::nullopt);
  std::optional<VantrelAuthorizedSessionError> failure;
  if (!posted) {
    failure = posted.error();
  } else if (lifecycle_ != Lifecycle::commandInFlight || expired(operation)) {
    terminate();
    failure = E::resultUncertain;
  } else if (!json::decode<VantrelAuthorizedCommandResult>(stringFromBytes(*posted))) {
    failure = E::resultUncertain;
  }
  if (!failure) {
    // Proof that the command completed; its result is not wanted.
    uncertainCommand_.reset();
    currentOperation_.reset();
    lifecycle_ = Lifecycle::active;
    lastActivityAt_ = clock_->now();
    resumeOperationWaiters(true);
    co_return std::monostate{};
  }
  currentOperation_.reset();
  if (lifecycle_ != Lifecycle::ended) lifecycle_ = Lifecycle::commandUncertain;
  resumeOperationWaiters(lifecycle_ != Lifecycle::ended);
  if (failure->is(E::authorizationFailed)) co_return Unexpected{VantrelAuthorizedSessionError(E::resultUncertain)};
  co_return Unexpected{*failure};
}

// ---- ending ----

void VantrelAuthorizedSessionBackend::finishEnd(const AuthorizedSessionResult<Bytes>& outcome, bool terminateSession) {
  endInFlight_ = false;
  auto waiters = std::move(endWaiters_);
  endWaiters_.clear();
  if (terminateSession) terminate();
  for (auto& waiter : waiters) {
    waiter->outcome.emplace(outcome);
    waiter->timer.cancel();
  }
}

asio::awaitable<AuthorizedSessionResult<Bytes>> VantrelAuthorizedSessionBackend::endOnActor(Self, bool disambiguates,
                                                                                            int maximumAttempts) {
  auto slot = co_await waitForCommandSlot();
  if (!slot) co_return Unexpected{slot.error()};
  if (lifecycle_ == Lifecycle::ended) co_return Bytes{};
  if (lifecycle_ == Lifecycle::commandUncertain && disambiguates) {
    auto settled = co_await resendUncertainCommand();
    if (!settled) co_return Unexpected{settled.error()};
    // Another caller's command may have taken the slot meanwhile.
    if (lifecycle_ != Lifecycle::active) co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
  }
  if (lifecycle_ == Lifecycle::active || lifecycle_ == Lifecycle::commandUncertain) {
    auto attempt = sealAttempt(Bytes{}, VantrelAuthorizationOperation::end);
    if (!attempt) co_return Unexpected{attempt.error()};
    pendingEnd_ = std::make_shared<PendingOperation>(PendingOperation{
        std::move(*attempt), VantrelAuthorizationOperation::endResult, clock_->now() + operationLifetime});
    lifecycle_ = Lifecycle::ending;
  }
  if (lifecycle_ != Lifecycle::ending) co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
  if (endInFlight_) {
    if (endWaiters_.size() >= maximumWaiters)
      co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
    auto waiter = std::make_shared<EndWaiter>(strand_);
    endWaiters_.push_back(waiter);
    std::error_code ignored;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!waiter->outcome) co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
    co_return std::move(*waiter->outcome);
  }
  // Ending without an end on the wire re-posts the same sealed end.
  if (!pendingEnd_) co_return Unexpected{VantrelAuthorizedSessionError(E::authorizationFailed)};
  Pending operation = pendingEnd_;
  if (expired(operation)) {
    terminate();
    co_return Unexpected{VantrelAuthorizedSessionError(E::resultUncertain)};
  }
  endInFlight_ = true;
  auto posted = co_await postAttempt(operation, std::max(1, maximumAttempts));
  if (posted && lifecycle_ == Lifecycle::ending && !expired(operation)) {
    finishEnd(posted, true);
    co_return std::move(*posted);
  }
  const VantrelAuthorizedSessionError error =
      posted ? VantrelAuthorizedSessionError(E::resultUncertain) : posted.error();
  const bool keep = isUncertain(error) && !expired(operation) && lifecycle_ != Lifecycle::ended;
  const AuthorizedSessionResult<Bytes> outcome = Unexpected{error};
  finishEnd(outcome, !keep);
  co_return outcome;
}

// ---- the session record ----

namespace {
asio::awaitable<AuthorizedSessionResult<std::monostate>> discardBody(
    asio::awaitable<AuthorizedSessionResult<Bytes>> end) {
  auto body = co_await std::move(end);
  if (!body) co_return Unexpected{body.error()};
  co_return std::monostate{};
}
}  // namespace

asio::awaitable<AuthorizedSessionResult<std::monostate>> VantrelAuthorizedSession::end() const {
  return discardBody(backend->end(true, VantrelAuthorizedSessionBackend::maximumAttemptsPerCall));
}

asio::awaitable<AuthorizedSessionResult<std::monostate>> VantrelAuthorizedSession::endWithoutDisambiguation() const {
  return discardBody(backend->end(false, 1));
}

}  // namespace vantrel
