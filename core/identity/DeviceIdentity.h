#pragma once
// The device's long-lived P-256 key: its ECDSA signing key, and as a raw
// scalar its key-agreement key for session crypto. Public keys travel as the
// raw 64-byte X||Y form, written as unpadded base64url (86 characters).

#include <optional>
#include <string>
#include <string_view>

#include "core/identity/CryptoError.h"
#include "core/storage/TokenStore.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

class DeviceIdentity {
 public:
  // Loads the key stored under devicePrivateKey, or generates and stores a
  // new one when nothing usable is stored (absent, undecodable, no valid
  // scalar). Store errors are raised unchanged; a key whose write failed is
  // never returned. Serialised process-wide, so owners starting together on
  // an empty store end up with one identity.
  static Result<DeviceIdentity, TokenStoreError> loadOrCreate(TokenStore& store);

  // A fresh random key.
  static DeviceIdentity generate();

  // Exactly 32 big-endian bytes with 0 < d < n; anything else gives absent.
  static std::optional<DeviceIdentity> fromRawPrivateKey(const Bytes& scalar);

  // The 32-byte scalar, as stored (base64url) under devicePrivateKey.
  const Bytes& rawPrivateKey() const { return scalar_; }
  // X||Y, 64 bytes, derived from the scalar.
  const Bytes& rawPublicKey() const { return publicKey_; }
  std::string publicKeyBase64URL() const;

  // ECDSA P-256 over SHA-256 of the message; DER-encoded signature.
  Result<Bytes, VantrelSessionCryptoError> sign(const Bytes& message) const;

  friend bool operator==(const DeviceIdentity& a, const DeviceIdentity& b) { return a.scalar_ == b.scalar_; }

 private:
  DeviceIdentity(Bytes scalar, Bytes publicKey) : scalar_(std::move(scalar)), publicKey_(std::move(publicKey)) {}

  Bytes scalar_;
  Bytes publicKey_;
};

// A controller's public key as it travels: exactly the unpadded base64url of
// 64 bytes X||Y that name a point on P-256.
bool isValidP256PublicKeyText(std::string_view text);

// Checks a DER ECDSA P-256 / SHA-256 signature against a raw 64-byte public
// key. A malformed key or signature verifies as false.
bool verifyP256Signature(const Bytes& rawPublicKey, const Bytes& message, const Bytes& derSignature);

}  // namespace vantrel
