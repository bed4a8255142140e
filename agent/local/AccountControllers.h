#pragma once
// Controllers signed in to the host's own account reach direct access (and
// the direct-readiness report) without the pairing code: they present a
// local access proof the hosted control plane gave them for their key and
// this host. The host cannot check the proof itself; it redeems it with the
// hosted API under its own account session, and the owner the answer names
// becomes the credential whose approval bucket the key must be approved in.
// Both replies are sealed for the controller's key with the proof id as salt.
//
// Also here: the native session binding the local authorization host is
// given, read from the same account session.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host/PeerAddress.h"
#include "agent/local/AuthenticationFailureBudget.h"
#include "agent/local/ControllerApprovalGate.h"
#include "agent/local/DirectAccessRoutes.h"
#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "agent/local/LocalSecurityAuditSink.h"
#include "core/api/APIClient.h"
#include "core/api/NativeAccountRecords.h"
#include "core/localauth/HostAuthorization.h"
#include "core/model/Account.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

namespace accountControllerCode {
inline constexpr std::string_view kHostAccountSignInRequired = "host_account_sign_in_required";
inline constexpr std::string_view kLocalAccessProofInvalid = "local_access_proof_invalid";
inline constexpr std::string_view kLocalAccessProofMismatch = "local_access_proof_mismatch";
}  // namespace accountControllerCode

// The four texts a calling route hands over.
struct AccountControllerRouteTexts {
  std::string_view originRefusal;
  std::string_view rateLimitAudit;
  std::string_view successOutcome;
  std::string_view successDetail;
};

inline constexpr AccountControllerRouteTexts kAccountDirectAccessTexts{
    "account_direct_access_requires_local_or_private_mesh_https", "too_many_account_direct_access_failures",
    "account_direct_access_granted", "Same-account controller received local direct access"};
inline constexpr AccountControllerRouteTexts kAccountDirectReadinessTexts{
    "account_direct_readiness_requires_local_or_private_mesh_https", "too_many_account_direct_readiness_failures",
    "account_direct_readiness_granted", "Same-account controller received direct readiness"};

struct AccountControllerAuthorization {
  std::string publicKey;     // trimmed
  std::string controllerId;  // "account-controller-…"
  std::string proofId;       // as redeemed; the salt of the sealed reply
  friend bool operator==(const AccountControllerAuthorization&, const AccountControllerAuthorization&) = default;
};

// What the account routes need of the control plane. Every member must be
// set; pointers must outlive the handlers.
struct AccountControllerHooks {
  TrustedProxyAddresses trustedProxyAddresses;
  // Shared with the controller authorization: budgets and audit procedures.
  LocalAuthFailureBudgets* budgets = nullptr;
  LocalRequestAuthorizer* authorizer = nullptr;
  const ControllerApprovalGate* approvalGate = nullptr;
  TokenStore* tokenStore = nullptr;
  // The hosted API client as the plane holds it now; copied per request.
  std::function<VantrelAPIClient()> apiClient;
  LocalSecurityAuditSink audit;
  // Identity, permissions, configuration and readiness of direct access.
  DirectAccessServicesRef directAccess;
};

using AccountControllerHooksRef = std::shared_ptr<const AccountControllerHooks>;

// The same-account controller behind the request, or the refusal as a
// thrown LocalHTTPError. Suspends once, for the redemption.
asio::awaitable<AccountControllerAuthorization> authorizeAccountController(AccountControllerHooksRef hooks,
                                                                           const LocalHTTPRequest& request,
                                                                           AccountLocalDirectAccessPayload payload,
                                                                           AccountControllerRouteTexts texts);

// POST /v1/local/account-direct-access
asio::awaitable<LocalRouteReply> handleAccountDirectAccess(AccountControllerHooksRef hooks,
                                                           const LocalHTTPRequest& request);
// POST /v1/local/account-direct-readiness
asio::awaitable<LocalRouteReply> handleAccountDirectReadiness(AccountControllerHooksRef hooks,
                                                              const LocalHTTPRequest& request);

LocalRouteHandler accountControllerRouteHandler(LocalRoute route, AccountControllerHooksRef hooks);
void installAccountControllerRoutes(LocalRouteDispatcher& dispatcher, const AccountControllerHooksRef& hooks);

// The binding of the host's account session: none for a plain session
// token, the installation (platform macOS) for a native one. No session
// stored is authorizationFailed; store errors pass through.
Result<std::optional<VantrelNativeAccountSessionBinding>, VantrelLocalAuthorizationHostError> nativeSessionBinding(
    TokenStore& tokenStore);

// The callback the local authorization host is configured with; the store
// must outlive it.
std::function<Result<std::optional<VantrelNativeAccountSessionBinding>, VantrelLocalAuthorizationHostError>()>
makeNativeSessionBindingProvider(TokenStore& tokenStore);

}  // namespace vantrel
