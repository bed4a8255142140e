#pragma once
// Whether the host has an account signed in (GET /v1/local/account), and
// how healthy that account session is against the hosted account API, for
// the diagnostics reply. Checking the session also creates the account's
// owner on the hosted service when it has none.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalReplyRecords.h"
#include "agent/local/LocalRouteTable.h"
#include "core/api/APIClient.h"
#include "core/api/NativeAccountSignIn.h"
#include "core/concurrency/Clock.h"
#include "core/json/Json.h"
#include "core/model/Account.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

struct LocalAccountStatusResponse {
  bool signedIn = false;

  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const LocalAccountStatusResponse&, const LocalAccountStatusResponse&) = default;
};

// Health codes and recommended actions of the account session.
namespace accountHealthCode {
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kOwnerMissing = "owner-missing";
inline constexpr std::string_view kAccountAPIUnavailable = "account-api-unavailable";
inline constexpr std::string_view kAccountSessionRejected = "account-session-rejected";
inline constexpr std::string_view kUnavailableError = "account_api_unavailable";
inline constexpr std::string_view kSignIn = "sign-in-mac-account";
inline constexpr std::string_view kRefreshOwner = "refresh-account-owner";
inline constexpr std::string_view kSignInAgain = "sign-in-mac-account-again";
inline constexpr std::string_view kRetry = "retry-account-refresh";
}  // namespace accountHealthCode

struct AccountRouteHooks {
  TokenStore* tokenStore = nullptr;  // must outlive the handlers
  const Clock* clock = nullptr;      // for the native installation id; system clock when unset
  // The hosted control plane client; copied for each call.
  std::optional<VantrelAPIClient> api;
};

using AccountRouteHooksRef = std::shared_ptr<const AccountRouteHooks>;

// A non-blank authSessionToken is stored; a failing read counts as none.
bool hasAccountSession(TokenStore& store);

// The "error" member of a JSON error body when it is a string made only of
// Unicode letters, marks and digits, "_" and "-" (an empty one included).
std::optional<std::string> sanitizedAccountAPIErrorCode(std::string_view body);

// Failures of the account fetch: the client's, or the sign-in's when the
// native installation id could not be read.
using AccountFetchError = std::variant<ControlPlaneError, VantrelNativeAccountLoginFailure>;
using AccountFetchResult = Result<VantrelAccountMeResponse, AccountFetchError>;

// The health record of a failed account fetch.
LocalDiagnosticsAccountSessionHealth accountSessionHealthFor(const AccountFetchError& error);

// GET /v1/account/me; when the account has no owner, creates one (named by
// the user's name, else e-mail) and reads the account again. A native
// session token travels with the installation id.
asio::awaitable<AccountFetchResult> fetchAccountEnsuringOwner(AccountRouteHooksRef hooks, std::string accessToken);

// Never fails: every failure is folded into the record. A successful fetch
// with an owner stores the owner id (best effort).
asio::awaitable<LocalDiagnosticsAccountSessionHealth> accountSessionHealth(AccountRouteHooksRef hooks,
                                                                           bool activeStoreSessionPresent);

// GET /v1/local/account; the dispatcher has checked the peer.
asio::awaitable<LocalRouteReply> handleLocalAccount(AccountRouteHooksRef hooks, const LocalHTTPRequest& request);

void installAccountRoutes(LocalRouteDispatcher& dispatcher, const AccountRouteHooksRef& hooks);

}  // namespace vantrel
