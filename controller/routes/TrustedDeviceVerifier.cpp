#include "controller/routes/TrustedDeviceVerifier.h"

#include "core/approval/KeyPinning.h"
#include "core/localauth/LegacyDeviceProof.h"
#include "core/util/Text.h"

namespace vantrel {

TrustedDeviceKeyMode trustedDeviceKeyModeFor(const Device& device, bool firstContactRecordSeeded,
                                             const std::optional<LocalAuthorizationHostKey>& verificationTarget,
                                             const std::optional<LocalAuthorizationHostKey>& boundSession) {
  if (firstContactRecordSeeded) return TrustedDeviceKeyMode::pinOnFirstUse;
  auto standsBehind = [&](const std::optional<LocalAuthorizationHostKey>& vouched) {
    return vouched && vouched->hostId == device.id && device.publicKey &&
           trimmedWhitespaceAndNewlines(*device.publicKey) == vouched->hostIdentityKey;
  };
  if (standsBehind(verificationTarget) || standsBehind(boundSession)) {
    return TrustedDeviceKeyMode::verifiedByLocalAuthorization;
  }
  return TrustedDeviceKeyMode::requirePinnedKey;
}

void VantrelTrustedDeviceVerifier::setSessionID(const std::optional<std::string>& id) {
  if (id == sessionID_) return;
  sessionID_ = id;
  verifiedKeys_.clear();
}

ModelResult<std::optional<std::string>> VantrelTrustedDeviceVerifier::verifyTrustedDevice(
    const Device& device, TrustedDeviceKeyMode mode, const PairingCodeLookup& pairingCode) {
  const std::pair<std::string, std::string> cacheKey{device.id, device.publicKey.value_or("")};
  if (sessionID_ && verifiedKeys_.count(cacheKey)) return std::optional<std::string>();

  auto code = pairingCode();
  if (!code) return Unexpected{code.error()};
  VantrelKeyPinning pinning(*store_);
  std::optional<std::string_view> key;
  if (device.publicKey) key = *device.publicKey;
  std::optional<std::string> result;
  if (*code) {
    if (device.publicKey && !trimmedWhitespaceAndNewlines(*device.publicKey).empty()) {
      auto matches = pinning.matchesPinnedDeviceKey(device.id, key);
      if (!matches) return Unexpected{ModelError(matches.error())};
    }
    auto enrolled = VantrelLocalDeviceEnrollment(*store_).enrollDeviceKey(**code, key);
    if (!enrolled) return Unexpected{ModelError(enrolled.error())};
    if (enrolled->kind == VantrelLocalDeviceEnrollmentResult::Kind::newlyEnrolled) result = enrolled->fingerprint;
  } else {
    switch (mode) {
      case TrustedDeviceKeyMode::pinOnFirstUse: {
        auto pinned = pinning.pinDevicePublicKey(device.id, key);
        if (!pinned) return Unexpected{ModelError(pinned.error())};
        if (pinned->kind == VantrelKeyPinningResult::Kind::newlyTrusted) result = pinned->fingerprint;
        break;
      }
      case TrustedDeviceKeyMode::requirePinnedKey: {
        auto matches = pinning.matchesPinnedDeviceKey(device.id, key);
        if (!matches) return Unexpected{ModelError(matches.error())};
        if (!*matches) return Unexpected{ModelError(VantrelLocalAuthorizationError::pairingRequired)};
        break;
      }
      case TrustedDeviceKeyMode::verifiedByLocalAuthorization: {
        auto matches = pinning.matchesPinnedDeviceKey(device.id, key);
        if (!matches) return Unexpected{ModelError(matches.error())};
        break;
      }
    }
  }
  if (sessionID_) verifiedKeys_.insert(cacheKey);
  return result;
}

}  // namespace vantrel
