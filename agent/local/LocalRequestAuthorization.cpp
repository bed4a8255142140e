#include "agent/local/LocalRequestAuthorization.h"

#include <vector>

#include "core/api/LocalPairingRequestProof.h"
#include "core/identity/Digest.h"

namespace vantrel {

namespace {

using Kind = LocalControllerAuth::Kind;
using SealedKind = LocalAuthenticatedSealedCredential::Kind;
using AuthError = VantrelLocalSealedCredentialAuthenticationError;

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<std::string_view> headerView(const LocalHTTPRequest& request, std::string_view name) {
  const std::string* value = request.header(name);
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

bool isDirectAccessSecretText(std::string_view text) {
  if (text.size() < 43) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct SealedReasons {
  std::string_view proof;
  std::string_view credential;
  std::string_view replayed;
};

constexpr SealedReasons kPairingReasons{"invalid_local_pairing_request_proof", "invalid_local_pairing_code",
                                        "local_pairing_request_replayed"};
constexpr SealedReasons kDirectReasons{"invalid_local_direct_request_proof", "invalid_direct_access_token",
                                       "local_direct_request_replayed"};

}  // namespace

std::optional<LocalControllerAuth> parseControllerBearerToken(std::string_view token) {
  const auto pieces = splitKeepingEmpty(token, '.');
  for (std::size_t i = 2; i < pieces.size(); ++i)
    if (pieces[i].empty()) return std::nullopt;
  LocalControllerAuth auth;
  if (pieces.size() == 4 && pieces[1] == "v1") {
    if (pieces[0] == "local") {
      auth.kind = Kind::localPairing;
      auth.credential = pieces[2];
    } else if (pieces[0] == "direct") {
      auth.kind = Kind::directAccess;
      auth.credential = pieces[2];
    } else if (pieces[0] == "account") {
      auth.kind = Kind::legacyAccount;
    } else {
      return std::nullopt;
    }
    auth.publicKey = pieces[3];
    return auth;
  }
  if (pieces.size() == 5 && pieces[1] == "v2") {
    if (pieces[0] == "local") {
      auth.kind = Kind::localPairing;
      auth.sealedLocalPairingToken = std::string(token);
    } else if (pieces[0] == "direct") {
      auth.kind = Kind::directAccess;
      auth.sealedDirectAccessToken = std::string(token);
    } else {
      return std::nullopt;
    }
    auth.publicKey = pieces[2];
    return auth;
  }
  return std::nullopt;
}

AuthFailureScope authFailureScopeFor(const std::optional<LocalControllerAuth>& token) {
  if (!token) return AuthFailureScope::unclassifiedController;
  switch (token->kind) {
    case Kind::localPairing:
      return AuthFailureScope::pairingCode;
    case Kind::directAccess:
      return AuthFailureScope::directAccessController;
    case Kind::legacyAccount:
      break;
  }
  return AuthFailureScope::unclassifiedController;
}

Result<std::optional<std::string>, TokenStoreError> currentDirectAccessSecret(TokenStore& store) {
  auto stored = store.read(VantrelTokenKey::directAccessSecret);
  if (!stored) return Unexpected{stored.error()};
  if (!*stored || !isDirectAccessSecretText(**stored)) return std::optional<std::string>();
  return *stored;
}

void LocalRequestAuthorizer::writeAudit(const LocalHTTPRequest& request, std::string_view peer,
                                        std::string_view routeName, std::string outcome, std::string detail,
                                        std::optional<std::string> controllerId) {
  if (!state_.audit) return;
  state_.audit(LocalSecurityAuditEntry{std::string(peer), std::string(routeName), request.method, request.path,
                                       std::move(outcome), std::move(detail), std::move(controllerId)});
}

std::optional<LocalHTTPError> LocalRequestAuthorizer::requireAuthBudget(const LocalHTTPRequest& request,
                                                                 const AuthFailureKey& key,
                                                                 std::string_view routeName) {
  constexpr std::string_view reason = "too_many_auth_failures";
  const auto now = state_.clock->now();
  if (state_.budgets->hasBudget(key, now)) return std::nullopt;
  if (auto attempt = state_.budgets->nextAuditAttempt(key, rateLimitedSignature(reason), now))
    writeAudit(request, key.peer, routeName, "rate_limited", auditDetailForAttempt(reason, *attempt));
  return LocalHTTPError::unauthorized(std::string(reason));
}

LocalHTTPError LocalRequestAuthorizer::recordAuthFailure(const LocalHTTPRequest& request, const AuthFailureKey& key,
                                                         std::string_view routeName, std::string_view reason) {
  state_.budgets->recordFailure(key, state_.clock->now());
  if (auto attempt = state_.budgets->nextAuditAttempt(key, authFailedSignature(reason), state_.clock->now()))
    writeAudit(request, key.peer, routeName, "auth_failed", auditDetailForAttempt(reason, *attempt));
  return LocalHTTPError::unauthorized(std::string(reason));
}

void LocalRequestAuthorizer::recordWrongPairingCode(const LocalHTTPRequest& request, std::string_view peer,
                                                    std::string_view routeName) {
  if (!state_.pairingLockout->recordWrongPairingCode()) return;
  writeAudit(request, peer, routeName, "local_pairing_locked_out", LocalPairingLockout::lockedOutAuditDetail());
  if (state_.onPairingLocked) state_.onPairingLocked();
}

std::optional<LocalHTTPError> LocalRequestAuthorizer::checkPairingLockout(std::string_view controllerPublicKey) const {
  if (!state_.pairingLockout->isLocked()) return std::nullopt;
  auto approved = state_.approvalGate->isApprovedUnderLocalPairingCode(
      controllerPublicKey, state_.pairingCode ? state_.pairingCode() : std::nullopt);
  if (!approved) return LocalHTTPError::internalServerError("controller_enrollment_lookup_failed");
  if (!*approved) return LocalHTTPError::unauthorized("local_pairing_locked_out");
  return std::nullopt;
}

Result<LocalControllerAuth, LocalHTTPError> LocalRequestAuthorizer::authorizeControllerRequest(
    const LocalHTTPRequest& request) {
  // 1. Admission, and the generation the success must still see.
  if (!state_.admissionOpen || !state_.admissionOpen())
    return Unexpected{LocalHTTPError::unauthorized("controller_admission_closed")};
  const std::uint64_t generation = state_.admissionGeneration ? state_.admissionGeneration() : 0;

  // 2-3. Client host and token.
  const auto forwardedFor = headerView(request, "x-forwarded-for");
  const std::string host = effectiveClientHost(request.remotePeer, forwardedFor, state_.trustedProxyAddresses);
  std::optional<LocalControllerAuth> token;
  if (const std::string* authorization = request.header("authorization");
      authorization && authorization->starts_with("Bearer "))
    token = parseControllerBearerToken(std::string_view(*authorization).substr(7));
  const AuthFailureKey key{host, authFailureScopeFor(token)};
  const std::string routeName(auditRouteName(request, state_.trustedProxyAddresses));

  // 4. Budget.
  if (auto refusal = requireAuthBudget(request, key, routeName)) return Unexpected{*refusal};

  // 5-7. No token, legacy account token.
  if (!token) return Unexpected{recordAuthFailure(request, key, routeName, "missing_local_controller_token")};
  if (token->kind == Kind::legacyAccount)
    return Unexpected{recordAuthFailure(request, key, routeName, "native_login_update_required")};

  LocalControllerAuth auth = *token;
  const bool sealed = auth.sealedLocalPairingToken || auth.sealedDirectAccessToken;
  if (auth.kind == Kind::localPairing) {
    // 8. The pairing code works only for direct peers on the local network.
    if (auto refusal = localNetworkPeerRefusal(request, localPeerCode::kLocalPairingCodePrefix))
      return Unexpected{recordAuthFailure(request, key, routeName, *refusal)};
    if (sealed) {
      auto opened = authenticateSealed(request, auth, key, routeName);
      if (!opened) return Unexpected{opened.error()};
      auth = std::move(opened).value();
    } else {
      if (auto refusal = checkPairingLockout(auth.publicKey)) return Unexpected{*refusal};
      const std::string current = state_.pairingCode ? state_.pairingCode().value_or("") : "";
      if (!constantTimeEquals(std::string_view(auth.credential), std::string_view(current))) {
        LocalHTTPError refusal = recordAuthFailure(request, key, routeName, "invalid_local_pairing_code");
        recordWrongPairingCode(request, host, routeName);
        return Unexpected{refusal};
      }
    }
  } else {
    // 9. Direct access from the local network, the mesh, or a trusted HTTPS proxy.
    if (!isLocalOrTrustedHTTPSProxyOrigin(request.remotePeer, forwardedFor, headerView(request, "x-forwarded-proto"),
                                          state_.trustedProxyAddresses))
      return Unexpected{
          recordAuthFailure(request, key, routeName, "direct_access_requires_https_proxy_or_local_peer")};
    if (sealed) {
      auto opened = authenticateSealed(request, auth, key, routeName);
      if (!opened) return Unexpected{opened.error()};
      auth = std::move(opened).value();
    } else {
      auto secret = currentDirectAccessSecret(*state_.tokenStore);
      if (!secret) return Unexpected{LocalHTTPError::internalServerError(secret.error().description())};
      if (!*secret || !constantTimeEquals(std::string_view(auth.credential), std::string_view(**secret)))
        return Unexpected{recordAuthFailure(request, key, routeName, "invalid_direct_access_token")};
    }
  }

  // 11. The owner's approval of this key under this credential.
  const std::string controllerId = localControllerId(auth.publicKey);
  const bool pairing = auth.kind == Kind::localPairing;
  ApprovalAuditContext context{request.method, request.path, routeName, controllerId,
                               pairing ? "local pairing code" : "direct-access secret"};
  auto approval = state_.approvalGate->checkOwnerApproval(
      pairing ? VantrelControllerApproval::CredentialKind::localPairingCode
              : VantrelControllerApproval::CredentialKind::directAccessSecret,
      auth.credential, auth.publicKey, host, context);
  if (!approval) return Unexpected{approval.error()};

  // 12. Admission may have closed while this ran.
  if (!state_.admissionOpen() || (state_.admissionGeneration ? state_.admissionGeneration() : 0) != generation)
    return Unexpected{LocalHTTPError::unauthorized("controller_admission_changed")};
  state_.budgets->clearFailures(key);
  if (pairing) state_.pairingLockout->noteSuccessfulPairing();
  if (isAuditedControllerPath(request.path)) {
    if (auto attempt = state_.budgets->nextAuditAttempt(key, AuthAuditSignature::success(), state_.clock->now()))
      writeAudit(request, host, routeName, "authorized",
                 auditDetailForAttempt("Controller request authorized", *attempt), controllerId);
  }
  auth.remoteAddress = host;
  auth.routeName = routeName;
  auth.approvalCredentialId = std::move(approval).value();
  auth.admissionGeneration = generation;
  return auth;
}

Result<LocalControllerAuth, LocalHTTPError> LocalRequestAuthorizer::authenticateSealed(const LocalHTTPRequest& request,
                                                                                       LocalControllerAuth token,
                                                                                       const AuthFailureKey& key,
                                                                                       std::string_view routeName) {
  const bool pairing = token.kind == Kind::localPairing;
  if (!state_.sealedAuthenticator)
    return Unexpected{LocalHTTPError::internalServerError("sealed local credentials are not available")};

  LocalSealedCredentialRequest sealedRequest{
      request.method,
      request.target,
      request.body,
      pairing ? *token.sealedLocalPairingToken : *token.sealedDirectAccessToken,
      request.headerValue(VantrelLocalPairingRequestProof::nonceHeader),
      request.headerValue(VantrelLocalPairingRequestProof::proofHeader),
      request.headerValue(VantrelLocalPairingRequestProof::issuedAtHeader),
  };

  auto secretCheck = [this, pairing](SealedKind kind, std::string_view secret,
                                     std::string_view controllerPublicKey) -> Result<bool, LocalHTTPError> {
    if (pairing) {
      if (kind != SealedKind::localPairing) return false;
      if (auto refusal = checkPairingLockout(controllerPublicKey)) return Unexpected{*refusal};
      const std::string current = state_.pairingCode ? state_.pairingCode().value_or("") : "";
      return constantTimeEquals(secret, std::string_view(current));
    }
    if (kind != SealedKind::directAccess) return false;
    auto stored = currentDirectAccessSecret(*state_.tokenStore);
    if (!stored) return Unexpected{LocalHTTPError::internalServerError(stored.error().description())};
    if (!*stored) return false;
    return constantTimeEquals(secret, std::string_view(**stored));
  };
  auto consumeNonce = [this](std::string_view controllerPublicKey, std::string_view nonce,
                             Clock::WallTime expiresAt) -> Result<bool, LocalHTTPError> {
    auto consumed = state_.replayStore->consume(nonce, controllerPublicKey, expiresAt, state_.clock->wallNow());
    if (!consumed)
      return Unexpected{LocalHTTPError::internalServerError(std::string(LocalPairingReplayStateError::reason))};
    return *consumed;
  };

  auto opened = state_.sealedAuthenticator->authenticate(sealedRequest, state_.clock->wallNow(), secretCheck,
                                                         consumeNonce);
  if (!opened) {
    if (const auto* passed = std::get_if<LocalHTTPError>(&opened.error())) return Unexpected{*passed};
    const auto& refusal = std::get<AuthError>(opened.error());
    const SealedReasons& reasons = pairing ? kPairingReasons : kDirectReasons;
    switch (refusal.kind()) {
      case AuthError::Kind::unsupportedCredential:
      case AuthError::Kind::invalidRequestProof:
        return Unexpected{recordAuthFailure(request, key, routeName, reasons.proof)};
      case AuthError::Kind::invalidSealedCredential:
      case AuthError::Kind::invalidCredential: {
        LocalHTTPError error = recordAuthFailure(request, key, routeName, reasons.credential);
        if (pairing) recordWrongPairingCode(request, key.peer, routeName);
        return Unexpected{error};
      }
      case AuthError::Kind::replayedRequest:
        return Unexpected{recordAuthFailure(request, key, routeName, reasons.replayed)};
    }
    return Unexpected{recordAuthFailure(request, key, routeName, reasons.proof)};
  }
  token.credential = opened->secret;
  if (pairing) token.localPairingChallenge = opened->challenge;
  return token;
}

}  // namespace vantrel
