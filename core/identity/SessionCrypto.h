#pragma once
// Sealing one payload for one peer: P-256 ECDH between the own identity and
// the peer's public key, HKDF-SHA256 (salt = the caller's context text, info
// = the purpose label) to an AES-256 key, then AES-256-GCM without AAD. The
// sealed form is nonce(12) || ciphertext || tag(16). Each purpose has its
// own label, so a key derived for one never opens another's payloads.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/identity/CryptoError.h"
#include "core/identity/DeviceIdentity.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

struct SymmetricKey {
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const SymmetricKey&, const SymmetricKey&) = default;
};

// An AES-GCM sealed payload split into its parts.
struct AESGCMSealedBox {
  static constexpr std::size_t nonceSize = 12;
  static constexpr std::size_t tagSize = 16;

  Bytes nonce;
  Bytes ciphertext;
  Bytes tag;

  Bytes combined() const;
};

namespace VantrelSessionPurpose {
inline constexpr std::string_view command = "vantrel-command-v1";
inline constexpr std::string_view screenFrame = "vantrel-screen-frame-v1";
inline constexpr std::string_view localDirectAccess = "vantrel-local-direct-access-v1";
inline constexpr std::string_view localDirectReadiness = "vantrel-local-direct-readiness-v1";
inline constexpr std::string_view localPairingCredential = "vantrel-local-pairing-credential-v2";
inline constexpr std::string_view localDirectCredential = "vantrel-local-direct-credential-v2";
}  // namespace VantrelSessionPurpose

template <class T>
using SessionCryptoResult = Result<T, VantrelSessionCryptoError>;

// Every seal takes (plaintext, own identity, peer public-key text, salt text);
// every open takes (sealed bytes, own identity, peer public-key text, salt
// text). The peer key text is base64url (standard base64 is accepted too).
struct VantrelSessionCrypto {
  static constexpr std::string_view algorithm = "p256-hkdf-sha256-aes-gcm";

  using Seal = SessionCryptoResult<Bytes> (*)(const Bytes&, const DeviceIdentity&, std::string_view, std::string_view);
  using Open = Seal;

  static SessionCryptoResult<Bytes> sealScreenFrame(const Bytes& plaintext, const DeviceIdentity& identity,
                                                    std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> openScreenFrame(const Bytes& sealed, const DeviceIdentity& identity,
                                                    std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> sealLocalDirectAccess(const Bytes& plaintext, const DeviceIdentity& identity,
                                                          std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> openLocalDirectAccess(const Bytes& sealed, const DeviceIdentity& identity,
                                                          std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> sealLocalDirectReadiness(const Bytes& plaintext, const DeviceIdentity& identity,
                                                             std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> openLocalDirectReadiness(const Bytes& sealed, const DeviceIdentity& identity,
                                                             std::string_view peerPublicKey, std::string_view salt);
  // A given nonce must be 12 bytes; callers of the system leave it absent.
  static SessionCryptoResult<Bytes> sealLocalPairingCredential(const Bytes& plaintext, const DeviceIdentity& identity,
                                                               std::string_view peerPublicKey, std::string_view salt,
                                                               const std::optional<Bytes>& nonce);
  static SessionCryptoResult<Bytes> sealLocalPairingCredential(const Bytes& plaintext, const DeviceIdentity& identity,
                                                               std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> openLocalPairingCredential(const Bytes& sealed, const DeviceIdentity& identity,
                                                               std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> sealLocalDirectCredential(const Bytes& plaintext, const DeviceIdentity& identity,
                                                              std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> openLocalDirectCredential(const Bytes& sealed, const DeviceIdentity& identity,
                                                              std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> sealCommand(const Bytes& plaintext, const DeviceIdentity& identity,
                                                std::string_view peerPublicKey, std::string_view salt);
  static SessionCryptoResult<Bytes> openCommand(const Bytes& sealed, const DeviceIdentity& identity,
                                                std::string_view peerPublicKey, std::string_view salt);

  // ECDH (X coordinate) then HKDF-SHA256 to 32 bytes. The salt is used as
  // given: not trimmed, and empty means an empty HKDF salt.
  static SessionCryptoResult<SymmetricKey> deriveKey(const DeviceIdentity& identity, std::string_view peerPublicKey,
                                                     std::string_view salt, std::string_view label);
  static SessionCryptoResult<SymmetricKey> commandKey(const DeviceIdentity& identity, std::string_view peerPublicKey,
                                                      std::string_view salt);

  // Fewer than 28 bytes fail with incorrectParameterSize.
  static SessionCryptoResult<AESGCMSealedBox> sealedBox(const Bytes& combined);

  // AES-256-GCM under a fresh random nonce; gives the combined form.
  static SessionCryptoResult<Bytes> sealCombined(const Bytes& plaintext, const SymmetricKey& key);
  // Opens the combined form; never gives partial plaintext.
  static SessionCryptoResult<Bytes> openCombined(const Bytes& combined, const SymmetricKey& key);
  // The same with associated data bound into the tag.
  static SessionCryptoResult<Bytes> sealCombined(const Bytes& plaintext, const SymmetricKey& key,
                                                 const Bytes& associatedData);
  static SessionCryptoResult<Bytes> openCombined(const Bytes& combined, const SymmetricKey& key,
                                                 const Bytes& associatedData);
  // HKDF-SHA256 to 32 bytes from a shared secret already agreed elsewhere.
  static SessionCryptoResult<SymmetricKey> hkdfKey(const Bytes& secret, const Bytes& salt, std::string_view info);
  // The P-256 ECDH shared secret (X coordinate) between the own key and a raw
  // 64-byte peer key; invalidKey when the peer key is not on the curve.
  static SessionCryptoResult<Bytes> sharedSecret(const DeviceIdentity& identity, const Bytes& peerRawPublicKey);
};

// The kept command key of one session (salt: the session id), so that one
// session's commands cost one key agreement.
class VantrelSessionCommandCrypto {
 public:
  static constexpr std::string_view algorithm = VantrelSessionCrypto::algorithm;

  static SessionCryptoResult<VantrelSessionCommandCrypto> derive(const DeviceIdentity& identity,
                                                                 std::string_view peerPublicKey, std::string_view salt);

  explicit VantrelSessionCommandCrypto(SymmetricKey key) : symmetricKey_(key) {}
  const SymmetricKey& symmetricKey() const { return symmetricKey_; }

  SessionCryptoResult<Bytes> seal(const Bytes& plaintext) const { return sealWithKey(plaintext, symmetricKey_); }
  SessionCryptoResult<Bytes> open(const Bytes& sealed) const { return openWithKey(sealed, symmetricKey_); }

  static SessionCryptoResult<Bytes> sealWithKey(const Bytes& plaintext, const SymmetricKey& key);
  static SessionCryptoResult<Bytes> openWithKey(const Bytes& sealed, const SymmetricKey& key);

 private:
  SymmetricKey symmetricKey_;
};

}  // namespace vantrel
