#pragma once
// The controller's guard on the older local path: the first device key a Mac
// presents under a pairing code is pinned, and a different key under the same
// code is refused with an explanation. The pairing code itself is never
// stored, only a digest of it. The proof that a host holds its key is in
// core/model/LegacyIdentityProof.h.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/model/LegacyIdentityProof.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

enum class VantrelLocalDeviceCredentialKind { localPairingCode };

std::string_view rawValue(VantrelLocalDeviceCredentialKind kind);

struct VantrelLocalDeviceEnrollmentResult {
  enum class Kind { alreadyEnrolled, newlyEnrolled };
  Kind kind = Kind::alreadyEnrolled;
  std::string fingerprint;  // of the presented key
  friend bool operator==(const VantrelLocalDeviceEnrollmentResult&,
                         const VantrelLocalDeviceEnrollmentResult&) = default;
};

class VantrelLocalDeviceEnrollmentError {
 public:
  enum class Kind { deviceKeySubstituted, missingPublicKey, missingCredential, invalidStoredEnrollment };

  VantrelLocalDeviceEnrollmentError(Kind kind) : kind_(kind) {}  // NOLINT: a case reads as its error
  static VantrelLocalDeviceEnrollmentError deviceKeySubstituted(std::string enrolledFingerprint,
                                                                std::string presentedFingerprint);

  Kind kind() const { return kind_; }
  const std::string& enrolledFingerprint() const { return enrolled_; }
  const std::string& presentedFingerprint() const { return presented_; }
  // User-facing text.
  std::string description() const;

  friend bool operator==(const VantrelLocalDeviceEnrollmentError&, const VantrelLocalDeviceEnrollmentError&) = default;

 private:
  Kind kind_;
  std::string enrolled_;
  std::string presented_;
};

using VantrelLocalDeviceEnrollmentFailure = std::variant<VantrelLocalDeviceEnrollmentError, TokenStoreError>;

// Lower-case hex SHA-256 of "localPairingCode", a zero byte and the trimmed code.
std::string deviceKeyEnrollmentKey(std::string_view pairingCode);

// Keeps its map as JSON under `enrolledLocalDeviceKeys`. Reads, changes and
// writes the whole map: two calls on one store must not run at once.
class VantrelLocalDeviceEnrollment {
 public:
  // The store must outlive this value.
  explicit VantrelLocalDeviceEnrollment(TokenStore& store) : store_(&store) {}
  TokenStore& store() const { return *store_; }

  // Pins the key (exactly as given) on first sight under the code; after
  // that only the identical text passes. Nothing is written on a refusal.
  Result<VantrelLocalDeviceEnrollmentResult, VantrelLocalDeviceEnrollmentFailure> enrollDeviceKey(
      std::string_view pairingCode, std::optional<std::string_view> publicKey) const;

  // Never writes: true for exactly this key, false when an input is missing
  // or nothing is pinned under the code, deviceKeySubstituted for another key.
  Result<bool, VantrelLocalDeviceEnrollmentFailure> isDeviceKeyEnrolled(
      std::string_view pairingCode, std::optional<std::string_view> publicKey) const;

 private:
  TokenStore* store_;
};

}  // namespace vantrel
