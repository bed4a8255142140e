#include "agent/host/HostAccount.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/util/Text.h"

namespace vantrel {

namespace {

using LoginKind = VantrelNativeAccountLoginError::Kind;

HostAccountError codeError(std::string_view code) {
  return VantrelNativeAccountLoginError::serverError(std::string(code));
}

HostAccountError pendingAttemptUnavailable() { return VantrelNativeAccountLoginError::pendingAttemptUnavailable(); }

bool differIgnoringCase(const std::string& a, const std::string& b) {
  return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT) != 0;
}

std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(trimmedWhitespaceAndNewlines(*text)) : std::string();
}

bool hasNativePrefix(std::string_view token) { return token.starts_with(kNativeAccountSessionTokenPrefix); }

// A background revocation owns copies of everything it uses.
asio::awaitable<void> revokeDetached(VantrelAPIClient api, std::string token,
                                     VantrelNativeAccountSessionBinding binding, std::string reason) {
  (void)co_await api.revokeNativeSession(std::move(token), std::move(binding), std::move(reason));
}

void startRevocation(const VantrelAPIClient& api, MainExecutor& main, std::string token,
                     VantrelNativeAccountSessionBinding binding, std::string_view reason) {
  asio::co_spawn(main.asioExecutor(), revokeDetached(api, std::move(token), std::move(binding), std::string(reason)),
                 asio::detached);
}

}  // namespace

// ---- errors ----

HostAccountError::HostAccountError(const VantrelNativeAccountLoginFailure& failure)
    : error_(failure.loginError() ? decltype(error_)(*failure.loginError())
                                  : decltype(error_)(*failure.tokenStoreError())) {}

const VantrelAPIError* HostAccountError::apiError() const {
  const ControlPlaneError* error = controlPlaneError();
  return error ? error->apiError() : nullptr;
}

bool HostAccountError::isLoginError(VantrelNativeAccountLoginError::Kind kind, std::string_view code) const {
  const VantrelNativeAccountLoginError* error = loginError();
  if (!error || error->kind() != kind) return false;
  return code.empty() || error->message() == code;
}

std::string HostAccountError::description() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using E = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<E, VantrelNativeAccountLoginError>) {
          return error.errorDescription();
        } else if constexpr (std::is_same_v<E, CredentialTransitionFailure>) {
          return error.description;
        } else {
          return error.description();
        }
      },
      error_);
}

std::string accountDisplayLabel(const std::optional<std::string>& name, const std::optional<std::string>& email,
                                std::string_view fallback) {
  const std::string n = trimmed(name);
  const std::string e = trimmed(email);
  if (!n.empty() && !e.empty() && differIgnoringCase(n, e)) return n + " (" + e + ")";
  if (!e.empty()) return e;
  if (!n.empty()) return n;
  return std::string(fallback);
}

bool isAccountAuthenticationFailure(const HostAccountError& error) {
  if (error.accountSignInError()) return true;
  const VantrelAPIError* api = error.apiError();
  return api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 401;
}

bool isDefinitiveClientRejection(const HostAccountError& error) {
  const VantrelAPIError* api = error.apiError();
  if (!api || api->kind() != VantrelAPIError::Kind::httpStatus) return false;
  const int status = api->statusCode();
  return status >= 400 && status <= 499 && status != 408;
}

bool requiresAccountReplacementConfirmation(const HostAccountError& error) {
  const VantrelAPIError* api = error.apiError();
  if (!api) return false;
  auto code = api->serverMessage();
  return code && *code == hostAccountCode::kReplacementConfirmationRequired;
}

void revokeNativeSessionInBackground(const std::optional<std::string>& token,
                                     const std::optional<VantrelNativeAccountSessionBinding>& binding,
                                     const VantrelAPIClient& api, MainExecutor& main) {
  if (!token || token->empty() || !binding) return;
  startRevocation(api, main, *token, *binding, kNativeSessionRevokeLogout);
}

// ---- the session ----

HostAccountSession::HostAccountSession(MainExecutor& main, const Clock& clock, VantrelAPIClient api,
                                       TokenStore& tokenStore)
    : main_(main), clock_(clock), api_(std::move(api)), tokenStore_(tokenStore) {}

VantrelNativeAccountLogin HostAccountSession::login() {
  return VantrelNativeAccountLogin(tokenStore_, VantrelNativeAccountPlatform::macOS, clock_, webOrigin_);
}

void HostAccountSession::abandonSignInAttempt() {
  VANTREL_ASSERT_MAIN(main_);
  advanceLifecycleGeneration();
  login().clearPendingLogin();
}

asio::awaitable<void> HostAccountSession::revokeQuietly(std::string token, VantrelNativeAccountSessionBinding binding) {
  std::string reason(kNativeSessionRevokeCancelled);
  (void)co_await api_.revokeNativeSession(std::move(token), std::move(binding), std::move(reason));
}

asio::awaitable<Unexpected<HostAccountError>> HostAccountSession::revokeThenFail(
    std::string token, VantrelNativeAccountSessionBinding binding, HostAccountError failure) {
  co_await revokeQuietly(std::move(token), std::move(binding));
  co_return Unexpected{std::move(failure)};
}

void HostAccountSession::revokeCancelledInBackground(const PendingAccountReplacement& pending) {
  startRevocation(api_, main_, pending.accessToken, pending.binding, kNativeSessionRevokeCancelled);
}

HostAccountResult<std::string> HostAccountSession::prepareAccountSignInURL() {
  VANTREL_ASSERT_MAIN(main_);
  if (pending_) return Unexpected{codeError(hostAccountCode::kReplacementConfirmationPending)};
  advanceLifecycleGeneration();
  auto url = login().beginSignIn();
  if (!url) return Unexpected{HostAccountError(url.error())};
  return std::move(url).value();
}

asio::awaitable<HostAccountResult<NativeAccountSignInOutcome>> HostAccountSession::completeAccountSignIn(
    std::string callbackURL) {
  VANTREL_ASSERT_MAIN(main_);
  auto payload = login().completeSignIn(callbackURL);
  if (!payload) co_return Unexpected{HostAccountError(payload.error())};

  advanceLifecycleGeneration();
  const std::uint64_t generation = generation_;

  auto redeemed = co_await api_.redeemNativeAuthorization(*payload);
  if (!redeemed) co_return Unexpected{HostAccountError(redeemed.error())};
  const VantrelNativeAccountSessionBinding binding{payload->installationId, payload->platform};
  const std::string token = redeemed->accessToken;
  const VantrelNativeAccountAuthorizationUser incoming = redeemed->user;
  const std::string incomingLabel = accountDisplayLabel(incoming.name, incoming.email, kIncomingAccountFallbackLabel);

  if (generation_ != generation) {
    HostAccountError failure(pendingAttemptUnavailable());
    co_return co_await revokeThenFail(token, binding, std::move(failure));
  }

  if (hasAccountSession()) {
    auto current = co_await fetchAccount();
    std::optional<VantrelAccountMeResponse> currentAccount;
    if (current) {
      currentAccount = std::move(current).value();
    } else if (!isAccountAuthenticationFailure(current.error())) {
      HostAccountError failure(codeError(hostAccountCode::kCurrentAccountUnavailable));
      co_return co_await revokeThenFail(token, binding, std::move(failure));
    }
    if (generation_ != generation) {
      HostAccountError failure(pendingAttemptUnavailable());
      co_return co_await revokeThenFail(token, binding, std::move(failure));
    }
    if (currentAccount && currentAccount->user.id != incoming.id) {
      pending_ = PendingAccountReplacement{token, binding, incoming};
      const VantrelAccountUser& user = currentAccount->user;
      co_return NativeAccountSignInOutcome{AccountReplacementRequest{
          accountDisplayLabel(user.name, user.email, kCurrentAccountFallbackLabel), incomingLabel}};
    }
  }

  auto activated = co_await activateAccountSession(token, binding, false, generation);
  if (activated) co_return NativeAccountSignInOutcome{std::move(activated).value()};
  if (!requiresAccountReplacementConfirmation(activated.error())) co_return Unexpected{activated.error()};
  if (generation_ != generation) {
    HostAccountError failure(pendingAttemptUnavailable());
    co_return co_await revokeThenFail(token, binding, std::move(failure));
  }
  pending_ = PendingAccountReplacement{token, binding, incoming};
  co_return NativeAccountSignInOutcome{
      AccountReplacementRequest{std::string(kAnotherAccountOnThisMacLabel), incomingLabel}};
}

asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> HostAccountSession::confirmAccountReplacement() {
  VANTREL_ASSERT_MAIN(main_);
  if (!pending_) co_return Unexpected{pendingAttemptUnavailable()};
  PendingAccountReplacement pending = std::move(*pending_);
  pending_.reset();
  advanceLifecycleGeneration();
  co_return co_await activateAccountSession(std::move(pending.accessToken), std::move(pending.binding), true,
                                            generation_);
}

asio::awaitable<void> HostAccountSession::cancelAccountReplacement() {
  VANTREL_ASSERT_MAIN(main_);
  if (!pending_) co_return;
  advanceLifecycleGeneration();
  PendingAccountReplacement pending = std::move(*pending_);
  pending_.reset();
  co_await revokeQuietly(std::move(pending.accessToken), std::move(pending.binding));
}

bool HostAccountSession::hasAccountSession() {
  auto token = tokenStore_.read(VantrelTokenKey::authSessionToken);
  if (!token || !token->has_value()) return false;
  return !trimmedWhitespaceAndNewlines(**token).empty();
}

asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> HostAccountSession::fetchAccount() {
  VANTREL_ASSERT_MAIN(main_);
  auto stored = tokenStore_.read(VantrelTokenKey::authSessionToken);
  if (!stored) co_return Unexpected{HostAccountError(stored.error())};
  const std::string token(stored->has_value() ? trimmedWhitespaceAndNewlines(**stored) : std::string_view());
  if (token.empty()) co_return Unexpected{HostAccountError(AccountSignInError{})};

  std::optional<VantrelNativeAccountSessionBinding> binding;
  if (hasNativePrefix(token)) {
    auto installationId = login().installationId();
    if (!installationId) co_return Unexpected{HostAccountError(installationId.error())};
    binding = VantrelNativeAccountSessionBinding{*installationId, VantrelNativeAccountPlatform::macOS};
  }
  auto account = co_await api_.accountMe(token, binding);
  if (!account) co_return Unexpected{HostAccountError(account.error())};
  co_return std::move(account).value();
}

asio::awaitable<HostAccountResult<VantrelAccountMeResponse>> HostAccountSession::activateAccountSession(
    std::string accessToken, VantrelNativeAccountSessionBinding binding, bool confirmedAccountReplacement,
    std::uint64_t generation) {
  VANTREL_ASSERT_MAIN(main_);
  // The closures are taken once: the wiring may change while this waits.
  const std::optional<NativeAccountSessionTransitions> transitions = transitions_;

  std::optional<NativeAccountSessionTransitionHandle> handle;
  if (transitions) {
    auto prepared = co_await transitions->prepareCredentialTransition();
    if (!prepared) {
      HostAccountError failure(prepared.error());
      co_return co_await revokeThenFail(accessToken, binding, std::move(failure));
    }
    handle = std::move(prepared).value();
  }

  auto activation = co_await api_.activateNativeSession(accessToken, binding, confirmedAccountReplacement);
  if (!activation) {
    const HostAccountError error(activation.error());
    if (isDefinitiveClientRejection(error) && handle) {
      (void)co_await transitions->rollbackCredentialTransition(*handle);
    }
    if (!confirmedAccountReplacement && requiresAccountReplacementConfirmation(error)) co_return Unexpected{error};
    HostAccountError failure(error);
    co_return co_await revokeThenFail(accessToken, binding, std::move(failure));
  }

  // A bad reply leaves the prepared transition for the plane's recovery, and
  // revokes the redeemed token: the returned one cannot be trusted.
  const std::string activated(trimmedWhitespaceAndNewlines(activation->accessToken));
  if (activation->status != "activated" || !VantrelNativeAccountLogin::isNativeSessionToken(activated)) {
    HostAccountError failure(codeError(hostAccountCode::kInvalidActivationResponse));
    co_return co_await revokeThenFail(accessToken, binding, std::move(failure));
  }
  if (generation_ != generation) {
    HostAccountError failure(pendingAttemptUnavailable());
    co_return co_await revokeThenFail(activated, binding, std::move(failure));
  }

  auto identity = co_await api_.accountOwnerIdentity(activated, binding);
  if (!identity) {
    HostAccountError failure(identity.error());
    co_return co_await revokeThenFail(activated, binding, std::move(failure));
  }
  const std::string ownerId(trimmedWhitespaceAndNewlines(identity->ownerId));
  if (generation_ != generation) {
    HostAccountError failure(pendingAttemptUnavailable());
    co_return co_await revokeThenFail(activated, binding, std::move(failure));
  }

  auto account = co_await api_.accountMe(activated, binding);
  if (!account) {
    HostAccountError failure(account.error());
    co_return co_await revokeThenFail(activated, binding, std::move(failure));
  }
  if (generation_ != generation) {
    HostAccountError failure(pendingAttemptUnavailable());
    co_return co_await revokeThenFail(activated, binding, std::move(failure));
  }

  if (ownerId.empty()) {
    HostAccountError failure(codeError(hostAccountCode::kAccountOwnerUnavailable));
    co_return co_await revokeThenFail(activated, binding, std::move(failure));
  }

  if (transitions) {
    std::weak_ptr<HostAccountSession*> weakSelf = self_;
    NativeAccountSessionTransitions::Check ensureCurrentAccountGeneration = [weakSelf,
                                                                             generation]() -> HostAccountStatus {
      auto self = weakSelf.lock();
      if (!self || (*self)->generation_ != generation) return Unexpected{pendingAttemptUnavailable()};
      return std::monostate{};
    };
    auto committed =
        co_await transitions->commit(activated, ownerId, handle, std::move(ensureCurrentAccountGeneration));
    if (!committed) {
      HostAccountError failure(committed.error());
      co_return co_await revokeThenFail(activated, binding, std::move(failure));
    }
  } else {
    auto ownerWritten = tokenStore_.write(ownerId, VantrelTokenKey::accountOwnerId);
    if (!ownerWritten) {
      HostAccountError failure(ownerWritten.error());
      co_return co_await revokeThenFail(activated, binding, std::move(failure));
    }
    auto tokenWritten = tokenStore_.write(activated, VantrelTokenKey::authSessionToken);
    if (!tokenWritten) {
      HostAccountError failure(tokenWritten.error());
      co_return co_await revokeThenFail(activated, binding, std::move(failure));
    }
  }
  co_return std::move(account).value();
}

asio::awaitable<HostAccountStatus> HostAccountSession::signOutAccount() {
  VANTREL_ASSERT_MAIN(main_);
  advanceLifecycleGeneration();

  std::optional<std::string> token;
  std::optional<VantrelNativeAccountSessionBinding> binding;
  if (auto stored = tokenStore_.read(VantrelTokenKey::authSessionToken); stored && stored->has_value()) {
    token = std::string(trimmedWhitespaceAndNewlines(**stored));
    if (hasNativePrefix(*token)) {
      if (auto installationId = login().installationId()) {
        binding = VantrelNativeAccountSessionBinding{*installationId, VantrelNativeAccountPlatform::macOS};
      }
    }
  }

  if (pending_) revokeCancelledInBackground(*pending_);
  pending_.reset();
  login().clearPendingLogin();

  if (transitions_) {
    const auto signOut = transitions_->signOut;
    VantrelAPIClient api = api_;
    MainExecutor* main = &main_;
    auto completion = [api, main, token, binding] { revokeNativeSessionInBackground(token, binding, api, *main); };
    auto outcome = co_await signOut(std::move(completion));
    if (!outcome) co_return Unexpected{outcome.error()};
    co_return std::monostate{};
  }

  for (VantrelTokenKey key : {VantrelTokenKey::authSessionToken, VantrelTokenKey::accountOwnerId}) {
    if (auto removed = tokenStore_.remove(key); !removed) co_return Unexpected{HostAccountError(removed.error())};
  }
  for (VantrelTokenKey key : {VantrelTokenKey::authSessionToken, VantrelTokenKey::accountOwnerId}) {
    auto value = tokenStore_.read(key);
    if (!value) co_return Unexpected{HostAccountError(value.error())};
    if (value->has_value()) co_return Unexpected{codeError(hostAccountCode::kLocalLogoutFailed)};
  }
  revokeNativeSessionInBackground(token, binding, api_, main_);
  co_return std::monostate{};
}

}  // namespace vantrel
