#pragma once
// The host's account: signing this installation into an owner's account in
// the browser, replacing another account's session after the user confirms,
// activating a redeemed native session, and signing out.
//
// The stored account is the pair (authSessionToken, accountOwnerId). When the
// local control plane is wired in, it changes that pair itself in a persisted,
// recoverable transition; the four closures of NativeAccountSessionTransitions
// are its operations. Without them the pair is written here directly.
//
// Account operations interleave on the main actor at every network or
// transition wait. One wrapping 64-bit generation orders them: each operation
// that starts or ends a sign-in advances it, and a sign-in that finds it moved
// after a wait revokes the session it holds and fails with
// pendingAttemptUnavailable, so the latest operation always wins.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/host/AgentRuntimeStatus.h"
#include "core/api/APIClient.h"
#include "core/api/NativeAccountRecords.h"
#include "core/api/NativeAccountSignIn.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/model/Account.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

// A failure the local control plane reports for a credential transition,
// with its user-facing text.
struct CredentialTransitionFailure {
  std::string description;
  // Refused because a session is active (the owner must end it first).
  bool sessionActive = false;
  friend bool operator==(const CredentialTransitionFailure&, const CredentialTransitionFailure&) = default;
};

// Every failure of an account operation: the sign-in's own errors, the
// control-plane client's and the token store's passed on unchanged, a missing
// account token, or the local control plane's transition failure.
class HostAccountError {
 public:
  HostAccountError(VantrelNativeAccountLoginError error) : error_(std::move(error)) {}      // NOLINT
  HostAccountError(ControlPlaneError error) : error_(std::move(error)) {}                   // NOLINT
  HostAccountError(VantrelAPIError error) : error_(ControlPlaneError(std::move(error))) {}  // NOLINT
  HostAccountError(TokenStoreError error) : error_(std::move(error)) {}                     // NOLINT
  HostAccountError(AccountSignInError error) : error_(error) {}                             // NOLINT
  HostAccountError(CredentialTransitionFailure error) : error_(std::move(error)) {}         // NOLINT
  HostAccountError(const VantrelNativeAccountLoginFailure& failure);                        // NOLINT

  const VantrelNativeAccountLoginError* loginError() const {
    return std::get_if<VantrelNativeAccountLoginError>(&error_);
  }
  const ControlPlaneError* controlPlaneError() const { return std::get_if<ControlPlaneError>(&error_); }
  // The client's own error (HTTP status and the like), when it is one.
  const VantrelAPIError* apiError() const;
  const TokenStoreError* tokenStoreError() const { return std::get_if<TokenStoreError>(&error_); }
  const AccountSignInError* accountSignInError() const { return std::get_if<AccountSignInError>(&error_); }
  const CredentialTransitionFailure* transitionFailure() const {
    return std::get_if<CredentialTransitionFailure>(&error_);
  }

  // The sign-in error of this kind (serverError with this code when given).
  bool isLoginError(VantrelNativeAccountLoginError::Kind kind, std::string_view code = {}) const;

  std::string description() const;

 private:
  std::variant<VantrelNativeAccountLoginError, ControlPlaneError, TokenStoreError, AccountSignInError,
               CredentialTransitionFailure>
      error_;
};

template <class T>
using HostAccountResult = Result<T, HostAccountError>;
using HostAccountStatus = Result<std::monostate, HostAccountError>;

// Codes of VantrelNativeAccountLoginError::serverError these operations raise.
namespace hostAccountCode {
inline constexpr std::string_view kReplacementConfirmationPending = "replacement_confirmation_pending";
inline constexpr std::string_view kCurrentAccountUnavailable = "current_account_unavailable";
inline constexpr std::string_view kInvalidActivationResponse = "invalid_activation_response";
inline constexpr std::string_view kAccountOwnerUnavailable = "account_owner_unavailable";
inline constexpr std::string_view kLocalLogoutFailed = "local_logout_failed";
// From the control plane: this installation is held by another account.
inline constexpr std::string_view kReplacementConfirmationRequired = "replacement_confirmation_required";
}  // namespace hostAccountCode

// Revocation reasons.
inline constexpr std::string_view kNativeSessionRevokeCancelled = "cancelled";
inline constexpr std::string_view kNativeSessionRevokeLogout = "logout";

inline constexpr std::string_view kCurrentAccountFallbackLabel = "Current Vantrel account";
inline constexpr std::string_view kIncomingAccountFallbackLabel = "Incoming Vantrel account";
inline constexpr std::string_view kAnotherAccountOnThisMacLabel = "Another Vantrel account on this Mac";

// "Name (e-mail)" when both are given and differ ignoring case, else the
// e-mail, else the name, else the fallback; all trimmed.
std::string accountDisplayLabel(const std::optional<std::string>& name, const std::optional<std::string>& email,
                                std::string_view fallback);

// No account token, or HTTP 401: the account session is gone.
bool isAccountAuthenticationFailure(const HostAccountError& error);
// HTTP 400-499 except 408: asking again will not help.
bool isDefinitiveClientRejection(const HostAccountError& error);
// The control plane's error code "replacement_confirmation_required".
bool requiresAccountReplacementConfirmation(const HostAccountError& error);

// Starts, on the main actor and without waiting, a revocation with the reason
// "logout"; ignores its outcome. Does nothing without a non-empty token and a
// binding: an unbound token is never revoked on the server.
void revokeNativeSessionInBackground(const std::optional<std::string>& token,
                                     const std::optional<VantrelNativeAccountSessionBinding>& binding,
                                     const VantrelAPIClient& api, MainExecutor& main);

// Names a prepared credential transition; only handed back.
struct NativeAccountSessionTransitionHandle {
  std::string id;
  friend bool operator==(const NativeAccountSessionTransitionHandle&,
                         const NativeAccountSessionTransitionHandle&) = default;
};

// The local control plane's credential transitions, run on the main actor.
struct NativeAccountSessionTransitions {
  // Fails with the check's error when the check fails.
  using Check = std::function<HostAccountStatus()>;
  using Completion = std::function<void()>;

  // Finishes an interrupted transition, then records and prepares a new one.
  std::function<asio::awaitable<HostAccountResult<NativeAccountSessionTransitionHandle>>()> prepareCredentialTransition;
  // Writes back the recorded previous account and discards the transition.
  std::function<asio::awaitable<HostAccountStatus>(NativeAccountSessionTransitionHandle)> rollbackCredentialTransition;
  // Stores the incoming owner and token, ends local sessions and reconciles
  // approvals; runs the check before each step that moves it on.
  std::function<asio::awaitable<HostAccountStatus>(std::string accessToken, std::string ownerId,
                                                   std::optional<NativeAccountSessionTransitionHandle>, Check)>
      commit;
  // Clears the credentials, calls the completion only once they are gone,
  // then ends local sessions and reconciles approvals.
  std::function<asio::awaitable<HostAccountStatus>(Completion)> signOut;
};

// The labels shown when a sign-in would replace the account on this Mac.
struct AccountReplacementRequest {
  std::string currentAccount;
  std::string incomingAccount;
  friend bool operator==(const AccountReplacementRequest&, const AccountReplacementRequest&) = default;
};

// A completed sign-in: active (with the account read), or waiting for the
// user's answer to a replacement.
struct NativeAccountSignInOutcome {
  std::variant<VantrelAccountMeResponse, AccountReplacementRequest> value;

  const VantrelAccountMeResponse* signedIn() const { return std::get_if<VantrelAccountMeResponse>(&value); }
  const AccountReplacementRequest* replacementConfirmationRequired() const {
    return std::get_if<AccountReplacementRequest>(&value);
  }
};

// The coordinator's account members and operations. Main actor only; must
// outlive the operations it runs (background revocations hold copies).
class HostAccountSession {
 public:
  HostAccountSession(MainExecutor& main, const Clock& clock, VantrelAPIClient api, TokenStore& tokenStore);
  HostAccountSession(const HostAccountSession&) = delete;
  HostAccountSession& operator=(const HostAccountSession&) = delete;

  // Scheme and authority of the web sign-in page.
  void setWebOrigin(std::string origin) { webOrigin_ = std::move(origin); }
  void setTransitions(std::optional<NativeAccountSessionTransitions> transitions) {
    transitions_ = std::move(transitions);
  }
  const std::optional<NativeAccountSessionTransitions>& transitions() const { return transitions_; }

  std::uint64_t lifecycleGeneration() const { return generation_; }
  // Wraps at 2^64.
  void advanceLifecycleGeneration() { ++generation_; }
  // The browser could not be opened: abandons the attempt and anything in flight.
  void abandonSignInAttempt();
  bool hasPendingAccountReplacement() const { return pending_.has_value(); }

  // ---- sign-in and replacement ----
  // The browser URL of a new attempt; refused while a replacement waits.
  HostAccountResult<std::string> prepareAccountSignInURL();
  // The browser came back with `callbackURL`: redeem, then activate or ask.
  asio::awaitable<HostAccountResult<NativeAccountSignInOutcome>> completeAccountSignIn(std::string callbackURL);
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> confirmAccountReplacement();
  // Never fails; a failed revocation is ignored.
  asio::awaitable<void> cancelAccountReplacement();

  // ---- the account session ----
  // A non-blank authSessionToken is stored; a store failure counts as none.
  bool hasAccountSession();
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> fetchAccount();
  // Makes a redeemed session this installation's account. `generation` is the
  // value the calling sign-in produced.
  asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> activateAccountSession(
      std::string accessToken, VantrelNativeAccountSessionBinding binding, bool confirmedAccountReplacement,
      std::uint64_t generation);
  // Clears the account locally, then revokes it on the server in the background.
  asio::awaitable<HostAccountStatus> signOutAccount();

 private:
  struct PendingAccountReplacement {
    std::string accessToken;
    VantrelNativeAccountSessionBinding binding;
    VantrelNativeAccountAuthorizationUser incomingUser;
  };

  VantrelNativeAccountLogin login();
  // Revokes with "cancelled", waits and ignores the outcome; the caller then
  // fails with the error that caused it.
  asio::awaitable<void> revokeQuietly(std::string token, VantrelNativeAccountSessionBinding binding);
  // A sign-in that fails while holding a redeemed session revokes it first,
  // then reports the failure. Everything is taken by value and callers pass
  // a named failure: a temporary living across the suspension is what gcc 12
  // destroys twice.
  asio::awaitable<Unexpected<HostAccountError>> revokeThenFail(std::string token,
                                                               VantrelNativeAccountSessionBinding binding,
                                                               HostAccountError failure);
  void revokeCancelledInBackground(const PendingAccountReplacement& pending);

  MainExecutor& main_;
  const Clock& clock_;
  VantrelAPIClient api_;
  TokenStore& tokenStore_;
  std::string webOrigin_{VantrelNativeAccountLogin::kDefaultWebOrigin};
  std::optional<PendingAccountReplacement> pending_;
  std::optional<NativeAccountSessionTransitions> transitions_;
  std::uint64_t generation_ = 0;
  // The commit's check holds this weakly: a check that outlives the session fails.
  std::shared_ptr<HostAccountSession*> self_ = std::make_shared<HostAccountSession*>(this);
};

}  // namespace vantrel
