#include "agent/local/LocalRequestAuthorization.h"

#include "agent/local/LocalRouteFailures.h"
#include "core/identity/Digest.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/localauth/SealedCredentialAuthenticator.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using AuthKind = LocalControllerAuth::Kind;
using AuthError = VantrelLocalSealedCredentialAuthenticationError;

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
      auth.kind = AuthKind::localPairing;
      auth.credential = pieces[2];
    } else if (pieces[0] == "direct") {
      auth.kind = AuthKind::directAccess;
      auth.credential = pieces[2];
    } else if (pieces[0] == "account") {
      auth.kind = AuthKind::legacyAccount;
    } else {
      return std::nullopt;
    }
    auth.publicKey = pieces[3];
    return auth;
  }
  if (pieces.size() == 5 && pieces[1] == "v2") {
    if (pieces[0] == "local") {
      auth.kind = AuthKind::localPairing;
      auth.sealedLocalPairingToken = std::string(token);
    } else if (pieces[0] == "direct") {
      auth.kind = AuthKind::directAccess;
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
    case AuthKind::localPairing: return AuthFailureScope::pairingCode;
    case AuthKind::directAccess: return AuthFailureScope::directAccessController;
    case AuthKind::legacyAccount: break;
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
                                                                        std::string_view routeName,
                                                                        std::string_view auditText) {
  const auto now = state_.clock->now();
  if (state_.budgets->hasBudget(key, now)) return std::nullopt;
  if (auto attempt = state_.budgets->nextAuditAttempt(key, rateLimitedSignature(auditText), now))
    writeAudit(request, key.peer, routeName, "rate_limited", auditDetailForAttempt(auditText, *attempt));
  return LocalHTTPError::unauthorized("too_many_auth_failures");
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
  if (!state_.pairingLockout->recordWrongPairingCode(peer)) return;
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

asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> LocalRequestAuthorizer::authorizeControllerRequest(
    const LocalHTTPRequest& request) {
  auto pending = screen(request);
  if (!pending) co_return Unexpected{pending.error()};
  if (pending->sealed) {
    auto proven = co_await authenticateSealed(request, *pending);
    if (!proven) co_return Unexpected{proven.error()};
    pending->auth = std::move(proven).value();
  }
  co_return conclude(request, std::move(pending).value());
}

Result<LocalRequestAuthorizer::Pending, LocalHTTPError> LocalRequestAuthorizer::screen(
    const LocalHTTPRequest& request) {
  // Admission, and the generation the success must still see.
  if (!state_.admissionOpen || !state_.admissionOpen())
    return Unexpected{LocalHTTPError::unauthorized("controller_admission_closed")};
  const std::uint64_t generation = state_.admissionGeneration ? state_.admissionGeneration() : 0;

  // Client host and token.
  const auto forwardedFor = request.headerView("x-forwarded-for");
  const std::string host = effectiveClientHost(request.remotePeer, forwardedFor, state_.trustedProxyAddresses);
  std::optional<LocalControllerAuth> token;
  if (const std::string* authorization = request.header("authorization");
      authorization && authorization->starts_with("Bearer "))
    token = parseControllerBearerToken(std::string_view(*authorization).substr(7));
  const AuthFailureKey key{host, authFailureScopeFor(token)};
  const std::string routeName(auditRouteName(request, state_.trustedProxyAddresses));

  if (auto refusal = requireAuthBudget(request, key, routeName)) return Unexpected{*refusal};
  if (!token) return Unexpected{recordAuthFailure(request, key, routeName, "missing_local_controller_token")};
  if (token->kind == AuthKind::legacyAccount)
    return Unexpected{recordAuthFailure(request, key, routeName, "native_login_update_required")};

  Pending pending{*token, key, routeName, generation, token->sealedLocalPairingToken || token->sealedDirectAccessToken};
  const LocalControllerAuth& auth = pending.auth;
  if (auth.kind == AuthKind::localPairing) {
    // The pairing code works only for direct peers on the local network.
    if (auto refusal = localNetworkPeerRefusal(request, localPeerCode::kLocalPairingCodePrefix))
      return Unexpected{recordAuthFailure(request, key, routeName, *refusal)};
    if (pending.sealed) return pending;
    if (auto refusal = checkPairingLockout(auth.publicKey)) return Unexpected{*refusal};
    const std::string current = state_.pairingCode ? state_.pairingCode().value_or("") : "";
    if (!constantTimeEquals(std::string_view(auth.credential), std::string_view(current))) {
      LocalHTTPError refusal = recordAuthFailure(request, key, routeName, "invalid_local_pairing_code");
      recordWrongPairingCode(request, host, routeName);
      return Unexpected{refusal};
    }
    return pending;
  }
  // Direct access from the local network, the mesh, or a trusted HTTPS proxy.
  if (!isLocalOrTrustedHTTPSProxyOrigin(request.remotePeer, forwardedFor, request.headerView("x-forwarded-proto"),
                                        state_.trustedProxyAddresses))
    return Unexpected{recordAuthFailure(request, key, routeName, "direct_access_requires_https_proxy_or_local_peer")};
  if (pending.sealed) return pending;
  auto secret = currentDirectAccessSecret(*state_.tokenStore);
  if (!secret) return Unexpected{storeFailure(secret.error())};
  if (!*secret || !constantTimeEquals(std::string_view(auth.credential), std::string_view(**secret)))
    return Unexpected{recordAuthFailure(request, key, routeName, "invalid_direct_access_token")};
  return pending;
}

Result<LocalControllerAuth, LocalHTTPError> LocalRequestAuthorizer::conclude(const LocalHTTPRequest& request,
                                                                             Pending pending) {
  LocalControllerAuth auth = std::move(pending.auth);
  const std::string& host = pending.key.peer;
  const std::string& routeName = pending.routeName;

  // The owner's approval of this key under this credential.
  const std::string controllerId = localControllerId(auth.publicKey);
  const bool pairing = auth.kind == AuthKind::localPairing;
  ApprovalAuditContext context{request.method, request.path, routeName, controllerId,
                               pairing ? "local pairing code" : "direct-access secret"};
  auto approval =
      state_.approvalGate->checkOwnerApproval(pairing ? VantrelControllerApproval::CredentialKind::localPairingCode
                                                      : VantrelControllerApproval::CredentialKind::directAccessSecret,
                                              auth.credential, auth.publicKey, host, context);
  if (!approval) return Unexpected{approval.error()};

  // Admission may have closed while this ran.
  if (!state_.admissionOpen() || (state_.admissionGeneration ? state_.admissionGeneration() : 0) != pending.generation)
    return Unexpected{LocalHTTPError::unauthorized("controller_admission_changed")};
  state_.budgets->clearFailures(pending.key);
  if (pairing) state_.pairingLockout->noteSuccessfulPairing(host);
  if (isAuditedControllerPath(request.path)) {
    if (auto attempt =
            state_.budgets->nextAuditAttempt(pending.key, AuthAuditSignature::success(), state_.clock->now()))
      writeAudit(request, host, routeName, "authorized",
                 auditDetailForAttempt("Controller request authorized", *attempt), controllerId);
  }
  auth.remoteAddress = host;
  auth.routeName = routeName;
  auth.approvalCredentialId = std::move(approval).value();
  auth.admissionGeneration = pending.generation;
  return auth;
}

Result<DeviceIdentity, LocalHTTPError> LocalRequestAuthorizer::hostIdentity() {
  if (identity_) return *identity_;
  auto loaded = state_.deviceIdentity ? state_.deviceIdentity() : DeviceIdentity::loadOrCreate(*state_.tokenStore);
  if (!loaded) return Unexpected{storeFailure(loaded.error())};
  identity_ = *loaded;
  return std::move(loaded).value();
}

Result<bool, LocalHTTPError> LocalRequestAuthorizer::sealedSecretIsCurrent(bool pairing,
                                                                           VantrelLocalSealedCredentialKind kind,
                                                                           std::string_view secret,
                                                                           std::string_view controllerPublicKey) {
  if (pairing) {
    if (kind != VantrelLocalSealedCredentialKind::localPairing) return false;
    if (auto refusal = checkPairingLockout(controllerPublicKey)) return Unexpected{*refusal};
    const std::string current = state_.pairingCode ? state_.pairingCode().value_or("") : "";
    return constantTimeEquals(secret, std::string_view(current));
  }
  if (kind != VantrelLocalSealedCredentialKind::directAccess) return false;
  auto stored = currentDirectAccessSecret(*state_.tokenStore);
  if (!stored) return Unexpected{storeFailure(stored.error())};
  if (!*stored) return false;
  return constantTimeEquals(secret, std::string_view(**stored));
}

namespace {

asio::awaitable<LocalCredentialCheckResult> readyCheck(LocalCredentialCheckResult result) { co_return result; }

// A check's refusal travels through the authenticator as a check failure and
// is taken back out unchanged.
LocalCredentialCheckResult carry(Result<bool, LocalHTTPError> result, std::optional<LocalHTTPError>& carried) {
  if (result) return *result;
  carried = result.error();
  return Unexpected{LocalCredentialCheckFailure{result.error().code()}};
}

}  // namespace

asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> LocalRequestAuthorizer::authenticateSealed(
    const LocalHTTPRequest& request, Pending pending) {
  LocalControllerAuth token = std::move(pending.auth);
  const bool pairing = token.kind == AuthKind::localPairing;
  auto identity = hostIdentity();
  if (!identity) co_return Unexpected{identity.error()};
  const DeviceIdentity host = std::move(identity).value();

  SealedCredentialRequest sealedRequest;
  sealedRequest.credential = pairing ? *token.sealedLocalPairingToken : *token.sealedDirectAccessToken;
  sealedRequest.method = request.method;
  sealedRequest.target = request.target;
  sealedRequest.body = request.body;
  sealedRequest.nonce = request.headerValue(VantrelLocalPairingRequestProof::nonceHeader);
  sealedRequest.issuedAt = request.headerValue(VantrelLocalPairingRequestProof::issuedAtHeader);
  sealedRequest.proof = request.headerValue(VantrelLocalPairingRequestProof::proofHeader);

  std::optional<LocalHTTPError> carried;
  SealedCredentialChecks checks;
  checks.credentialIsCurrent = [this, pairing, &carried](VantrelLocalSealedCredentialKind kind, std::string secret,
                                                         std::string controllerKey) {
    return readyCheck(carry(sealedSecretIsCurrent(pairing, kind, secret, controllerKey), carried));
  };
  checks.recordFreshNonce = [this, &carried](std::string controllerKey, std::string nonce, Clock::WallTime expiresAt) {
    Result<bool, LocalHTTPError> fresh = false;
    auto consumed = state_.replayStore->consume(nonce, controllerKey, expiresAt, state_.clock->wallNow());
    if (consumed)
      fresh = *consumed;
    else
      fresh = Unexpected{LocalHTTPError::internalServerError(std::string(LocalPairingReplayStateError::reason))};
    return readyCheck(carry(std::move(fresh), carried));
  };

  auto opened = co_await authenticateSealedCredential(std::move(sealedRequest), host, *state_.clock, std::move(checks));
  if (!opened) {
    if (std::holds_alternative<LocalCredentialCheckFailure>(opened.error())) {
      if (carried) co_return Unexpected{*carried};
      co_return Unexpected{
          LocalHTTPError::internalServerError(std::get<LocalCredentialCheckFailure>(opened.error()).description)};
    }
    const auto& refusal = std::get<AuthError>(opened.error());
    const SealedReasons& reasons = pairing ? kPairingReasons : kDirectReasons;
    const AuthFailureKey& key = pending.key;
    switch (refusal.kind()) {
      case AuthError::Kind::invalidSealedCredential:
      case AuthError::Kind::invalidCredential: {
        LocalHTTPError error = recordAuthFailure(request, key, pending.routeName, reasons.credential);
        if (pairing) recordWrongPairingCode(request, key.peer, pending.routeName);
        co_return Unexpected{error};
      }
      case AuthError::Kind::replayedRequest:
        co_return Unexpected{recordAuthFailure(request, key, pending.routeName, reasons.replayed)};
      case AuthError::Kind::unsupportedCredential:
      case AuthError::Kind::invalidRequestProof: break;
    }
    co_return Unexpected{recordAuthFailure(request, key, pending.routeName, reasons.proof)};
  }
  token.credential = opened->secret;
  if (pairing) token.localPairingChallenge = opened->challenge;
  co_return token;
}

asio::awaitable<LocalControllerAuth> requireAuthorizedController(const LocalControllerAuthorization& authorize,
                                                                 const LocalHTTPRequest& request) {
  auto auth = co_await authorize(request);
  if (!auth) throw auth.error();
  co_return std::move(auth).value();
}

}  // namespace vantrel
