#include "agent/local/WebPairing.h"

#include <utility>

#include "agent/local/LocalIdentifiers.h"
#include "agent/local/LocalPeerPolicy.h"
#include "agent/local/LocalRouteFailures.h"
#include "core/identity/Digest.h"
#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

// Without a code on offer nothing matches: an empty text would otherwise
// equal the empty code and pair any browser.
bool matchesPairingCode(std::string_view typed, const std::optional<std::string>& current) {
  if (!current || current->empty()) return false;
  return constantTimeEquals(typed, std::string_view(*current));
}

}  // namespace

asio::awaitable<WebPairResponse> pairWebController(WebPairingHooksRef hooks, const LocalHTTPRequest& request,
                                                   WebPairRequest payload) {
  using namespace webPairingCode;
  const LocalPeerView peer(request, hooks->trustedProxyAddresses);
  const std::string host = peer.effectiveClient();
  const std::string routeName(auditRouteName(request, hooks->trustedProxyAddresses));
  const AuthFailureKey key{host, AuthFailureScope::pairingCode};
  LocalRequestAuthorizer& authorizer = *hooks->authorizer;

  if (auto refusal = authorizer.requireAuthBudget(request, key, routeName, kTooManyWebPairingFailures)) throw *refusal;
  if (!peer.localOrMeshOrigin())
    throw authorizer.recordAuthFailure(request, key, routeName, kRequiresLocalOrPrivateMeshHTTPS);
  // No exception for approved keys here, unlike the pairing token.
  if (hooks->pairingLockout->isLocked()) throw LocalHTTPError::unauthorized(std::string(kLocalPairingLockedOut));
  if (!matchesPairingCode(payload.pairingCode, hooks->pairingCode())) {
    LocalHTTPError refusal = authorizer.recordAuthFailure(request, key, routeName, kInvalidWebPairingCode);
    authorizer.recordWrongPairingCode(request, host, routeName);
    throw refusal;
  }

  // A key that could never be approved is the request's fault, told before the ledger sees it.
  if (auto refusal = bodyPublicKeyRefusal(payload.publicKey)) throw *refusal;
  const std::string controllerId = localControllerId(payload.publicKey);
  const ApprovalAuditContext context{request.method, request.path, routeName, controllerId, "local pairing code"};
  auto approval = hooks->approvalGate->checkOwnerApproval(VantrelControllerApproval::CredentialKind::localPairingCode,
                                                          payload.pairingCode, payload.publicKey, host, context);
  if (!approval) throw approval.error();
  hooks->budgets->clearFailures(key);
  hooks->pairingLockout->noteSuccessfulPairing(host);

  DirectAccessServices& direct = *hooks->directAccess;
  PermissionState permissions = co_await direct.permissionState();
  auto directAccess = makeDirectAccessConfig(direct, DirectAccessIssuance::existing, permissions);
  if (!directAccess) throw directAccess.error();
  auto device = direct.deviceRecord(permissions);
  if (!device) throw storeFailure(device.error());

  const bool issued = directAccess->has_value();
  if (hooks->audit)
    hooks->audit(LocalSecurityAuditEntry{host, routeName, request.method, request.path, std::string(kWebPairedOutcome),
                                         std::string(issued ? kPairedDetail : kPairedWithoutDirectAccessDetail),
                                         controllerId});
  co_return WebPairResponse{std::move(device).value(), std::move(directAccess).value(), routeName,
                            VantrelISO8601::format(direct.clock().wallNow())};
}

asio::awaitable<LocalRouteReply> handleWebPair(WebPairingHooksRef hooks, const LocalHTTPRequest& request) {
  auto payload = decodeLocalJSONBody<WebPairRequest>(request);
  auto response = co_await pairWebController(std::move(hooks), request, std::move(payload));
  co_return LocalRouteReply::of(200, std::move(response));
}

LocalRouteHandler webPairingRouteHandler(WebPairingHooksRef hooks) {
  return [hooks = std::move(hooks)](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return handleWebPair(hooks, request);
  };
}

void installWebPairingRoutes(LocalRouteDispatcher& dispatcher, const WebPairingHooksRef& hooks) {
  dispatcher.setHandler(LocalRoute::webPair, webPairingRouteHandler(hooks));
}

}  // namespace vantrel
