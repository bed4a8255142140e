#include "core/localauth/SealedCredentialAuthenticator.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "core/encoding/Base64.h"

namespace vantrel {

namespace {

using AuthError = VantrelLocalSealedCredentialAuthenticationError;
using AuthResult = Result<VantrelAuthenticatedLocalSealedCredential, SealedCredentialAuthenticationFailure>;

AuthResult refuse(AuthError::Kind kind) { return Unexpected{SealedCredentialAuthenticationFailure(AuthError(kind))}; }

// The whole text as a decimal number of seconds since 1970.
std::optional<double> parseIssuedAt(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double secondsSinceEpoch(Clock::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

Clock::WallTime wallTimeFromSeconds(double seconds) {
  return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

asio::awaitable<AuthResult> authenticateSealedCredential(SealedCredentialRequest request, const DeviceIdentity& host,
                                                         const Clock& clock, SealedCredentialChecks checks) {
  VantrelLocalSealedCredentialKind kind;
  Result<VantrelLocalCredentialSealingContext, VantrelLocalPairingCredentialError> context =
      Unexpected{VantrelLocalPairingCredentialError::invalidToken};
  if (isPairingCredentialToken(request.credential)) {
    kind = VantrelLocalSealedCredentialKind::localPairing;
    context = pairingSealingContext(request.credential);
  } else if (isDirectCredentialToken(request.credential)) {
    kind = VantrelLocalSealedCredentialKind::directAccess;
    context = directSealingContext(request.credential);
  } else {
    co_return refuse(AuthError::Kind::unsupportedCredential);
  }
  if (!context.ok()) co_return refuse(AuthError::Kind::invalidSealedCredential);

  const double now = secondsSinceEpoch(clock.wallNow());
  if (!request.nonce || !request.proof || !request.issuedAt) co_return refuse(AuthError::Kind::invalidRequestProof);
  const auto issuedAt = parseIssuedAt(*request.issuedAt);
  if (!issuedAt || *issuedAt < now - static_cast<double>(kSealedRequestMaximumAge.count()) ||
      *issuedAt > now + static_cast<double>(kSealedRequestMaximumSkew.count()))
    co_return refuse(AuthError::Kind::invalidRequestProof);
  if (!isCanonicalChallenge(*request.nonce)) co_return refuse(AuthError::Kind::invalidRequestProof);

  auto controllerKey = dataFromBase64URL(context->controllerPublicKey);
  if (!controllerKey || controllerKey->size() != 64) co_return refuse(AuthError::Kind::invalidRequestProof);
  // The issued-at header text itself is signed, not a number re-written from it.
  if (!VantrelLocalPairingRequestProof::verify(request.method, request.target, request.credential, request.body,
                                               *request.nonce, *request.issuedAt, *request.proof, *controllerKey))
    co_return refuse(AuthError::Kind::invalidRequestProof);
  const Clock::WallTime expiresAt =
      wallTimeFromSeconds(*issuedAt + static_cast<double>(kSealedRequestMaximumAge.count()));

  std::string secret;
  if (kind == VantrelLocalSealedCredentialKind::localPairing) {
    auto opened = openPairingCredential(request.credential, host);
    if (!opened.ok()) co_return refuse(AuthError::Kind::invalidSealedCredential);
    secret = std::move(opened->pairingCode);
  } else {
    auto opened = openDirectCredential(request.credential, host);
    if (!opened.ok()) co_return refuse(AuthError::Kind::invalidSealedCredential);
    secret = std::move(opened->secret);
  }

  auto current = co_await checks.credentialIsCurrent(kind, secret, context->controllerPublicKey);
  if (!current.ok()) co_return Unexpected{SealedCredentialAuthenticationFailure(current.error())};
  if (!*current) co_return refuse(AuthError::Kind::invalidCredential);

  auto fresh = co_await checks.recordFreshNonce(context->controllerPublicKey, *request.nonce, expiresAt);
  if (!fresh.ok()) co_return Unexpected{SealedCredentialAuthenticationFailure(fresh.error())};
  if (!*fresh) co_return refuse(AuthError::Kind::replayedRequest);

  // Again after the nonce is on record: a secret replaced meanwhile refuses.
  auto stillCurrent = co_await checks.credentialIsCurrent(kind, secret, context->controllerPublicKey);
  if (!stillCurrent.ok()) co_return Unexpected{SealedCredentialAuthenticationFailure(stillCurrent.error())};
  if (!*stillCurrent) co_return refuse(AuthError::Kind::invalidCredential);

  co_return VantrelAuthenticatedLocalSealedCredential{kind,
                                                      std::move(secret),
                                                      std::move(context->controllerPublicKey),
                                                      std::move(context->challenge),
                                                      std::move(*request.nonce),
                                                      expiresAt};
}

}  // namespace vantrel
