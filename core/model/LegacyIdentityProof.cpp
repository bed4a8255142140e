#include "core/model/LegacyIdentityProof.h"

#include <cstdint>
#include <initializer_list>

#include "core/approval/KeyFingerprint.h"
#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/model/Devices.h"

namespace vantrel {

namespace {

constexpr std::string_view kLocalIdPrefix = "local-";

// Length of a white-space or line-break character starting at text[i], or 0.
// ASCII plus the Unicode spaces and separators a pasted id may carry.
std::size_t whitespaceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  unsigned c = byte(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && byte(i + 1) == 0x80) {
    unsigned d = byte(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trimmed(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t n = whitespaceLength(text, start)) start += n;
  text.remove_prefix(start);
  // Scan forward for the last non-space character, since UTF-8 can't be stepped backwards cheaply.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = whitespaceLength(text, i)) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return text.substr(0, end);
}

void appendItem(Bytes& out, std::string_view item) {
  auto size = static_cast<std::uint32_t>(item.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), item.begin(), item.end());
}

}  // namespace

VantrelLegacyLocalDeviceIdentityProof VantrelLegacyLocalDeviceIdentityProof::fromJSON(const json::ObjectReader& r) {
  return VantrelLegacyLocalDeviceIdentityProof{
      r.required<std::string>("challenge"),
      r.required<std::string>("signature"),
  };
}

void VantrelLegacyLocalDeviceIdentityProof::toJSON(const json::ObjectWriter& w) const {
  w.put("challenge", challenge);
  w.put("signature", signature);
}

std::string_view describe(VantrelLegacyLocalDeviceIdentityError error) {
  switch (error) {
    case VantrelLegacyLocalDeviceIdentityError::invalidChallenge:
      return "The device challenge is not a valid 32-byte nonce.";
    case VantrelLegacyLocalDeviceIdentityError::invalidDeviceIdentity:
      return "The device record does not match this device's identity key.";
    case VantrelLegacyLocalDeviceIdentityError::signingFailed: return "The device identity proof could not be signed.";
  }
  return "";
}

Bytes legacyIdentityProofTranscript(std::string_view challenge, std::string_view deviceId,
                                    const std::optional<std::string>& publicKey) {
  Bytes out;
  std::string_view key = publicKey ? std::string_view(*publicKey) : std::string_view();
  for (std::string_view item : {kLegacyLocalDeviceProofTag, challenge, deviceId, key}) appendItem(out, item);
  return out;
}

bool deviceIdMatchesPublicKey(std::string_view deviceId, const std::optional<std::string>& publicKey) {
  if (!publicKey || trimmed(*publicKey).empty()) return false;
  std::string_view id = trimmed(deviceId);
  std::string suffix = "-" + compactKeyFingerprint(*publicKey);
  // "local-" followed directly by the fingerprint matches: its "-" starts the suffix.
  return id.starts_with(kLocalIdPrefix) && id.ends_with(suffix);
}

Result<VantrelLegacyLocalDeviceIdentityProof, VantrelLegacyLocalDeviceIdentityError> makeLegacyIdentityProof(
    std::string_view challenge, const Device& device, const DeviceIdentity& identity) {
  using Error = VantrelLegacyLocalDeviceIdentityError;
  if (!VantrelLocalPairingRequestProof::isCanonicalNonce(challenge)) return Unexpected{Error::invalidChallenge};
  if (!deviceIdMatchesPublicKey(device.id, device.publicKey)) return Unexpected{Error::invalidDeviceIdentity};
  if (*device.publicKey != identity.publicKeyBase64URL()) return Unexpected{Error::invalidDeviceIdentity};
  auto signature = identity.sign(legacyIdentityProofTranscript(challenge, device.id, device.publicKey));
  if (!signature.ok()) return Unexpected{Error::signingFailed};
  return VantrelLegacyLocalDeviceIdentityProof{std::string(challenge), base64URLEncodedString(*signature)};
}

bool verifyLegacyIdentityProof(const std::optional<VantrelLegacyLocalDeviceIdentityProof>& proof,
                               std::string_view sentChallenge, const Device& device) {
  if (!proof || proof->challenge != sentChallenge) return false;
  if (!VantrelLocalPairingRequestProof::isCanonicalNonce(sentChallenge)) return false;
  if (!device.publicKey || !deviceIdMatchesPublicKey(device.id, device.publicKey)) return false;
  auto key = dataFromBase64URL(*device.publicKey);
  auto signature = dataFromBase64URL(proof->signature);
  if (!key || !signature) return false;
  return verifyP256Signature(*key, legacyIdentityProofTranscript(sentChallenge, device.id, device.publicKey),
                             *signature);
}

}  // namespace vantrel
