// The account: its refresh, the browser sign-in with a confirmed
// replacement, sign-out, and how the screens present it.
#include "controller/model/AccountPart.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/api/NativeAccountSignIn.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

bool isNativeToken(std::string_view token) { return token.starts_with(kNativeAccountSessionTokenPrefix); }

}  // namespace

ModelResult<std::optional<VantrelNativeAccountSessionBinding>> AccountPart::bindingFor(const std::string& token) {
  if (!isNativeToken(token)) return std::optional<VantrelNativeAccountSessionBinding>();
  VantrelNativeAccountLogin login(tokenStore_, platform_, clock_);
  auto installation = login.installationId();
  if (!installation) return Unexpected{ModelError(installation.error())};
  return std::optional<VantrelNativeAccountSessionBinding>(
      VantrelNativeAccountSessionBinding{*installation, platform_});
}

asio::awaitable<ModelResult<VantrelAccountMeResponse>> AccountPart::fetchAccountSnapshot(std::string token) {
  auto binding = bindingFor(token);
  if (!binding) co_return Unexpected{binding.error()};
  VantrelAPIClient client = api_;
  auto first = co_await client.accountMe(token, *binding);
  if (!first) co_return Unexpected{ModelError(first.error())};
  if (first->owner) {
    (void)tokenStore_.write(first->owner->id, VantrelTokenKey::accountOwnerId);
    co_return std::move(*first);
  }
  std::optional<std::string> displayName = first->user.name ? first->user.name : first->user.email;
  auto created = co_await client.createAccountOwner(token, displayName, *binding);
  if (!created) co_return std::move(*first);
  (void)tokenStore_.write(created->owner.id, VantrelTokenKey::accountOwnerId);
  auto second = co_await client.accountMe(token, *binding);
  if (!second) co_return std::move(*first);
  co_return std::move(*second);
}

asio::awaitable<void> AccountPart::refreshAccount() {
  auto alive = alive_;
  accountConnectionState.set(AccountConnectionState::loading());
  accountLastError.set(std::nullopt);
  auto stored = tokenStore_.read(VantrelTokenKey::authSessionToken);
  ModelResult<VantrelAccountMeResponse> outcome = Unexpected{ModelError(CancellationError{})};
  if (!stored) {
    outcome = Unexpected{ModelError(stored.error())};
  } else {
    const std::string token = *stored ? trimmedString(**stored) : std::string();
    if (token.empty()) {
      accountHasSavedToken.set(false);
      accountSnapshot.set(std::nullopt);
      accountConnectionState.set(AccountConnectionState::signedOut());
      co_return;
    }
    accountHasSavedToken.set(true);
    outcome = co_await fetchAccountSnapshot(token);
    if (!*alive) co_return;
  }
  if (outcome) {
    accountSnapshot.set(std::move(*outcome));
    accountConnectionState.set(AccountConnectionState::signedIn());
    accountFollower_.accountChanged();
    co_return;
  }
  const ModelError& error = outcome.error();
  const VantrelAPIError* api = error.apiError();
  if (api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 401) {
    (void)tokenStore_.remove(VantrelTokenKey::authSessionToken);
    accountHasSavedToken.set(false);
    accountSnapshot.set(std::nullopt);
    accountConnectionState.set(AccountConnectionState::signedOut());
    accountLastError.set(api->message().find("native_login_update_required") != std::string::npos
                             ? "Update Vantrel, then sign in again."
                             : "Sign in again to refresh account access.");
  } else {
    const std::string text = error.localizedDescription();
    accountSnapshot.set(std::nullopt);
    accountConnectionState.set(AccountConnectionState::unavailable(text));
    accountLastError.set(text);
  }
  accountFollower_.accountChanged();
}

// ---- sign-in ----

std::string AccountPart::accountDisplayLabel(const std::optional<std::string>& name,
                                             const std::optional<std::string>& email, const std::string& fallback) {
  const std::string n = name ? trimmedString(*name) : std::string();
  const std::string e = email ? trimmedString(*email) : std::string();
  if (!n.empty() && !e.empty() && localizedCaseInsensitiveCompare(n, e) != 0 &&
      asciiLowercased(n) != asciiLowercased(e)) {
    return n + " (" + e + ")";
  }
  if (!e.empty()) return e;
  if (!n.empty()) return n;
  return fallback;
}

namespace {
bool isReplacementConfirmationRequired(const ModelError& error) {
  const VantrelAPIError* api = error.apiError();
  if (!api || api->kind() != VantrelAPIError::Kind::httpStatus) return false;
  return api->serverMessage() == std::optional<std::string>("replacement_confirmation_required");
}
}  // namespace

ModelResult<std::string> AccountPart::prepareAccountSignInURL() {
  if (pendingAccountReplacement_) {
    return Unexpected{ModelError(VantrelNativeAccountLoginError::serverError("replacement_confirmation_pending"))};
  }
  VantrelNativeAccountLogin login(
      tokenStore_, platform_, clock_,
      environment_("VANTREL_ACCOUNT_WEB_ORIGIN").value_or(std::string(VantrelNativeAccountLogin::kDefaultWebOrigin)));
  auto url = login.beginSignIn();
  if (!url) return Unexpected{ModelError(url.error())};
  awaitsSignInCallback_ = true;
  return *url;
}

void AccountPart::clearPendingAccountSignIn() {
  awaitsSignInCallback_ = false;
  VantrelNativeAccountLogin(tokenStore_, platform_, clock_).clearPendingLogin();
}

void AccountPart::revokeInBackground(std::string token, VantrelNativeAccountSessionBinding binding,
                                     std::string reason) {
  VantrelAPIClient client = api_;
  asio::co_spawn(
      main_.asioExecutor(),
      [client, token = std::move(token), binding = std::move(binding), reason = std::move(reason)]() mutable
      -> asio::awaitable<void> { (void)co_await client.revokeNativeSession(token, binding, reason); },
      asio::detached);
}

asio::awaitable<void> AccountPart::redeemNativeAuthorization(std::string callbackURL) {
  auto alive = alive_;
  awaitsSignInCallback_ = false;
  bool hadSavedToken = accountHasSavedToken();
  if (!hadSavedToken) {
    auto stored = tokenStore_.read(VantrelTokenKey::authSessionToken);
    hadSavedToken = stored && *stored && !(*stored)->empty();
  }
  VantrelNativeAccountLogin login(tokenStore_, platform_, clock_);
  auto payload = login.completeSignIn(callbackURL);
  if (!payload) {
    recordAccountSignInFailure(ModelError(payload.error()), hadSavedToken);
    co_return;
  }
  VantrelAPIClient client = api_;
  auto response = co_await client.redeemNativeAuthorization(*payload);
  if (!*alive) co_return;
  if (!response) {
    recordAccountSignInFailure(ModelError(response.error()), hadSavedToken);
    co_return;
  }
  VantrelNativeAccountSessionBinding binding{payload->installationId, payload->platform};
  auto incomingLabel = accountDisplayLabel(response->user.name, response->user.email, "Incoming Vantrel account");
  auto askForReplacement = [&](std::string currentLabel, bool saved) {
    pendingAccountReplacement_ = PendingAccountReplacement{response->accessToken, binding, response->user, saved};
    accountReplacementConfirmation.set(AccountReplacementConfirmation{std::move(currentLabel), incomingLabel});
    accountLastError.set(std::nullopt);
  };
  if (hadSavedToken) {
    // Which account is live on this device now?
    enum class Check { account, noLiveSession, unavailable } check = Check::noLiveSession;
    std::optional<VantrelAccountMeResponse> current = accountSnapshot.peek();
    if (current) {
      check = Check::account;
    } else {
      auto stored = tokenStore_.read(VantrelTokenKey::authSessionToken);
      const std::string token = stored && *stored ? trimmedString(**stored) : std::string();
      if (!token.empty()) {
        auto tokenBinding = bindingFor(token);
        if (!tokenBinding) {
          check = Check::unavailable;
        } else {
          auto me = co_await client.accountMe(token, *tokenBinding);
          if (!*alive) co_return;
          if (me) {
            current = std::move(*me);
            check = Check::account;
          } else {
            const VantrelAPIError* api = me.error().apiError();
            check = (api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 401)
                        ? Check::noLiveSession
                        : Check::unavailable;
          }
        }
      }
    }
    if (check == Check::unavailable) {
      revokeInBackground(response->accessToken, binding, "cancelled");
      recordAccountSignInFailure(ModelError(VantrelNativeAccountLoginError::serverError("current_account_unavailable")),
                                 hadSavedToken);
      co_return;
    }
    if (check == Check::account && current->user.id != response->user.id) {
      askForReplacement(accountDisplayLabel(current->user.name, current->user.email, "Current Vantrel account"), true);
      co_return;
    }
  }
  auto activated = co_await activateNativeAccountSession(response->accessToken, binding, false);
  if (!*alive || activated) co_return;
  if (isReplacementConfirmationRequired(activated.error())) {
    askForReplacement("Another Vantrel account on this device", hadSavedToken);
  } else {
    recordAccountSignInFailure(activated.error(), hadSavedToken);
  }
}

asio::awaitable<ModelStatus> AccountPart::activateNativeAccountSession(std::string accessToken,
                                                                       VantrelNativeAccountSessionBinding binding,
                                                                       bool confirmedAccountReplacement) {
  auto alive = alive_;
  VantrelAPIClient client = api_;
  auto answer = co_await client.activateNativeSession(accessToken, binding, confirmedAccountReplacement);
  if (!answer) {
    ModelError error(answer.error());
    if (confirmedAccountReplacement || !isReplacementConfirmationRequired(error)) {
      revokeInBackground(accessToken, binding, "cancelled");
    }
    co_return Unexpected{error};
  }
  const std::string token = trimmedString(answer->accessToken);
  if (answer->status != "activated" || !VantrelNativeAccountLogin::isNativeSessionToken(token)) {
    revokeInBackground(accessToken, binding, "cancelled");
    co_return Unexpected{ModelError(VantrelNativeAccountLoginError::serverError("invalid_activation_response"))};
  }
  if (auto written = tokenStore_.write(token, VantrelTokenKey::authSessionToken); !written) {
    revokeInBackground(accessToken, binding, "cancelled");
    co_return Unexpected{ModelError(written.error())};
  }
  if (!*alive) co_return ModelStatus{};
  accountHasSavedToken.set(true);
  co_await refreshAccount();
  co_return ModelStatus{};
}

asio::awaitable<void> AccountPart::confirmAccountReplacement() {
  if (!pendingAccountReplacement_) co_return;
  PendingAccountReplacement pending = std::move(*pendingAccountReplacement_);
  pendingAccountReplacement_.reset();
  accountReplacementConfirmation.set(std::nullopt);
  auto alive = alive_;
  auto activated = co_await activateNativeAccountSession(pending.accessToken, pending.binding, true);
  if (*alive && !activated) recordAccountSignInFailure(activated.error(), pending.hadSavedToken);
}

asio::awaitable<void> AccountPart::cancelAccountReplacement() {
  if (!pendingAccountReplacement_) co_return;
  PendingAccountReplacement pending = std::move(*pendingAccountReplacement_);
  pendingAccountReplacement_.reset();
  accountReplacementConfirmation.set(std::nullopt);
  VantrelAPIClient client = api_;
  (void)co_await client.revokeNativeSession(pending.accessToken, pending.binding, "cancelled");
}

void AccountPart::signOutAccount() {
  auto stored = tokenStore_.read(VantrelTokenKey::authSessionToken);
  const std::string token = stored && *stored ? trimmedString(**stored) : std::string();
  std::optional<VantrelNativeAccountSessionBinding> binding;
  if (isNativeToken(token)) {
    if (auto made = bindingFor(token); made && *made) binding = **made;
  }
  if (pendingAccountReplacement_) {
    revokeInBackground(pendingAccountReplacement_->accessToken, pendingAccountReplacement_->binding, "cancelled");
  }
  pendingAccountReplacement_.reset();
  accountReplacementConfirmation.set(std::nullopt);
  clearPendingAccountSignIn();
  (void)tokenStore_.remove(VantrelTokenKey::authSessionToken);
  (void)tokenStore_.remove(VantrelTokenKey::accountOwnerId);
  accountHasSavedToken.set(false);
  accountSnapshot.set(std::nullopt);
  accountConnectionState.set(AccountConnectionState::signedOut());
  accountLastError.set(std::nullopt);
  accountFollower_.accountChanged();
  if (!token.empty() && binding) revokeInBackground(token, *binding, "logout");
}

void AccountPart::recordAccountSignInFailure(const ModelError& error, bool hadSavedToken) {
  const std::string message = error.localizedDescription();
  if (hadSavedToken) {
    accountHasSavedToken.set(true);
    if (accountSnapshot.peek()) {
      accountConnectionState.set(AccountConnectionState::signedIn());
      accountLastError.set(message);
      return;
    }
  }
  accountConnectionState.set(AccountConnectionState::unavailable(message));
  accountLastError.set(message);
}

void AccountPart::recordAccountRefreshFailure(const std::string& message) {
  if (accountHasSavedToken.peek() && accountSnapshot.peek()) {
    accountConnectionState.set(AccountConnectionState::signedIn());
  } else {
    accountConnectionState.set(AccountConnectionState::unavailable(message));
  }
  accountLastError.set(message);
}

std::string AccountPart::accountActionTitle() const {
  switch (accountConnectionState().kind) {
    case AccountConnectionState::Kind::signedOut: return "Log in";
    case AccountConnectionState::Kind::loading: return "Checking account";
    case AccountConnectionState::Kind::signedIn: return "Manage account";
    case AccountConnectionState::Kind::unavailable: return accountHasSavedToken() ? "Manage account" : "Log in";
  }
  return {};
}

std::string AccountPart::accountStatusText() const {
  const auto& state = accountConnectionState();
  switch (state.kind) {
    case AccountConnectionState::Kind::loading: return "Refreshing account status";
    case AccountConnectionState::Kind::unavailable:
      return accountHasSavedToken() ? "Account access is saved on this Mac. Could not refresh details: " + state.message
                                    : state.message;
    case AccountConnectionState::Kind::signedIn: {
      const auto& snapshot = accountSnapshot();
      if (snapshot && snapshot->user.email && !snapshot->user.email->empty()) return *snapshot->user.email;
      return "Account active";
    }
    case AccountConnectionState::Kind::signedOut: return "Sign in to use your Vantrel account on this Mac.";
  }
  return {};
}

std::optional<std::string> AccountPart::accountOwnerId() {
  if (const auto& snapshot = accountSnapshot.peek(); snapshot && snapshot->owner) {
    std::string id(trimmedWhitespaceAndNewlines(snapshot->owner->id));
    if (!id.empty()) return id;
  }
  auto stored = tokenStore_.read(VantrelTokenKey::accountOwnerId);
  if (stored && *stored) {
    std::string id(trimmedWhitespaceAndNewlines(**stored));
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

}  // namespace vantrel
