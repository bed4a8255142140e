#include "core/localauth/LegacyDeviceProof.h"

#include <map>

#include "core/approval/KeyFingerprint.h"
#include "core/identity/Digest.h"
#include "core/json/Json.h"
#include "core/util/Text.h"

namespace vantrel {

std::string_view rawValue(VantrelLocalDeviceCredentialKind kind) {
  switch (kind) {
    case VantrelLocalDeviceCredentialKind::localPairingCode: return "localPairingCode";
  }
  return {};
}

VantrelLocalDeviceEnrollmentError VantrelLocalDeviceEnrollmentError::deviceKeySubstituted(
    std::string enrolledFingerprint, std::string presentedFingerprint) {
  VantrelLocalDeviceEnrollmentError error(Kind::deviceKeySubstituted);
  error.enrolled_ = std::move(enrolledFingerprint);
  error.presented_ = std::move(presentedFingerprint);
  return error;
}

std::string VantrelLocalDeviceEnrollmentError::description() const {
  switch (kind_) {
    case Kind::deviceKeySubstituted:
      return "This Mac's device key changed from " + enrolled_ + " to " + presented_ +
             " under the same pairing code. If you did not rebuild this Mac, another device on this network may be "
             "impersonating it. To reconnect a Mac you rebuilt, reset its pairing code on the Mac and pair again.";
    case Kind::missingPublicKey: return "This Mac did not provide a device key.";
    case Kind::missingCredential: return "This Mac has no saved pairing code to verify its device key against.";
    case Kind::invalidStoredEnrollment: return "Stored local device key enrollment data is invalid.";
  }
  return {};
}

std::string deviceKeyEnrollmentKey(std::string_view pairingCode) {
  std::string material(rawValue(VantrelLocalDeviceCredentialKind::localPairingCode));
  material.push_back('\0');
  material += trimmedWhitespaceAndNewlines(pairingCode);
  const SHA256Digest digest = sha256(material);
  return hexString(digest.data(), digest.size());
}

namespace {

using Map = std::map<std::string, std::string>;
using Failure = VantrelLocalDeviceEnrollmentFailure;

Result<Map, Failure> loadMap(TokenStore& store) {
  auto stored = store.read(VantrelTokenKey::enrolledLocalDeviceKeys);
  if (!stored.ok()) return Unexpected{Failure(stored.error())};
  if (!*stored) return Map{};
  const Failure invalid(VantrelLocalDeviceEnrollmentError::Kind::invalidStoredEnrollment);
  if ((*stored)->empty()) return Unexpected{invalid};
  auto map = json::decode<Map>(**stored);
  if (!map.ok()) return Unexpected{invalid};
  for (const auto& [key, value] : *map) {
    if (key.empty() || trimmedWhitespaceAndNewlines(value).empty()) return Unexpected{invalid};
  }
  return std::move(*map);
}

bool isBlank(std::optional<std::string_view> text) { return !text || trimmedWhitespaceAndNewlines(*text).empty(); }

}  // namespace

Result<VantrelLocalDeviceEnrollmentResult, Failure> VantrelLocalDeviceEnrollment::enrollDeviceKey(
    std::string_view pairingCode, std::optional<std::string_view> publicKey) const {
  if (isBlank(publicKey)) return Unexpected{Failure(VantrelLocalDeviceEnrollmentError::Kind::missingPublicKey)};
  if (isBlank(pairingCode)) return Unexpected{Failure(VantrelLocalDeviceEnrollmentError::Kind::missingCredential)};
  const std::string enrollmentKey = deviceKeyEnrollmentKey(pairingCode);
  std::string fingerprint = keyFingerprint(*publicKey);
  auto map = loadMap(*store_);
  if (!map.ok()) return Unexpected{map.error()};
  if (auto found = map->find(enrollmentKey); found != map->end()) {
    if (found->second == *publicKey)
      return VantrelLocalDeviceEnrollmentResult{VantrelLocalDeviceEnrollmentResult::Kind::alreadyEnrolled,
                                                std::move(fingerprint)};
    return Unexpected{
        Failure(VantrelLocalDeviceEnrollmentError::deviceKeySubstituted(keyFingerprint(found->second), fingerprint))};
  }
  map->emplace(enrollmentKey, std::string(*publicKey));
  auto text = json::encode(*map);
  if (!text.ok()) return Unexpected{Failure(VantrelLocalDeviceEnrollmentError::Kind::invalidStoredEnrollment)};
  auto written = store_->write(*text, VantrelTokenKey::enrolledLocalDeviceKeys);
  if (!written.ok()) return Unexpected{Failure(written.error())};
  return VantrelLocalDeviceEnrollmentResult{VantrelLocalDeviceEnrollmentResult::Kind::newlyEnrolled,
                                            std::move(fingerprint)};
}

Result<bool, Failure> VantrelLocalDeviceEnrollment::isDeviceKeyEnrolled(
    std::string_view pairingCode, std::optional<std::string_view> publicKey) const {
  if (isBlank(publicKey) || isBlank(pairingCode)) return false;
  auto map = loadMap(*store_);
  if (!map.ok()) return Unexpected{map.error()};
  auto found = map->find(deviceKeyEnrollmentKey(pairingCode));
  if (found == map->end()) return false;
  if (found->second == *publicKey) return true;
  return Unexpected{Failure(VantrelLocalDeviceEnrollmentError::deviceKeySubstituted(keyFingerprint(found->second),
                                                                                    keyFingerprint(*publicKey)))};
}

}  // namespace vantrel
