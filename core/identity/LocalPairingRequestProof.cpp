#include "core/identity/LocalPairingRequestProof.h"

#include <chrono>
#include <cstdint>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/identity/Transcript.h"

namespace vantrel {

std::string VantrelLocalSealedCredentialAuthenticationError::description() const {
  switch (kind_) {
    case Kind::unsupportedCredential: return "unsupported_credential";
    case Kind::invalidRequestProof: return "invalid_request_proof";
    case Kind::invalidSealedCredential: return "invalid_sealed_credential";
    case Kind::invalidCredential: return "invalid_credential";
    case Kind::replayedRequest: return "replayed_request";
  }
  return {};
}

namespace {

bool hasSealedCredentialShape(std::string_view token, std::string_view formTag) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
    if (parts.size() > 5) return false;
  }
  return parts.size() == 5 && parts[0] == formTag && parts[1] == "v2";
}

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool VantrelLocalPairingRequestProof::isLocalPairingToken(std::string_view token) {
  return hasSealedCredentialShape(token, "local");
}

bool VantrelLocalPairingRequestProof::isDirectAccessToken(std::string_view token) {
  return hasSealedCredentialShape(token, "direct");
}

bool VantrelLocalPairingRequestProof::isCanonicalNonce(std::string_view nonce) {
  if (nonce.size() != 43) return false;
  for (char c : nonce) {
    // The strict decoder also takes the standard alphabet; a nonce must not.
    if (c == '+' || c == '/' || c == '=') return false;
  }
  auto bytes = dataFromBase64URL(nonce);
  return bytes && bytes->size() == 32 && base64URLEncodedString(*bytes) == nonce;
}

std::string VantrelLocalPairingRequestProof::issuedAtText(Clock::WallTime issuedAt) {
  // duration_cast truncates toward zero, also before 1970.
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(issuedAt.time_since_epoch()).count());
}

Bytes VantrelLocalPairingRequestProof::transcript(std::string_view method, std::string_view target,
                                                  std::string_view token, std::string_view body, std::string_view nonce,
                                                  std::string_view issuedAt) {
  return encodeTranscript({std::string(transcriptLabel), upperCased(method), std::string(target), std::string(token),
                           authorizationDigest(body), std::string(nonce), std::string(issuedAt)});
}

Result<std::vector<std::pair<std::string, std::string>>, VantrelRequestSigningError>
VantrelLocalPairingRequestProof::signedHeaders(std::string_view method, std::string_view target, std::string_view token,
                                               std::string_view body, const DeviceIdentity& identity,
                                               std::string_view nonce, Clock::WallTime issuedAt) {
  if (!isCanonicalNonce(nonce)) {
    return Unexpected{
        VantrelRequestSigningError(VantrelLocalSealedCredentialAuthenticationError::Kind::invalidRequestProof)};
  }
  const std::string issuedAtValue = issuedAtText(issuedAt);
  auto signature = identity.sign(transcript(method, target, token, body, nonce, issuedAtValue));
  if (!signature.ok()) return Unexpected{VantrelRequestSigningError(signature.error())};
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back(std::string(nonceHeader), std::string(nonce));
  headers.emplace_back(std::string(issuedAtHeader), issuedAtValue);
  headers.emplace_back(std::string(proofHeader), base64URLEncodedString(*signature));
  return headers;
}

bool VantrelLocalPairingRequestProof::verify(std::string_view method, std::string_view target, std::string_view token,
                                             std::string_view body, std::string_view nonce, std::string_view issuedAt,
                                             std::string_view proof, const Bytes& controllerPublicKey) {
  if (!isCanonicalNonce(nonce)) return false;
  auto signature = dataFromBase64URL(proof);
  if (!signature || signature->empty()) return false;
  return verifyP256Signature(controllerPublicKey, transcript(method, target, token, body, nonce, issuedAt), *signature);
}

std::string randomBase64URLNonce() { return base64URLEncodedString(secureRandomBytes(32)); }

}  // namespace vantrel
