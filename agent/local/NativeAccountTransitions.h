#pragma once
// The host's side of an account change. Signing in, rolling back a prepared
// sign-in and signing out each run as a persisted transition: the record is
// written before and after every step that touches the stored account, and
// a controller-admission lease keeps local controllers out until the last
// step is done. A transition cut short (crash, failed write, abandoned
// sign-in) is found again at the next start and keeps admission shut until
// a later sign-in or sign-out finishes it.
//
// Admission is open only while no lease is held, no transition is pending,
// the stored record was readable and start-up recovery has run. Other parts
// (emergency stop, direct-access revocation) take leases too.
//
// Main executor only. Include only from async code (asio coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/account/NativeAccountTransitionStorage.h"
#include "agent/host/HostAccount.h"
#include "agent/local/OwnerApprovalActions.h"
#include "core/concurrency/Clock.h"
#include "core/localauth/HostAuthorization.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

// The account-authorization messages of the runtime status.
inline constexpr std::string_view kNativeAccountUpdatingMessage =
    "Account authorization is updating. Retry the confirmed sign-in if it does not finish.";
inline constexpr std::string_view kNativeAccountUnsecuredMessage =
    "Account authorization could not be secured. Controllers remain blocked until account recovery succeeds.";

// Reasons given to the sessions an account change ends.
inline constexpr std::string_view kNativeAccountReplacedReason = "native_account_replaced";
inline constexpr std::string_view kNativeAccountLogoutReason = "native_account_logout";

// The caller's currency check failed; the caller knows why.
struct NativeAccountCurrencyCheckFailure {
  friend bool operator==(const NativeAccountCurrencyCheckFailure&, const NativeAccountCurrencyCheckFailure&) = default;
};

// Why a transition operation failed: its own refusal (authorizationFailed),
// a store, ledger or local authorization error as it came, a session that
// blocks sign-out, or the caller's currency check.
class NativeAccountTransitionFailure {
 public:
  using Cause = std::variant<VantrelLocalAuthorizationError, TokenStoreError, VantrelControllerApprovalError,
                             ControllerApprovalActionError, NativeAccountCurrencyCheckFailure>;

  NativeAccountTransitionFailure() = default;
  NativeAccountTransitionFailure(VantrelLocalAuthorizationError e) : cause_(e) {}             // NOLINT
  NativeAccountTransitionFailure(TokenStoreError e) : cause_(std::move(e)) {}                 // NOLINT
  NativeAccountTransitionFailure(VantrelControllerApprovalError e) : cause_(std::move(e)) {}  // NOLINT
  NativeAccountTransitionFailure(ControllerApprovalActionError e) : cause_(e) {}              // NOLINT
  NativeAccountTransitionFailure(NativeAccountCurrencyCheckFailure e) : cause_(e) {}          // NOLINT
  NativeAccountTransitionFailure(const NativeAccountTransitionError& e);                      // NOLINT
  NativeAccountTransitionFailure(const VantrelLocalAuthorizationHostError& e);                // NOLINT

  const Cause& cause() const { return cause_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&cause_);
  }
  bool isAuthorizationFailed() const {
    auto e = as<VantrelLocalAuthorizationError>();
    return e && *e == VantrelLocalAuthorizationError::authorizationFailed;
  }
  std::string description() const;

 private:
  Cause cause_ = VantrelLocalAuthorizationError::authorizationFailed;
};

template <class T>
using NativeAccountTransitionOutcome = Result<T, NativeAccountTransitionFailure>;
using NativeAccountTransitionStatus = Status<NativeAccountTransitionFailure>;

// The local authorization host as an account change uses it. The same host
// always gives the same `identity`.
struct LocalAuthorizationHostAccess {
  const void* identity = nullptr;
  std::function<asio::awaitable<void>(bool enabled, std::uint64_t generation)> setAdmission;
  std::function<asio::awaitable<Status<VantrelLocalAuthorizationHostError>>()> resetAll;
};

// The access for a running host; holds it while an operation runs.
LocalAuthorizationHostAccess localAuthorizationHostAccess(std::shared_ptr<VantrelLocalAuthorizationHost> host);

// What the transitions need of the control plane. The store and clock must
// outlive the transitions; unset functions do nothing (or answer none).
struct NativeAccountTransitionHooks {
  TokenStore* tokenStore = nullptr;
  const Clock* clock = nullptr;
  // Admission updates for the local authorization host run here, detached.
  asio::any_io_executor executor;
  // The host running now; absent when none.
  std::function<std::optional<LocalAuthorizationHostAccess>()> localAuthorizationHost;
  // Ends every local authorization session with the reason, releasing what
  // each one holds down. Nothing without a host.
  std::function<asio::awaitable<std::vector<std::string>>(std::string reason)> terminateLocalAuthorizationV2Sessions;
  // Ends every session of the host; never fails.
  std::function<asio::awaitable<std::vector<std::string>>(std::string reason)> endAllSessions;
  // A local session is active, a local authorization session is open, or the
  // host is controlled from elsewhere.
  std::function<bool()> hasActiveSessions;
  std::function<void()> onControllerApprovalsChange;
  // Shows the text as the status's last error and publishes the status.
  std::function<void(const std::string& message)> showStatusMessage;
  // The text is no longer shown: clear the last error when it is that text.
  std::function<void(const std::string& message)> withdrawStatusMessage;
  // Tests only: called after each step that changed what is on disk.
  std::function<void(std::string_view step)> afterDurableStep;
};

// Names of the durable steps, as afterDurableStep receives them.
namespace nativeAccountStep {
inline constexpr std::string_view kPreparing = "preparing";
inline constexpr std::string_view kPrepared = "prepared";
inline constexpr std::string_view kCommitting = "committing";
inline constexpr std::string_view kApprovalsRemoved = "approvals-removed";
inline constexpr std::string_view kLocalAuthorizationReset = "local-authorization-reset";
inline constexpr std::string_view kCredentialsStored = "credentials-stored";
inline constexpr std::string_view kCredentialsCleared = "credentials-cleared";
inline constexpr std::string_view kApprovalsReconciled = "approvals-reconciled";
inline constexpr std::string_view kReconciled = "authorization-reconciled";
inline constexpr std::string_view kDiscarded = "discarded";
inline constexpr std::string_view kFinished = "finished";
}  // namespace nativeAccountStep

class NativeAccountTransitions : public std::enable_shared_from_this<NativeAccountTransitions> {
 public:
  using Record = PersistedNativeAccountSessionTransition;
  using Handle = NativeAccountSessionTransitionHandle;
  // Passes while the caller's sign-in is still the current one.
  using CurrencyCheck = std::function<bool()>;

  // Recovery is pending (admission shut) from here until
  // recoverNativeAccountTransition() has run. `hooks.tokenStore` must be set.
  // Make it with std::make_shared: admission updates hold it weakly.
  explicit NativeAccountTransitions(NativeAccountTransitionHooks hooks);
  NativeAccountTransitions(const NativeAccountTransitions&) = delete;
  NativeAccountTransitions& operator=(const NativeAccountTransitions&) = delete;

  // Loads the stored record once: a finished one is deleted, an unfinished
  // one stays pending, an unreadable one shuts admission until sign-out.
  // The plane calls it at start; every operation awaits it first. Later
  // calls return at once. Never fails.
  asio::awaitable<void> recoverNativeAccountTransition();

  // Captures the signed-in account as the one to restore and keeps admission
  // shut; a leftover transition is carried on under its own id.
  asio::awaitable<NativeAccountTransitionOutcome<Handle>> prepareCredentialTransition();
  // Writes the captured account back and ends the prepared transition.
  asio::awaitable<NativeAccountTransitionStatus> rollbackCredentialTransition(Handle handle);
  // Installs the account. An owner change first ends local authorization
  // sessions and forgets the old owner's approvals; `currencyCheck` runs
  // before the first write and again after that reset.
  asio::awaitable<NativeAccountTransitionStatus> commitCredentialTransition(std::string accessToken,
                                                                            std::string ownerId,
                                                                            std::optional<Handle> handle,
                                                                            CurrencyCheck currencyCheck);
  // Refused while any session is active. Clears the account, calls `hook`,
  // ends every session and forgets every owner's approvals. Also the one way
  // out of an unreadable record.
  asio::awaitable<NativeAccountTransitionStatus> signOutNativeAccount(std::function<void()> hook);

  // Shuts admission until the lease is given back.
  std::string acquireControllerAdmissionLease();
  void releaseControllerAdmissionLease(const std::string& lease);

  // Ends local authorization sessions and resets its account-bound state,
  // forgetting the given owners' approvals.
  asio::awaitable<NativeAccountTransitionStatus> resetAccountLocalAuthorization(std::set<std::string> ownerIds,
                                                                                std::string reason);

  bool isControllerAdmissionOpen() const;
  // Raised on every lease taken or given back and whenever recovery changes
  // the state; a controller request begun under an older value is stale.
  std::uint64_t controllerAdmissionGeneration() const { return generation_; }
  const std::optional<Record>& transition() const { return transition_; }
  bool isTransitionUnreadable() const { return unreadable_; }
  bool isRecoveryPending() const { return recoveryPending_; }
  bool isOperationInProgress() const { return operationInProgress_; }
  const std::optional<std::string>& recoveryStatusMessage() const { return statusMessage_; }

  void setNativeAccountRecoveryStatusMessage(std::string message);
  void clearNativeAccountRecoveryStatusMessage();

 private:
  class OperationScope;

  // Prepare and commit cannot start from a record that could not be read.
  NativeAccountTransitionStatus requireReadable() const;
  std::uint64_t takeLease(const std::string& lease);
  std::string transitionLease(const std::string& key);
  void giveBackTransitionLease(const std::string& key);
  void syncAdmission(std::uint64_t generation);
  NativeAccountTransitionOutcome<Record> beginPreparingTransition();
  NativeAccountTransitionOutcome<Record> moveToPrepared(const Record& record);
  NativeAccountTransitionStatus saveAnnounced(const Record& record);
  NativeAccountTransitionStatus deleteStoredRecord();
  NativeAccountTransitionStatus finishTransition(const Record& record, const std::optional<std::string>& owner,
                                                 const std::string& lease);
  void step(std::string_view name) const;

  NativeAccountTransitionHooks hooks_;
  NativeAccountTransitionStorage storage_;
  std::set<std::string> leases_;
  std::uint64_t generation_ = 0;
  std::optional<Record> transition_;
  bool unreadable_ = false;
  bool recoveryPending_ = true;
  std::map<std::string, std::string> transitionLeases_;
  bool operationInProgress_ = false;
  std::optional<std::string> statusMessage_;
};

// HostAccount's closures over the transitions, which they keep alive. Store
// errors and a failing check come back as they were; every other failure
// as a CredentialTransitionFailure with its description.
NativeAccountSessionTransitions makeNativeAccountSessionTransitions(std::shared_ptr<NativeAccountTransitions> owner);

}  // namespace vantrel
