#pragma once
// The request proof that goes with a sealed local credential: a controller
// that sends a local pairing or direct-access token signs each request with
// its identity key over a length-prefixed transcript, so the host can tell the
// request comes from the key the credential names, for this very method,
// target and body.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/identity/CryptoError.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalCredentialError.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

// A malformed nonce, or the signing itself failed.
using VantrelRequestSigningError =
    std::variant<VantrelLocalSealedCredentialAuthenticationError, VantrelSessionCryptoError>;

struct VantrelLocalPairingRequestProof {
  static constexpr std::string_view nonceHeader = "x-vantrel-controller-nonce";
  static constexpr std::string_view issuedAtHeader = "x-vantrel-controller-issued-at";
  static constexpr std::string_view proofHeader = "x-vantrel-controller-proof";
  static constexpr std::string_view transcriptLabel = "vantrel-local-pairing-request-v2";

  // "local.v2.<key>.<challenge>.<sealed>": split at every "." with empty
  // parts kept, exactly five parts, the form tag first and "v2" second.
  static bool isLocalPairingToken(std::string_view token);
  // The same shape with "direct" as the form tag.
  static bool isDirectAccessToken(std::string_view token);

  // 43 characters of unpadded base64url that decode to exactly 32 bytes and
  // encode back to the same text (no stray bits in the last character).
  static bool isCanonicalNonce(std::string_view nonce);

  // Whole seconds since 1970-01-01T00:00:00Z, truncated toward zero.
  static std::string issuedAtText(Clock::WallTime issuedAt);

  // Seven items, each as a 4-byte big-endian UTF-8 length and its bytes: the
  // label, the upper-cased method, the target (path, and "?" and the query
  // when there is one), the token, the body's SHA-256 as unpadded base64url,
  // the nonce and the issued-at text.
  static Bytes transcript(std::string_view method, std::string_view target, std::string_view token,
                          std::string_view body, std::string_view nonce, std::string_view issuedAt);

  // The three headers, in the order nonce, issued-at, proof (the DER
  // signature as unpadded base64url).
  static Result<std::vector<std::pair<std::string, std::string>>, VantrelRequestSigningError> signedHeaders(
      std::string_view method, std::string_view target, std::string_view token, std::string_view body,
      const DeviceIdentity& identity, std::string_view nonce, Clock::WallTime issuedAt);

  // The host's check of the signature alone: canonical nonce, a proof that
  // decodes, and a signature by `controllerPublicKey` (raw 64 bytes) over the
  // transcript rebuilt from the texts as received. Time window, replay and
  // credential checks are the caller's.
  static bool verify(std::string_view method, std::string_view target, std::string_view token, std::string_view body,
                     std::string_view nonce, std::string_view issuedAt, std::string_view proof,
                     const Bytes& controllerPublicKey);
};

// 32 bytes from the system's secure random source as unpadded base64url (43
// characters).
std::string randomBase64URLNonce();

}  // namespace vantrel
