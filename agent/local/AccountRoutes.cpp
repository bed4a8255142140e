#include "agent/local/AccountRoutes.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <utility>

#include "core/api/NativeAccountRecords.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

namespace health = accountHealthCode;

// Server error codes with their own advice, in the order they are matched.
struct AccountAPIErrorAdvice {
  std::string_view code;
  std::string_view status;
  std::string_view action;
};

constexpr AccountAPIErrorAdvice kAccountAPIErrorAdvice[] = {
    {"invalid_workos_token", "old-workos-token", "refresh-mac-account-native-session"},
    {"invalid_native_session", "invalid-native-session", "sign-in-mac-account-again"},
    {"native_login_update_required", "native-login-update-required", "update-mac-account-login-and-sign-in"},
    {"native_authorization_store_not_configured", "web-native-authorization-store-unavailable",
     "fix-web-native-authorization-store-and-sign-in"},
    {"native_authorization_store_unavailable", "web-native-authorization-store-unavailable",
     "fix-web-native-authorization-store-and-sign-in"},
};

LocalDiagnosticsAccountSessionHealth missingHealth() {
  LocalDiagnosticsAccountSessionHealth h;
  h.status = health::kMissing;
  h.recommendedAction = std::string(health::kSignIn);
  return h;
}

LocalDiagnosticsAccountSessionHealth fetchedHealth(bool ownerPresent) {
  LocalDiagnosticsAccountSessionHealth h;
  h.status = ownerPresent ? health::kReady : health::kOwnerMissing;
  h.accountAPIStatusCode = 200;
  h.userPresent = true;
  h.ownerPresent = ownerPresent;
  if (!ownerPresent) h.recommendedAction = std::string(health::kRefreshOwner);
  return h;
}

// The account service's error reply; an empty code counts as one.
struct AccountAPIErrorBody {
  std::string error;
  static AccountAPIErrorBody fromJSON(const json::ObjectReader& r) {
    return AccountAPIErrorBody{r.required<std::string>("error")};
  }
};

// Unicode letters, marks and digits, as the account service's codes may use.
bool isCodeCharacter(UChar32 c) {
  if (c == '_' || c == '-') return true;
  return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::optional<std::string> storedAccessToken(TokenStore& store) {
  auto stored = store.read(VantrelTokenKey::authSessionToken);
  if (!stored || !stored->has_value()) return std::nullopt;
  std::string token(trimmedWhitespaceAndNewlines(**stored));
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace

void LocalAccountStatusResponse::toJSON(const json::ObjectWriter& w) const { w.put("signedIn", signedIn); }

bool hasAccountSession(TokenStore& store) { return storedAccessToken(store).has_value(); }

std::optional<std::string> sanitizedAccountAPIErrorCode(std::string_view body) {
  auto decoded = json::decode<AccountAPIErrorBody>(body);
  if (!decoded.ok()) return std::nullopt;
  const std::string& code = decoded->error;
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(code.size());
  while (offset < length) {
    UChar32 c;
    U8_NEXT(code.data(), offset, length, c);
    if (!isCodeCharacter(c)) return std::nullopt;
  }
  return code;
}

LocalDiagnosticsAccountSessionHealth accountSessionHealthFor(const AccountFetchError& error) {
  LocalDiagnosticsAccountSessionHealth h;
  const auto* controlPlane = std::get_if<ControlPlaneError>(&error);
  const VantrelAPIError* api = controlPlane ? controlPlane->apiError() : nullptr;
  if (!api || api->kind() != VantrelAPIError::Kind::httpStatus) {
    h.status = health::kAccountAPIUnavailable;
    h.accountAPIError = std::string(health::kUnavailableError);
    h.recommendedAction = std::string(health::kRetry);
    return h;
  }
  const int status = api->statusCode();
  std::string code = sanitizedAccountAPIErrorCode(api->message()).value_or("http_" + std::to_string(status));
  h.accountAPIStatusCode = status;
  h.status = status == 401 ? health::kAccountSessionRejected : health::kAccountAPIUnavailable;
  h.recommendedAction = std::string(status == 401 ? health::kSignInAgain : health::kRetry);
  for (const auto& advice : kAccountAPIErrorAdvice) {
    if (advice.code == code) {
      h.status = advice.status;
      h.recommendedAction = std::string(advice.action);
      break;
    }
  }
  h.accountAPIError = std::move(code);
  return h;
}

asio::awaitable<AccountFetchResult> fetchAccountEnsuringOwner(AccountRouteHooksRef hooks, std::string accessToken) {
  std::optional<VantrelNativeAccountSessionBinding> binding;
  if (accessToken.starts_with(kNativeAccountSessionTokenPrefix)) {
    VantrelNativeAccountLogin login(*hooks->tokenStore, VantrelNativeAccountPlatform::macOS,
                                    hooks->clock ? *hooks->clock : SystemClock::shared());
    auto installationId = login.installationId();
    if (!installationId) co_return Unexpected{AccountFetchError(installationId.error())};
    binding = VantrelNativeAccountSessionBinding{*installationId, VantrelNativeAccountPlatform::macOS};
  }
  VantrelAPIClient api = *hooks->api;

  auto account = co_await api.accountMe(accessToken, binding);
  if (!account) co_return Unexpected{AccountFetchError(account.error())};
  if (account->owner) co_return std::move(account).value();

  const VantrelAccountUser& user = account->user;
  std::optional<std::string> displayName = user.name ? user.name : user.email;
  auto created = co_await api.createAccountOwner(accessToken, std::move(displayName), binding);
  if (!created) co_return Unexpected{AccountFetchError(created.error())};
  auto again = co_await api.accountMe(accessToken, binding);
  if (!again) co_return Unexpected{AccountFetchError(again.error())};
  co_return std::move(again).value();
}

asio::awaitable<LocalDiagnosticsAccountSessionHealth> accountSessionHealth(AccountRouteHooksRef hooks,
                                                                           bool activeStoreSessionPresent) {
  if (!activeStoreSessionPresent) co_return missingHealth();
  std::optional<std::string> token = storedAccessToken(*hooks->tokenStore);
  if (!token) co_return missingHealth();

  auto account = co_await fetchAccountEnsuringOwner(hooks, std::move(*token));
  if (!account) co_return accountSessionHealthFor(account.error());
  if (!account->owner) co_return fetchedHealth(false);
  // Keeps the stored owner in step with the account; the health does not
  // depend on it.
  (void)hooks->tokenStore->write(account->owner->id, VantrelTokenKey::accountOwnerId);
  co_return fetchedHealth(true);
}

asio::awaitable<LocalRouteReply> handleLocalAccount(AccountRouteHooksRef hooks, const LocalHTTPRequest&) {
  co_return LocalRouteReply::of(200, LocalAccountStatusResponse{hasAccountSession(*hooks->tokenStore)});
}

void installAccountRoutes(LocalRouteDispatcher& dispatcher, const AccountRouteHooksRef& hooks) {
  dispatcher.setHandler(LocalRoute::localAccount, [hooks](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return handleLocalAccount(hooks, request);
  });
}

}  // namespace vantrel
