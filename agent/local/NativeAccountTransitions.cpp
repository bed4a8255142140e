#include "agent/local/NativeAccountTransitions.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <utility>

#include "core/identity/UUID.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using Record = PersistedNativeAccountSessionTransition;
using Phase = Record::Phase;

Unexpected<NativeAccountTransitionFailure> refused() {
  return Unexpected{NativeAccountTransitionFailure(VantrelLocalAuthorizationError::authorizationFailed)};
}

template <class E>
Unexpected<NativeAccountTransitionFailure> failed(const E& error) {
  return Unexpected{NativeAccountTransitionFailure(error)};
}

// Both previous credentials, or neither: a record with only one of them
// could not restore the account it names.
bool previousCredentialsConsistent(const Record& record) {
  return record.previousOwnerId.has_value() == record.previousAccessToken.has_value();
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

asio::awaitable<void> applyAdmission(std::weak_ptr<NativeAccountTransitions> weak,
                                     std::function<std::optional<LocalAuthorizationHostAccess>()> currentHost,
                                     std::uint64_t generation) {
  auto self = weak.lock();
  // A newer change has its own update on the way.
  if (!self || self->controllerAdmissionGeneration() != generation) co_return;
  auto host = currentHost();
  if (!host || !host->setAdmission) co_return;
  co_await host->setAdmission(self->isControllerAdmissionOpen(), generation);
}

asio::awaitable<void> setHostAdmission(std::shared_ptr<VantrelLocalAuthorizationHost> host, bool enabled,
                                       std::uint64_t generation) {
  co_await host->setAdmission(enabled, generation);
}

asio::awaitable<Status<VantrelLocalAuthorizationHostError>> resetHost(
    std::shared_ptr<VantrelLocalAuthorizationHost> host) {
  co_return co_await host->resetAll();
}

}  // namespace

// ---- failures ----

NativeAccountTransitionFailure::NativeAccountTransitionFailure(const NativeAccountTransitionError& e)
    : cause_(std::visit([](const auto& inner) -> Cause { return inner; }, e)) {}

NativeAccountTransitionFailure::NativeAccountTransitionFailure(const VantrelLocalAuthorizationHostError& e)
    : cause_(std::visit([](const auto& inner) -> Cause { return inner; }, e.cause())) {}

std::string NativeAccountTransitionFailure::description() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, VantrelLocalAuthorizationError>) {
          return std::string(errorDescription(e));
        } else if constexpr (std::is_same_v<E, ControllerApprovalActionError>) {
          return std::string(vantrel::description(e));
        } else if constexpr (std::is_same_v<E, NativeAccountCurrencyCheckFailure>) {
          return "The account sign-in is no longer current.";
        } else {
          return e.description();
        }
      },
      cause_);
}

LocalAuthorizationHostAccess localAuthorizationHostAccess(std::shared_ptr<VantrelLocalAuthorizationHost> host) {
  LocalAuthorizationHostAccess access;
  access.identity = host.get();
  access.setAdmission = [host](bool enabled, std::uint64_t generation) {
    return setHostAdmission(host, enabled, generation);
  };
  access.resetAll = [host] { return resetHost(host); };
  return access;
}

// ---- the transitions ----

// Marks an operation as running for as long as it lives.
class NativeAccountTransitions::OperationScope {
 public:
  explicit OperationScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~OperationScope() { flag_ = false; }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  bool& flag_;
};

NativeAccountTransitions::NativeAccountTransitions(NativeAccountTransitionHooks hooks)
    : hooks_(std::move(hooks)), storage_(*hooks_.tokenStore, hooks_.clock ? *hooks_.clock : SystemClock::shared()) {}

bool NativeAccountTransitions::isControllerAdmissionOpen() const {
  return leases_.empty() && !transition_ && !unreadable_ && !recoveryPending_;
}

void NativeAccountTransitions::step(std::string_view name) const {
  if (hooks_.afterDurableStep) hooks_.afterDurableStep(name);
}

void NativeAccountTransitions::setNativeAccountRecoveryStatusMessage(std::string message) {
  statusMessage_ = message;
  if (hooks_.showStatusMessage) hooks_.showStatusMessage(message);
}

void NativeAccountTransitions::clearNativeAccountRecoveryStatusMessage() {
  if (!statusMessage_) return;
  std::string shown = std::move(*statusMessage_);
  statusMessage_.reset();
  if (hooks_.withdrawStatusMessage) hooks_.withdrawStatusMessage(shown);
}

// ---- admission ----

void NativeAccountTransitions::syncAdmission(std::uint64_t generation) {
  if (!hooks_.executor || !hooks_.localAuthorizationHost) return;
  asio::co_spawn(hooks_.executor, applyAdmission(weak_from_this(), hooks_.localAuthorizationHost, generation),
                 asio::detached);
}

std::uint64_t NativeAccountTransitions::takeLease(const std::string& lease) {
  leases_.insert(lease);
  return ++generation_;
}

std::string NativeAccountTransitions::acquireControllerAdmissionLease() {
  std::string lease = randomUUIDString();
  syncAdmission(takeLease(lease));
  return lease;
}

void NativeAccountTransitions::releaseControllerAdmissionLease(const std::string& lease) {
  if (leases_.erase(lease) == 0) return;
  syncAdmission(++generation_);
}

std::string NativeAccountTransitions::transitionLease(const std::string& key) {
  if (auto found = transitionLeases_.find(key); found != transitionLeases_.end()) return found->second;
  std::string lease = acquireControllerAdmissionLease();
  transitionLeases_.emplace(key, lease);
  return lease;
}

void NativeAccountTransitions::giveBackTransitionLease(const std::string& key) {
  auto found = transitionLeases_.find(key);
  if (found == transitionLeases_.end()) return;
  std::string lease = std::move(found->second);
  transitionLeases_.erase(found);
  releaseControllerAdmissionLease(lease);
}

// ---- recovery ----

asio::awaitable<void> NativeAccountTransitions::recoverNativeAccountTransition() {
  if (!recoveryPending_) co_return;
  // Loading does not suspend, so concurrent callers apply it exactly once.
  auto loaded = storage_.load();
  recoveryPending_ = false;
  ++generation_;
  if (loaded) {
    transition_ = *loaded;
    if (transition_) {
      setNativeAccountRecoveryStatusMessage(std::string(kNativeAccountRecoveryInterruptedMessage));
    } else {
      clearNativeAccountRecoveryStatusMessage();
    }
  } else {
    unreadable_ = true;
    setNativeAccountRecoveryStatusMessage(std::string(kNativeAccountRecoveryUnreadableMessage));
  }
  syncAdmission(generation_);
}

// ---- common steps ----

NativeAccountTransitionStatus NativeAccountTransitions::requireReadable() const {
  if (unreadable_) return refused();
  return {};
}

NativeAccountTransitionStatus NativeAccountTransitions::saveAnnounced(const Record& record) {
  if (auto saved = storage_.save(record); !saved) {
    setNativeAccountRecoveryStatusMessage(std::string(kNativeAccountUnsecuredMessage));
    return failed(saved.error());
  }
  if (!statusMessage_) setNativeAccountRecoveryStatusMessage(std::string(kNativeAccountUpdatingMessage));
  return {};
}

// The last durable steps of a commit or sign-out: the owner approvals follow
// the account now stored, the record is marked reconciled, then removed.
NativeAccountTransitionStatus NativeAccountTransitions::finishTransition(const Record& record,
                                                                         const std::optional<std::string>& owner,
                                                                         const std::string& lease) {
  if (auto reconciled = storage_.reconcileAccountOwnerApprovals(owner); !reconciled) {
    return failed(reconciled.error());
  }
  step(nativeAccountStep::kApprovalsReconciled);

  Record reconciled = record;
  reconciled.phase = Phase::authorizationReconciled;
  transition_ = reconciled;
  if (auto saved = saveAnnounced(reconciled); !saved) return saved;
  step(nativeAccountStep::kReconciled);
  if (auto removed = deleteStoredRecord(); !removed) return removed;
  step(nativeAccountStep::kFinished);

  transition_.reset();
  clearNativeAccountRecoveryStatusMessage();
  giveBackTransitionLease(lease);
  return NativeAccountTransitionStatus{};
}

NativeAccountTransitionStatus NativeAccountTransitions::deleteStoredRecord() {
  if (auto removed = storage_.deleteRecord(); !removed) return failed(removed.error());
  return {};
}

NativeAccountTransitionOutcome<Record> NativeAccountTransitions::beginPreparingTransition() {
  Record record;
  record.version = 1;
  record.id = randomUUIDString();
  record.phase = Phase::preparing;
  transitionLease(record.id);
  transition_ = record;
  if (auto saved = saveAnnounced(record); !saved) return Unexpected{saved.error()};
  step(nativeAccountStep::kPreparing);
  return record;
}

NativeAccountTransitionOutcome<Record> NativeAccountTransitions::moveToPrepared(const Record& record) {
  auto moved = record.phase == Phase::preparing ? storage_.advanceFromPreparing(record)
                                                : storage_.refreshPreviousCredentials(record);
  if (!moved) return failed(moved.error());
  if (*moved != record) step(nativeAccountStep::kPrepared);
  transition_ = *moved;
  if (!previousCredentialsConsistent(*moved)) return refused();
  return std::move(moved).value();
}

// ---- the four operations ----

asio::awaitable<NativeAccountTransitionOutcome<NativeAccountTransitions::Handle>>
NativeAccountTransitions::prepareCredentialTransition() {
  co_await recoverNativeAccountTransition();
  if (operationInProgress_) co_return refused();
  OperationScope scope(operationInProgress_);
  if (auto readable = requireReadable(); !readable) co_return Unexpected{readable.error()};

  NativeAccountTransitionOutcome<Record> prepared = refused();
  if (transition_) {
    Record leftover = *transition_;
    transitionLease(leftover.id);
    prepared = moveToPrepared(leftover);
  } else {
    auto begun = beginPreparingTransition();
    if (!begun) co_return Unexpected{begun.error()};
    prepared = moveToPrepared(*begun);
  }
  if (!prepared) co_return Unexpected{prepared.error()};
  co_return Handle{prepared->id};
}

asio::awaitable<NativeAccountTransitionStatus> NativeAccountTransitions::rollbackCredentialTransition(Handle handle) {
  co_await recoverNativeAccountTransition();
  if (operationInProgress_) co_return refused();
  OperationScope scope(operationInProgress_);

  // Only a prepared record knows the account to restore; a "preparing" one
  // has not captured it yet, a later one has started to replace it.
  if (!transition_ || transition_->id != handle.id || transition_->phase != Phase::prepared ||
      !previousCredentialsConsistent(*transition_)) {
    co_return refused();
  }
  const Record record = *transition_;
  if (auto discarded = storage_.discard(record); !discarded) co_return failed(discarded.error());
  step(nativeAccountStep::kDiscarded);

  transition_.reset();
  clearNativeAccountRecoveryStatusMessage();
  giveBackTransitionLease(record.id);
  co_return NativeAccountTransitionStatus{};
}

asio::awaitable<NativeAccountTransitionStatus> NativeAccountTransitions::commitCredentialTransition(
    std::string accessToken, std::string ownerId, std::optional<Handle> handle, CurrencyCheck currencyCheck) {
  co_await recoverNativeAccountTransition();
  if (operationInProgress_) co_return refused();
  OperationScope scope(operationInProgress_);
  if (auto readable = requireReadable(); !readable) co_return Unexpected{readable.error()};

  const std::string token(trimmedWhitespaceAndNewlines(accessToken));
  const std::string owner(trimmedWhitespaceAndNewlines(ownerId));
  if (token.empty() || owner.empty()) co_return refused();
  auto stillCurrent = [&currencyCheck] { return !currencyCheck || currencyCheck(); };

  Record chosen;
  if (handle) {
    if (!transition_ || transition_->id != handle->id || transition_->phase == Phase::preparing ||
        (transition_->incomingOwnerId && *transition_->incomingOwnerId != owner)) {
      co_return refused();
    }
    chosen = *transition_;
  } else if (transition_) {
    if (transition_->incomingOwnerId && *transition_->incomingOwnerId != owner) co_return refused();
    auto moved = moveToPrepared(*transition_);
    if (!moved) co_return Unexpected{moved.error()};
    chosen = std::move(moved).value();
  } else {
    auto begun = beginPreparingTransition();
    if (!begun) co_return Unexpected{begun.error()};
    auto moved = moveToPrepared(*begun);
    if (!moved) co_return Unexpected{moved.error()};
    chosen = std::move(moved).value();
  }
  transitionLease(chosen.id);

  const bool ownerChanges = !(chosen.previousOwnerId && *chosen.previousOwnerId == owner);
  if (!stillCurrent()) co_return failed(NativeAccountCurrencyCheckFailure{});

  Record committing;
  committing.version = 1;
  committing.id = chosen.id;
  committing.phase = Phase::committing;
  committing.previousOwnerId = nonEmpty(chosen.previousOwnerId);
  committing.previousAccessToken = nonEmpty(chosen.previousAccessToken);
  committing.incomingOwnerId = owner;
  committing.incomingAccessToken = token;
  transition_ = committing;
  if (auto saved = saveAnnounced(committing); !saved) co_return saved;
  step(nativeAccountStep::kCommitting);

  if (ownerChanges) {
    std::set<std::string> previousOwners;
    if (committing.previousOwnerId) previousOwners.insert(*committing.previousOwnerId);
    auto reset =
        co_await resetAccountLocalAuthorization(std::move(previousOwners), std::string(kNativeAccountReplacedReason));
    if (!reset) co_return reset;
    if (!stillCurrent()) co_return failed(NativeAccountCurrencyCheckFailure{});
  }

  if (auto stored = storage_.storeIncomingCredentials(owner, token); !stored) co_return failed(stored.error());
  step(nativeAccountStep::kCredentialsStored);
  co_return finishTransition(committing, owner, chosen.id);
}

asio::awaitable<NativeAccountTransitionStatus> NativeAccountTransitions::signOutNativeAccount(
    std::function<void()> hook) {
  co_await recoverNativeAccountTransition();
  if (operationInProgress_) co_return refused();
  OperationScope scope(operationInProgress_);

  auto sessionsActive = [this] { return hooks_.hasActiveSessions && hooks_.hasActiveSessions(); };
  if (sessionsActive()) co_return failed(ControllerApprovalActionError::sessionActive);
  const std::string key = transition_ ? transition_->id : randomUUIDString();
  transitionLease(key);
  if (sessionsActive()) {
    // Nothing was pending before: admission may open again as it was.
    if (!transition_ && !unreadable_) giveBackTransitionLease(key);
    co_return failed(ControllerApprovalActionError::sessionActive);
  }

  std::set<std::string> ownerIds;
  if (transition_) {
    if (transition_->previousOwnerId) ownerIds.insert(*transition_->previousOwnerId);
    if (transition_->incomingOwnerId) ownerIds.insert(*transition_->incomingOwnerId);
  }
  auto signedIn = storage_.normalizedValue(VantrelTokenKey::accountOwnerId);
  if (!signedIn) co_return failed(signedIn.error());
  if (*signedIn) ownerIds.insert(**signedIn);

  Record signingOut;
  signingOut.version = 1;
  signingOut.id = key;
  signingOut.phase = Phase::committing;
  if (!ownerIds.empty()) signingOut.previousOwnerId = *ownerIds.begin();  // the smallest
  transition_ = signingOut;
  if (auto saved = saveAnnounced(signingOut); !saved) co_return saved;
  step(nativeAccountStep::kCommitting);
  // The new record replaces one that could not be read.
  unreadable_ = false;

  if (auto cleared = storage_.clearForSignOut(); !cleared) co_return failed(cleared.error());
  step(nativeAccountStep::kCredentialsCleared);
  if (hook) hook();
  if (hooks_.endAllSessions) (void)co_await hooks_.endAllSessions(std::string(kNativeAccountLogoutReason));
  auto reset = co_await resetAccountLocalAuthorization(ownerIds, std::string(kNativeAccountLogoutReason));
  if (!reset) co_return reset;
  co_return finishTransition(signingOut, std::nullopt, key);
}

asio::awaitable<NativeAccountTransitionStatus> NativeAccountTransitions::resetAccountLocalAuthorization(
    std::set<std::string> ownerIds, std::string reason) {
  if (hooks_.terminateLocalAuthorizationV2Sessions) (void)co_await hooks_.terminateLocalAuthorizationV2Sessions(reason);
  if (auto removed = storage_.removeAccountOwnerApprovals(ownerIds); !removed) co_return failed(removed.error());
  step(nativeAccountStep::kApprovalsRemoved);
  // Sessions may have opened while the ledger was written.
  if (hooks_.terminateLocalAuthorizationV2Sessions) (void)co_await hooks_.terminateLocalAuthorizationV2Sessions(reason);

  auto currentHost = [this] { return hooks_.localAuthorizationHost ? hooks_.localAuthorizationHost() : std::nullopt; };
  const std::optional<LocalAuthorizationHostAccess> host = currentHost();
  if (host) {
    auto reset = co_await host->resetAll();
    if (!reset) co_return failed(reset.error());
  } else if (auto reset = VantrelLocalAuthorizationHost::resetPersistedState(*hooks_.tokenStore); !reset) {
    co_return failed(reset.error());
  }
  step(nativeAccountStep::kLocalAuthorizationReset);
  // A host created meanwhile started from the state before the reset.
  if (auto later = currentHost(); later && (!host || later->identity != host->identity)) {
    auto reset = co_await later->resetAll();
    if (!reset) co_return failed(reset.error());
  }
  if (hooks_.onControllerApprovalsChange) hooks_.onControllerApprovalsChange();
  co_return NativeAccountTransitionStatus{};
}

// ---- HostAccount's closures ----

namespace {

using Transitions = NativeAccountTransitions;

HostAccountError hostAccountError(const NativeAccountTransitionFailure& failure) {
  if (auto store = failure.as<TokenStoreError>()) return HostAccountError(*store);
  auto approval = failure.as<ControllerApprovalActionError>();
  return HostAccountError(CredentialTransitionFailure{
      failure.description(), approval && *approval == ControllerApprovalActionError::sessionActive});
}

asio::awaitable<HostAccountResult<NativeAccountSessionTransitionHandle>> prepareThrough(
    std::shared_ptr<Transitions> transitions) {
  auto prepared = co_await transitions->prepareCredentialTransition();
  if (!prepared) co_return Unexpected{hostAccountError(prepared.error())};
  co_return std::move(prepared).value();
}

asio::awaitable<HostAccountStatus> rollbackThrough(std::shared_ptr<Transitions> transitions,
                                                   NativeAccountSessionTransitionHandle handle) {
  auto rolledBack = co_await transitions->rollbackCredentialTransition(std::move(handle));
  if (!rolledBack) co_return Unexpected{hostAccountError(rolledBack.error())};
  co_return std::monostate{};
}

asio::awaitable<HostAccountStatus> commitThrough(std::shared_ptr<Transitions> transitions, std::string accessToken,
                                                 std::string ownerId,
                                                 std::optional<NativeAccountSessionTransitionHandle> handle,
                                                 NativeAccountSessionTransitions::Check check) {
  // The check's own error goes back to the caller unchanged.
  auto checkFailure = std::make_shared<std::optional<HostAccountError>>();
  Transitions::CurrencyCheck currencyCheck = [check = std::move(check), checkFailure] {
    if (!check) return true;
    auto passed = check();
    if (passed) return true;
    checkFailure->emplace(passed.error());
    return false;
  };
  auto committed = co_await transitions->commitCredentialTransition(std::move(accessToken), std::move(ownerId),
                                                                    std::move(handle), std::move(currencyCheck));
  if (!committed) {
    if (committed.error().as<NativeAccountCurrencyCheckFailure>() && *checkFailure) {
      co_return Unexpected{**checkFailure};
    }
    co_return Unexpected{hostAccountError(committed.error())};
  }
  co_return std::monostate{};
}

asio::awaitable<HostAccountStatus> signOutThrough(std::shared_ptr<Transitions> transitions,
                                                  NativeAccountSessionTransitions::Completion completion) {
  auto signedOut = co_await transitions->signOutNativeAccount(std::move(completion));
  if (!signedOut) co_return Unexpected{hostAccountError(signedOut.error())};
  co_return std::monostate{};
}

}  // namespace

NativeAccountSessionTransitions makeNativeAccountSessionTransitions(std::shared_ptr<NativeAccountTransitions> owner) {
  NativeAccountSessionTransitions closures;
  closures.prepareCredentialTransition = [owner] { return prepareThrough(owner); };
  closures.rollbackCredentialTransition = [owner](NativeAccountSessionTransitionHandle handle) {
    return rollbackThrough(owner, std::move(handle));
  };
  closures.commit = [owner](std::string accessToken, std::string ownerId,
                            std::optional<NativeAccountSessionTransitionHandle> handle,
                            NativeAccountSessionTransitions::Check check) {
    return commitThrough(owner, std::move(accessToken), std::move(ownerId), std::move(handle), std::move(check));
  };
  closures.signOut = [owner](NativeAccountSessionTransitions::Completion completion) {
    return signOutThrough(owner, std::move(completion));
  };
  return closures;
}

}  // namespace vantrel
