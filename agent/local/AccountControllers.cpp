#include "agent/local/AccountControllers.h"

#include <array>
#include <utility>

#include "agent/local/LocalIdentifiers.h"
#include "agent/local/LocalPeerPolicy.h"
#include "agent/local/LocalRouteFailures.h"
#include "core/api/NativeAccountSignIn.h"
#include "core/identity/Digest.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using namespace accountControllerCode;

// The host's account session token, trimmed; absent when none is stored.
Result<std::optional<std::string>, TokenStoreError> accountSessionToken(TokenStore& store) {
  auto stored = store.read(VantrelTokenKey::authSessionToken);
  if (!stored) return Unexpected{stored.error()};
  if (!*stored) return std::optional<std::string>();
  const std::string_view trimmed = trimmedWhitespaceAndNewlines(**stored);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

bool isNativeSessionToken(std::string_view trimmedToken) {
  return trimmedToken.starts_with(kNativeAccountSessionTokenPrefix);
}

NativeAccountLoginResult<std::string> hostInstallationId(TokenStore& store) {
  return VantrelNativeAccountLogin(store, VantrelNativeAccountPlatform::macOS).installationId();
}

}  // namespace

asio::awaitable<AccountControllerAuthorization> authorizeAccountController(AccountControllerHooksRef hooks,
                                                                           const LocalHTTPRequest& request,
                                                                           AccountLocalDirectAccessPayload payload,
                                                                           AccountControllerRouteTexts texts) {
  const LocalPeerView peer(request, hooks->trustedProxyAddresses);
  const std::string host = peer.effectiveClient();
  const std::string routeName(auditRouteName(request, hooks->trustedProxyAddresses));
  const AuthFailureKey key{host, AuthFailureScope::accountLocalController};
  LocalRequestAuthorizer& authorizer = *hooks->authorizer;
  auto refuse = [&](std::string_view reason) { return authorizer.recordAuthFailure(request, key, routeName, reason); };

  if (auto refusal = authorizer.requireAuthBudget(request, key, routeName, texts.rateLimitAudit)) throw *refusal;
  if (!peer.localOrMeshOrigin()) throw refuse(texts.originRefusal);

  auto token = accountSessionToken(*hooks->tokenStore);
  if (!token) throw storeFailure(token.error());
  if (!*token) throw refuse(kHostAccountSignInRequired);

  if (auto refusal = bodyPublicKeyRefusal(payload.publicKey)) throw *refusal;
  const std::string publicKey(trimmedWhitespaceAndNewlines(payload.publicKey));

  auto identity = hooks->directAccess->deviceIdentity();
  if (!identity) throw storeFailure(identity.error());
  const std::string hostDeviceId = localDeviceId(identity->publicKeyBase64URL());

  std::optional<VantrelNativeAccountSessionBinding> binding;
  if (isNativeSessionToken(**token)) {
    auto installation = hostInstallationId(*hooks->tokenStore);
    if (!installation) throw refuse(kLocalAccessProofInvalid);
    binding = VantrelNativeAccountSessionBinding{std::move(installation).value(), VantrelNativeAccountPlatform::macOS};
  }

  // The client lives in this frame until the call is answered.
  VantrelAPIClient client = hooks->apiClient();
  AccountLocalDirectAccessProofRedemptionPayload redemption{hostDeviceId, publicKey, payload.proof};
  auto answer = co_await client.redeemLocalDirectAccessProof(**token, std::move(redemption), std::move(binding));
  // Budgets, ledger and audit store may have changed meanwhile; what follows
  // uses them as they are now.
  if (!answer) throw refuse(kLocalAccessProofInvalid);
  if (!answer->authorized || !constantTimeEquals(std::string_view(answer->proofId), std::string_view(payload.proofId)))
    throw refuse(kLocalAccessProofMismatch);

  if (auto written = hooks->tokenStore->write(answer->ownerId, VantrelTokenKey::accountOwnerId); !written)
    throw storeFailure(written.error());

  const std::string controllerId = accountControllerId(publicKey);
  const ApprovalAuditContext context{request.method, request.path, routeName, controllerId, "account"};
  auto approval = hooks->approvalGate->checkOwnerApproval(VantrelControllerApproval::CredentialKind::accountOwner,
                                                          answer->ownerId, publicKey, host, context);
  if (!approval) throw approval.error();

  hooks->budgets->clearFailures(key);
  if (hooks->audit)
    hooks->audit(LocalSecurityAuditEntry{host, routeName, request.method, request.path,
                                         std::string(texts.successOutcome), std::string(texts.successDetail),
                                         controllerId});
  co_return AccountControllerAuthorization{publicKey, controllerId, answer->proofId};
}

asio::awaitable<LocalRouteReply> handleAccountDirectAccess(AccountControllerHooksRef hooks,
                                                           const LocalHTTPRequest& request) {
  auto payload = decodeLocalJSONBody<AccountLocalDirectAccessPayload>(request);
  auto account = co_await authorizeAccountController(hooks, request, std::move(payload), kAccountDirectAccessTexts);
  DirectAccessServices& direct = *hooks->directAccess;
  PermissionState permissions = co_await direct.permissionState();
  auto config = valueOrThrow(directAccessConfiguration(direct, DirectAccessIssuance::existingOrIssue, permissions));
  auto identity = direct.deviceIdentity();
  if (!identity) throw storeFailure(identity.error());
  auto sealed = sealDirectAccessConfig(config, *identity, account.publicKey, account.proofId);
  if (!sealed) throw LocalHTTPError::internalServerError(sealed.error().description());
  co_return LocalRouteReply::of(200, std::move(sealed).value());
}

asio::awaitable<LocalRouteReply> handleAccountDirectReadiness(AccountControllerHooksRef hooks,
                                                              const LocalHTTPRequest& request) {
  auto payload = decodeLocalJSONBody<AccountLocalDirectAccessPayload>(request);
  auto account = co_await authorizeAccountController(hooks, request, std::move(payload), kAccountDirectReadinessTexts);
  DirectAccessServices& direct = *hooks->directAccess;
  PermissionState permissions = co_await direct.permissionState();
  auto readiness = valueOrThrow(co_await direct.directReadiness(permissions));
  auto identity = direct.deviceIdentity();
  if (!identity) throw storeFailure(identity.error());
  auto sealed = sealDirectReadiness(readiness, *identity, account.publicKey, account.proofId);
  if (!sealed) throw LocalHTTPError::internalServerError(sealed.error().description());
  co_return LocalRouteReply::of(200, std::move(sealed).value());
}

LocalRouteHandler accountControllerRouteHandler(LocalRoute route, AccountControllerHooksRef hooks) {
  using Handler = asio::awaitable<LocalRouteReply> (*)(AccountControllerHooksRef, const LocalHTTPRequest&);
  Handler handler = nullptr;
  switch (route) {
    case LocalRoute::accountDirectAccess: handler = &handleAccountDirectAccess; break;
    case LocalRoute::accountDirectReadiness: handler = &handleAccountDirectReadiness; break;
    default: return {};
  }
  return [handler, hooks = std::move(hooks)](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return handler(hooks, request);
  };
}

void installAccountControllerRoutes(LocalRouteDispatcher& dispatcher, const AccountControllerHooksRef& hooks) {
  constexpr std::array kRoutes{LocalRoute::accountDirectAccess, LocalRoute::accountDirectReadiness};
  for (LocalRoute route : kRoutes) dispatcher.setHandler(route, accountControllerRouteHandler(route, hooks));
}

Result<std::optional<VantrelNativeAccountSessionBinding>, VantrelLocalAuthorizationHostError> nativeSessionBinding(
    TokenStore& tokenStore) {
  using Binding = std::optional<VantrelNativeAccountSessionBinding>;
  auto token = accountSessionToken(tokenStore);
  if (!token) return Unexpected{VantrelLocalAuthorizationHostError(token.error())};
  if (!*token)
    return Unexpected{VantrelLocalAuthorizationHostError(VantrelLocalAuthorizationError::authorizationFailed)};
  if (!isNativeSessionToken(**token)) return Binding();
  auto installation = hostInstallationId(tokenStore);
  if (!installation) {
    if (const TokenStoreError* store = installation.error().tokenStoreError())
      return Unexpected{VantrelLocalAuthorizationHostError(*store)};
    return Unexpected{VantrelLocalAuthorizationHostError(VantrelLocalAuthorizationError::authorizationFailed)};
  }
  return Binding(
      VantrelNativeAccountSessionBinding{std::move(installation).value(), VantrelNativeAccountPlatform::macOS});
}

std::function<Result<std::optional<VantrelNativeAccountSessionBinding>, VantrelLocalAuthorizationHostError>()>
makeNativeSessionBindingProvider(TokenStore& tokenStore) {
  return [store = &tokenStore] { return nativeSessionBinding(*store); };
}

}  // namespace vantrel
