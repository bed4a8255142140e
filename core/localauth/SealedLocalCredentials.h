#pragma once
// Sealed local credentials: a controller never sends the host's pairing code
// or direct-access secret in clear. It seals the secret for the host's
// identity key into "local.v2.<key>.<challenge>.<sealed>" (or "direct.v2...")
// and signs each request that carries it (VantrelLocalPairingRequestProof).
// These are the pure parts: shape tests, sealing, opening, the proof headers
// and the sealed direct-access configuration. The host's authenticator, which
// awaits the local control plane's checks, is in SealedCredentialAuthenticator.h.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/identity/CryptoError.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/json/Json.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

struct DirectAccessConfigResponse;

enum class VantrelLocalSealedCredentialKind { localPairing, directAccess };

enum class VantrelLocalPairingCredentialError { invalidToken, invalidChallenge, emptyCredential, decryptionFailed };

std::string_view describe(VantrelLocalPairingCredentialError error);

// Sealing and proof signing fail with the credential's own error or pass the
// session crypto's on.
using VantrelLocalCredentialSealingError = std::variant<VantrelLocalPairingCredentialError, VantrelSessionCryptoError>;

struct VantrelLocalCredentialSealingContext {
  std::string controllerPublicKey;  // the third part, as written
  std::string challenge;            // the fourth part, canonical
  friend bool operator==(const VantrelLocalCredentialSealingContext&,
                         const VantrelLocalCredentialSealingContext&) = default;
};

struct VantrelLocalPairingCredential {
  using SealingContext = VantrelLocalCredentialSealingContext;
  struct Opened {
    std::string pairingCode;
    std::string controllerPublicKey;
    std::string challenge;
    friend bool operator==(const Opened&, const Opened&) = default;
  };
};

struct VantrelLocalDirectCredential {
  using SealingContext = VantrelLocalCredentialSealingContext;
  struct Opened {
    std::string secret;
    std::string controllerPublicKey;
    std::string challenge;
    friend bool operator==(const Opened&, const Opened&) = default;
  };
};

// What the host hands back for a request it accepted.
struct VantrelAuthenticatedLocalSealedCredential {
  VantrelLocalSealedCredentialKind kind = VantrelLocalSealedCredentialKind::localPairing;
  std::string secret;               // the opened pairing code or direct-access secret
  std::string controllerPublicKey;  // third part as received
  std::string challenge;            // fourth part
  std::string nonce;                // the request's nonce header
  Clock::WallTime expiresAt;        // issued-at + 270 s: how long the nonce must be remembered
  friend bool operator==(const VantrelAuthenticatedLocalSealedCredential&,
                         const VantrelAuthenticatedLocalSealedCredential&) = default;
};

// 43 characters of unpadded base64url that decode to 32 bytes and encode back
// to the same text.
inline bool isCanonicalChallenge(std::string_view text) {
  return VantrelLocalPairingRequestProof::isCanonicalNonce(text);
}

inline bool isPairingCredentialToken(std::string_view text) {
  return VantrelLocalPairingRequestProof::isLocalPairingToken(text);
}
inline bool isDirectCredentialToken(std::string_view text) {
  return VantrelLocalPairingRequestProof::isDirectAccessToken(text);
}
inline bool isSealedCredentialToken(std::string_view text) {
  return isPairingCredentialToken(text) || isDirectCredentialToken(text);
}

// Controller side. The secret is trimmed (white space and line breaks); the
// challenge must be canonical; a fresh AES-GCM nonce seals every credential.
Result<std::string, VantrelLocalCredentialSealingError> sealPairingCredential(std::string_view pairingCode,
                                                                              std::string_view challenge,
                                                                              const DeviceIdentity& controller,
                                                                              std::string_view hostPublicKey);
Result<std::string, VantrelLocalCredentialSealingError> sealDirectCredential(std::string_view secret,
                                                                             std::string_view challenge,
                                                                             const DeviceIdentity& controller,
                                                                             std::string_view hostPublicKey);

// invalidToken unless the text has the form's five parts, a non-empty key, a
// canonical challenge and a sealed part that reads as base64url.
Result<VantrelLocalCredentialSealingContext, VantrelLocalPairingCredentialError> pairingSealingContext(
    std::string_view credential);
Result<VantrelLocalCredentialSealingContext, VantrelLocalPairingCredentialError> directSealingContext(
    std::string_view credential);

// Host side: parse, then open with the host's identity and the key of the
// third part. A box that does not open, or that holds empty or non-UTF-8
// text, is decryptionFailed. The secret comes back untrimmed.
Result<VantrelLocalPairingCredential::Opened, VantrelLocalPairingCredentialError> openPairingCredential(
    std::string_view credential, const DeviceIdentity& host);
Result<VantrelLocalDirectCredential::Opened, VantrelLocalPairingCredentialError> openDirectCredential(
    std::string_view credential, const DeviceIdentity& host);

// The three proof headers (nonce, issued-at, proof) for one request. `target`
// is the request target exactly as the request line will carry it (path as
// sent, percent-escapes kept, then "?" and the query when there is one): the
// host verifies over the target it receives, so both sign the same bytes.
Result<std::vector<std::pair<std::string, std::string>>, VantrelLocalCredentialSealingError> requestProofHeaders(
    std::string_view method, std::string_view target, std::string_view credential, std::string_view body,
    std::string_view nonce, Clock::WallTime issuedAt, const DeviceIdentity& controller);

// Seals a direct-access configuration for a controller of the same account:
// the JSON of the record, sealed for `controllerPublicKey` with the
// direct-access purpose and `salt`, as unpadded base64url.
using VantrelDirectAccessConfigSealingError = std::variant<json::EncodingError, VantrelSessionCryptoError>;

struct VantrelLocalDirectAccessConfigProtector {
  static Result<std::string, VantrelDirectAccessConfigSealingError> seal(const DirectAccessConfigResponse& config,
                                                                         const DeviceIdentity& host,
                                                                         std::string_view controllerPublicKey,
                                                                         std::string_view salt);
};

}  // namespace vantrel
