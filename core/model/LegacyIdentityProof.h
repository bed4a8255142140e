#pragma once
// The older local device probe: a controller sends a fresh challenge, and the
// host signs it together with its device id and public key, so the controller
// learns that the answering host holds the key its record names and that the
// record's id was made from that key.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/Json.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

struct Device;
class DeviceIdentity;

struct VantrelLegacyLocalDeviceIdentityProof {
  std::string challenge;  // echoed as sent
  std::string signature;  // unpadded base64url of a DER P-256 ECDSA signature

  static VantrelLegacyLocalDeviceIdentityProof fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelLegacyLocalDeviceIdentityProof&,
                         const VantrelLegacyLocalDeviceIdentityProof&) = default;
};

enum class VantrelLegacyLocalDeviceIdentityError {
  invalidChallenge,       // not 43 characters of canonical base64url for 32 bytes
  invalidDeviceIdentity,  // id not made from the key, no key, or not this host's key
  signingFailed,          // the crypto library refused to sign
};

std::string_view describe(VantrelLegacyLocalDeviceIdentityError error);

inline constexpr std::string_view kLegacyLocalDeviceProofTag = "vantrel-legacy-local-device-proof-v1";

// The signed bytes: tag, challenge, device id and public key (empty when the
// record has none), each as a 4-byte big-endian UTF-8 length and its bytes.
Bytes legacyIdentityProofTranscript(std::string_view challenge, std::string_view deviceId,
                                    const std::optional<std::string>& publicKey);

// True when the trimmed id starts with "local-" and ends with "-" and the
// compact fingerprint of the key text as given, and the key is not empty
// after trimming.
bool deviceIdMatchesPublicKey(std::string_view deviceId, const std::optional<std::string>& publicKey);

// The host's proof for its own record. The record's id must match its key and
// the key must be this identity's.
Result<VantrelLegacyLocalDeviceIdentityProof, VantrelLegacyLocalDeviceIdentityError> makeLegacyIdentityProof(
    std::string_view challenge, const Device& device, const DeviceIdentity& identity);

// The controller's check of a received proof against the challenge it sent
// and the record it received. Every failure answers false.
bool verifyLegacyIdentityProof(const std::optional<VantrelLegacyLocalDeviceIdentityProof>& proof,
                               std::string_view sentChallenge, const Device& device);

}  // namespace vantrel
