#pragma once
// Trust on first use: the first public key a peer presents is pinned under
// its id, and a later, different key is refused.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/Json.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

class VantrelKeyPinningError {
 public:
  enum class Kind { missingPublicKey, publicKeyChanged };

  VantrelKeyPinningError() = default;
  static VantrelKeyPinningError missingPublicKey(std::string peerId);
  static VantrelKeyPinningError publicKeyChanged(std::string peerId, std::string expectedFingerprint,
                                                 std::string actualFingerprint);

  Kind kind() const { return kind_; }
  const std::string& peerId() const { return peerId_; }
  // Fingerprint of the pinned key; empty for missingPublicKey.
  const std::string& expectedFingerprint() const { return expected_; }
  // Fingerprint of the presented key; empty for missingPublicKey.
  const std::string& actualFingerprint() const { return actual_; }
  // User-facing text.
  std::string description() const;

  friend bool operator==(const VantrelKeyPinningError&, const VantrelKeyPinningError&) = default;

 private:
  Kind kind_ = Kind::missingPublicKey;
  std::string peerId_;
  std::string expected_;
  std::string actual_;
};

struct VantrelKeyPinningResult {
  enum class Kind { alreadyTrusted, newlyTrusted };

  static VantrelKeyPinningResult alreadyTrusted(std::string fingerprint) {
    return {Kind::alreadyTrusted, std::move(fingerprint)};
  }
  static VantrelKeyPinningResult newlyTrusted(std::string fingerprint) {
    return {Kind::newlyTrusted, std::move(fingerprint)};
  }

  Kind kind = Kind::alreadyTrusted;
  std::string fingerprint;

  friend bool operator==(const VantrelKeyPinningResult&, const VantrelKeyPinningResult&) = default;
};

// Any failure of a pinning call: the pin's own verdict, or the store or JSON
// error that kept it from deciding.
class KeyPinningFailure {
 public:
  using Cause = std::variant<VantrelKeyPinningError, TokenStoreError, json::DecodingError, json::EncodingError>;

  KeyPinningFailure() = default;
  KeyPinningFailure(VantrelKeyPinningError e) : cause_(std::move(e)) {}  // NOLINT
  KeyPinningFailure(TokenStoreError e) : cause_(std::move(e)) {}         // NOLINT
  KeyPinningFailure(json::DecodingError e) : cause_(std::move(e)) {}     // NOLINT
  KeyPinningFailure(json::EncodingError e) : cause_(std::move(e)) {}     // NOLINT

  const Cause& cause() const { return cause_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&cause_);
  }
  std::string description() const;

 private:
  Cause cause_;
};

// Trims white space and line breaks (ASCII and Unicode) from both ends;
// absent when the key is absent or nothing is left.
std::optional<std::string> trimmedKeyText(std::optional<std::string_view> key);

class VantrelKeyPinning {
 public:
  using Pins = std::map<std::string, std::string>;

  // The store must outlive this value and its copies.
  explicit VantrelKeyPinning(TokenStore& store) : store_(&store) {}
  TokenStore& store() const { return *store_; }

  // Pins `key` for `peerId` under `tokenKey` on first use; a later call must
  // present the same key. The peer id is used as given (not trimmed).
  Result<VantrelKeyPinningResult, KeyPinningFailure> pin(std::string_view peerId, std::optional<std::string_view> key,
                                                         VantrelTokenKey tokenKey) const;
  Result<VantrelKeyPinningResult, KeyPinningFailure> pinDevicePublicKey(std::string_view peerId,
                                                                        std::optional<std::string_view> key) const {
    return pin(peerId, key, VantrelTokenKey::pinnedDevicePublicKeys);
  }
  Result<VantrelKeyPinningResult, KeyPinningFailure> pinControllerPublicKey(std::string_view peerId,
                                                                            std::optional<std::string_view> key) const {
    return pin(peerId, key, VantrelTokenKey::pinnedControllerPublicKeys);
  }

  // Never pins: false without a pin, true for the same key, publicKeyChanged
  // for another one.
  Result<bool, KeyPinningFailure> matchesPinnedDeviceKey(std::string_view peerId,
                                                         std::optional<std::string_view> key) const;
  Result<std::optional<std::string>, KeyPinningFailure> pinnedDeviceKey(std::string_view peerId) const;
  Result<std::set<std::string>, KeyPinningFailure> pinnedDeviceKeys() const;

  // Absent or empty text is no pins; anything but a JSON object of texts fails.
  Result<Pins, KeyPinningFailure> loadPins(VantrelTokenKey tokenKey) const;
  Status<KeyPinningFailure> savePins(const Pins& pins, VantrelTokenKey tokenKey) const;

 private:
  TokenStore* store_;
};

}  // namespace vantrel
