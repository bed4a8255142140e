#include "core/approval/KeyPinning.h"

#include <array>
#include <mutex>

#include "core/approval/KeyFingerprint.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

// Pinning loads, changes and saves the whole map; without this two pins of
// different peers at once could each save a map missing the other's entry.
std::mutex& pinsLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

VantrelKeyPinningError VantrelKeyPinningError::missingPublicKey(std::string peerId) {
  VantrelKeyPinningError error;
  error.kind_ = Kind::missingPublicKey;
  error.peerId_ = std::move(peerId);
  return error;
}

VantrelKeyPinningError VantrelKeyPinningError::publicKeyChanged(std::string peerId, std::string expectedFingerprint,
                                                                std::string actualFingerprint) {
  VantrelKeyPinningError error;
  error.kind_ = Kind::publicKeyChanged;
  error.peerId_ = std::move(peerId);
  error.expected_ = std::move(expectedFingerprint);
  error.actual_ = std::move(actualFingerprint);
  return error;
}

std::string VantrelKeyPinningError::description() const {
  switch (kind_) {
    case Kind::missingPublicKey: return "Peer " + peerId_ + " did not provide a public key.";
    case Kind::publicKeyChanged:
      return "Peer " + peerId_ + " public key changed from " + expected_ + " to " + actual_ + ".";
  }
  return {};
}

std::string KeyPinningFailure::description() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, VantrelKeyPinningError> || std::is_same_v<T, TokenStoreError>)
          return error.description();
        else
          return error.what();
      },
      cause_);
}

std::optional<std::string> trimmedKeyText(std::optional<std::string_view> key) {
  if (!key) return std::nullopt;
  std::string_view text = trimmedWhitespaceAndNewlines(*key);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

Result<VantrelKeyPinning::Pins, KeyPinningFailure> VantrelKeyPinning::loadPins(VantrelTokenKey tokenKey) const {
  auto stored = store_->read(tokenKey);
  if (!stored) return Unexpected{stored.error()};
  if (!*stored || (*stored)->empty()) return Pins{};
  // Invalid UTF-8 is refused by the parser as a decoding error.
  auto pins = json::decode<Pins>(**stored);
  if (!pins) return Unexpected{pins.error()};
  return std::move(pins).value();
}

Status<KeyPinningFailure> VantrelKeyPinning::savePins(const Pins& pins, VantrelTokenKey tokenKey) const {
  auto text = json::encode(pins);
  if (!text) return Unexpected{text.error()};
  auto written = store_->write(*text, tokenKey);
  if (!written) return Unexpected{written.error()};
  return {};
}

Result<VantrelKeyPinningResult, KeyPinningFailure> VantrelKeyPinning::pin(std::string_view peerId,
                                                                          std::optional<std::string_view> key,
                                                                          VantrelTokenKey tokenKey) const {
  auto trimmed = trimmedKeyText(key);
  if (!trimmed) return Unexpected{VantrelKeyPinningError::missingPublicKey(std::string(peerId))};

  std::lock_guard lock(pinsLock());
  auto pins = loadPins(tokenKey);
  if (!pins) return Unexpected{pins.error()};
  std::string fingerprint = keyFingerprint(*trimmed);
  if (auto found = pins->find(std::string(peerId)); found != pins->end()) {
    if (found->second == *trimmed) return VantrelKeyPinningResult::alreadyTrusted(std::move(fingerprint));
    return Unexpected{VantrelKeyPinningError::publicKeyChanged(std::string(peerId), keyFingerprint(found->second),
                                                               std::move(fingerprint))};
  }
  pins->emplace(std::string(peerId), *trimmed);
  auto saved = savePins(*pins, tokenKey);
  if (!saved) return Unexpected{saved.error()};
  return VantrelKeyPinningResult::newlyTrusted(std::move(fingerprint));
}

Result<bool, KeyPinningFailure> VantrelKeyPinning::matchesPinnedDeviceKey(std::string_view peerId,
                                                                          std::optional<std::string_view> key) const {
  auto trimmed = trimmedKeyText(key);
  if (!trimmed) return Unexpected{VantrelKeyPinningError::missingPublicKey(std::string(peerId))};
  auto pins = loadPins(VantrelTokenKey::pinnedDevicePublicKeys);
  if (!pins) return Unexpected{pins.error()};
  auto found = pins->find(std::string(peerId));
  if (found == pins->end()) return false;
  if (found->second == *trimmed) return true;
  return Unexpected{VantrelKeyPinningError::publicKeyChanged(std::string(peerId), keyFingerprint(found->second),
                                                             keyFingerprint(*trimmed))};
}

Result<std::optional<std::string>, KeyPinningFailure> VantrelKeyPinning::pinnedDeviceKey(
    std::string_view peerId) const {
  auto pins = loadPins(VantrelTokenKey::pinnedDevicePublicKeys);
  if (!pins) return Unexpected{pins.error()};
  auto found = pins->find(std::string(peerId));
  if (found == pins->end()) return std::optional<std::string>{};
  return std::optional<std::string>{found->second};
}

Result<std::set<std::string>, KeyPinningFailure> VantrelKeyPinning::pinnedDeviceKeys() const {
  auto pins = loadPins(VantrelTokenKey::pinnedDevicePublicKeys);
  if (!pins) return Unexpected{pins.error()};
  std::set<std::string> ids;
  for (const auto& [id, key] : *pins) ids.insert(id);
  return ids;
}

}  // namespace vantrel
