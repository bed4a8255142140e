#include "core/identity/SessionCrypto.h"

#include <openssl/rand.h>

#include "core/encoding/Base64.h"
#include "core/identity/OpenSSLHandles.h"

namespace vantrel {

using CryptoErrorKind = VantrelSessionCryptoError::Kind;

std::string VantrelSessionCryptoError::description() const {
  switch (kind_) {
    case CryptoErrorKind::invalidPeerPublicKey: return "The peer public key is not valid.";
    case CryptoErrorKind::missingCombinedCiphertext: return "The encrypted payload could not be serialized.";
    case CryptoErrorKind::invalidKey: return "The key is not a valid P-256 key.";
    case CryptoErrorKind::incorrectParameterSize: return "The encrypted payload is too short.";
    case CryptoErrorKind::authenticationFailure: return "The encrypted payload could not be authenticated.";
    case CryptoErrorKind::operationFailed: return "The cryptographic operation failed.";
  }
  return "The cryptographic operation failed.";
}

Bytes AESGCMSealedBox::combined() const {
  Bytes out;
  out.reserve(nonce.size() + ciphertext.size() + tag.size());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

namespace {

// OpenSSL wants a non-null pointer even for empty input.
const unsigned char* dataOrEmpty(const void* data) {
  static const unsigned char empty = 0;
  return data != nullptr ? static_cast<const unsigned char*>(data) : &empty;
}

SessionCryptoResult<Bytes> ecdhSharedSecret(const DeviceIdentity& identity, const Bytes& peerRaw) {
  ossl::PKey peer = ossl::p256PublicKey(peerRaw);
  if (!peer) return Unexpected{CryptoErrorKind::invalidKey};
  ossl::PKey own = ossl::p256PrivateKey(identity.rawPrivateKey(), identity.rawPublicKey());
  if (!own) return Unexpected{CryptoErrorKind::operationFailed};
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return Unexpected{CryptoErrorKind::operationFailed};
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return Unexpected{CryptoErrorKind::invalidKey};
  std::size_t length = 0;
  if (EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1) return Unexpected{CryptoErrorKind::operationFailed};
  Bytes secret(length);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) return Unexpected{CryptoErrorKind::operationFailed};
  secret.resize(length);
  return secret;
}

SessionCryptoResult<SymmetricKey> hkdfSHA256(const Bytes& secret, std::string_view salt, std::string_view info) {
  ossl::Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return Unexpected{CryptoErrorKind::operationFailed};
  ossl::KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return Unexpected{CryptoErrorKind::operationFailed};
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(dataOrEmpty(secret.data())),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(dataOrEmpty(salt.data())),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(dataOrEmpty(info.data())),
                                        info.size()),
      OSSL_PARAM_construct_end(),
  };
  SymmetricKey key;
  if (EVP_KDF_derive(ctx.get(), key.bytes.data(), key.bytes.size(), params) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  return key;
}

SessionCryptoResult<Bytes> sealWithNonce(const Bytes& plaintext, const SymmetricKey& key, const Bytes& nonce,
                                         const Bytes& associatedData = {}) {
  if (nonce.size() != AESGCMSealedBox::nonceSize) return Unexpected{CryptoErrorKind::incorrectParameterSize};
  ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Unexpected{CryptoErrorKind::operationFailed};
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce.data()) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  AESGCMSealedBox box{nonce, Bytes(plaintext.size()), Bytes(AESGCMSealedBox::tagSize)};
  int length = 0;
  int aadLength = 0;
  if (!associatedData.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &aadLength, associatedData.data(),
                                                   static_cast<int>(associatedData.size())) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), box.ciphertext.data(), &length, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  int finalLength = 0;
  unsigned char scratch[16];
  if (EVP_EncryptFinal_ex(ctx.get(), scratch, &finalLength) != 1) return Unexpected{CryptoErrorKind::operationFailed};
  if (static_cast<std::size_t>(length + finalLength) != plaintext.size())
    return Unexpected{CryptoErrorKind::operationFailed};
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(box.tag.size()), box.tag.data()) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  Bytes combined = box.combined();
  if (combined.size() != plaintext.size() + AESGCMSealedBox::nonceSize + AESGCMSealedBox::tagSize)
    return Unexpected{CryptoErrorKind::missingCombinedCiphertext};
  return combined;
}

Bytes randomNonce() {
  Bytes nonce(AESGCMSealedBox::nonceSize);
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) nonce.clear();
  return nonce;
}

SessionCryptoResult<Bytes> sealFresh(const Bytes& plaintext, const SymmetricKey& key,
                                     const Bytes& associatedData = {}) {
  Bytes nonce = randomNonce();
  if (nonce.empty()) return Unexpected{CryptoErrorKind::operationFailed};
  return sealWithNonce(plaintext, key, nonce, associatedData);
}

SessionCryptoResult<Bytes> sealFor(std::string_view label, const Bytes& plaintext, const DeviceIdentity& identity,
                                   std::string_view peer, std::string_view salt,
                                   const std::optional<Bytes>& nonce = std::nullopt) {
  auto key = VantrelSessionCrypto::deriveKey(identity, peer, salt, label);
  if (!key) return Unexpected{key.error()};
  if (nonce) return sealWithNonce(plaintext, *key, *nonce);
  return sealFresh(plaintext, *key);
}

SessionCryptoResult<Bytes> openFor(std::string_view label, const Bytes& sealed, const DeviceIdentity& identity,
                                   std::string_view peer, std::string_view salt) {
  auto key = VantrelSessionCrypto::deriveKey(identity, peer, salt, label);
  if (!key) return Unexpected{key.error()};
  return VantrelSessionCrypto::openCombined(sealed, *key);
}

}  // namespace

SessionCryptoResult<SymmetricKey> VantrelSessionCrypto::deriveKey(const DeviceIdentity& identity,
                                                                  std::string_view peerPublicKey, std::string_view salt,
                                                                  std::string_view label) {
  auto peerRaw = dataFromBase64URL(peerPublicKey);
  if (!peerRaw) return Unexpected{CryptoErrorKind::invalidPeerPublicKey};
  auto secret = ecdhSharedSecret(identity, *peerRaw);
  if (!secret) return Unexpected{secret.error()};
  auto key = hkdfSHA256(*secret, salt, label);
  OPENSSL_cleanse(secret->data(), secret->size());
  return key;
}

SessionCryptoResult<SymmetricKey> VantrelSessionCrypto::commandKey(const DeviceIdentity& identity,
                                                                   std::string_view peerPublicKey,
                                                                   std::string_view salt) {
  return deriveKey(identity, peerPublicKey, salt, VantrelSessionPurpose::command);
}

SessionCryptoResult<AESGCMSealedBox> VantrelSessionCrypto::sealedBox(const Bytes& combined) {
  constexpr std::size_t overhead = AESGCMSealedBox::nonceSize + AESGCMSealedBox::tagSize;
  if (combined.size() < overhead) return Unexpected{CryptoErrorKind::incorrectParameterSize};
  auto nonceEnd = combined.begin() + AESGCMSealedBox::nonceSize;
  auto tagBegin = combined.end() - AESGCMSealedBox::tagSize;
  return AESGCMSealedBox{Bytes(combined.begin(), nonceEnd), Bytes(nonceEnd, tagBegin), Bytes(tagBegin, combined.end())};
}

SessionCryptoResult<Bytes> VantrelSessionCrypto::sealCombined(const Bytes& plaintext, const SymmetricKey& key) {
  return sealFresh(plaintext, key);
}

SessionCryptoResult<Bytes> VantrelSessionCrypto::openCombined(const Bytes& combined, const SymmetricKey& key) {
  return openCombined(combined, key, Bytes{});
}

SessionCryptoResult<Bytes> VantrelSessionCrypto::sealCombined(const Bytes& plaintext, const SymmetricKey& key,
                                                              const Bytes& associatedData) {
  return sealFresh(plaintext, key, associatedData);
}

SessionCryptoResult<SymmetricKey> VantrelSessionCrypto::hkdfKey(const Bytes& secret, const Bytes& salt,
                                                                std::string_view info) {
  return hkdfSHA256(secret, std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()), info);
}

SessionCryptoResult<Bytes> VantrelSessionCrypto::sharedSecret(const DeviceIdentity& identity,
                                                              const Bytes& peerRawPublicKey) {
  return ecdhSharedSecret(identity, peerRawPublicKey);
}

SessionCryptoResult<Bytes> VantrelSessionCrypto::openCombined(const Bytes& combined, const SymmetricKey& key,
                                                              const Bytes& associatedData) {
  auto box = sealedBox(combined);
  if (!box) return Unexpected{box.error()};
  ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Unexpected{CryptoErrorKind::operationFailed};
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), box->nonce.data()) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  Bytes plaintext(box->ciphertext.size());
  int length = 0;
  int aadLength = 0;
  if (!associatedData.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &aadLength, associatedData.data(),
                                                   static_cast<int>(associatedData.size())) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  if (!box->ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), plaintext.data(), &length, box->ciphertext.data(),
                                                    static_cast<int>(box->ciphertext.size())) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(box->tag.size()), box->tag.data()) != 1)
    return Unexpected{CryptoErrorKind::operationFailed};
  int finalLength = 0;
  unsigned char scratch[16];
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &finalLength) != 1) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return Unexpected{CryptoErrorKind::authenticationFailure};
  }
  return plaintext;
}

SessionCryptoResult<Bytes> VantrelSessionCrypto::sealScreenFrame(const Bytes& plaintext, const DeviceIdentity& identity,
                                                                 std::string_view peer, std::string_view salt) {
  return sealFor(VantrelSessionPurpose::screenFrame, plaintext, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::openScreenFrame(const Bytes& sealed, const DeviceIdentity& identity,
                                                                 std::string_view peer, std::string_view salt) {
  return openFor(VantrelSessionPurpose::screenFrame, sealed, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::sealLocalDirectAccess(const Bytes& plaintext,
                                                                       const DeviceIdentity& identity,
                                                                       std::string_view peer, std::string_view salt) {
  return sealFor(VantrelSessionPurpose::localDirectAccess, plaintext, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::openLocalDirectAccess(const Bytes& sealed,
                                                                       const DeviceIdentity& identity,
                                                                       std::string_view peer, std::string_view salt) {
  return openFor(VantrelSessionPurpose::localDirectAccess, sealed, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::sealLocalDirectReadiness(const Bytes& plaintext,
                                                                          const DeviceIdentity& identity,
                                                                          std::string_view peer,
                                                                          std::string_view salt) {
  return sealFor(VantrelSessionPurpose::localDirectReadiness, plaintext, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::openLocalDirectReadiness(const Bytes& sealed,
                                                                          const DeviceIdentity& identity,
                                                                          std::string_view peer,
                                                                          std::string_view salt) {
  return openFor(VantrelSessionPurpose::localDirectReadiness, sealed, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::sealLocalPairingCredential(const Bytes& plaintext,
                                                                            const DeviceIdentity& identity,
                                                                            std::string_view peer,
                                                                            std::string_view salt,
                                                                            const std::optional<Bytes>& nonce) {
  return sealFor(VantrelSessionPurpose::localPairingCredential, plaintext, identity, peer, salt, nonce);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::sealLocalPairingCredential(const Bytes& plaintext,
                                                                            const DeviceIdentity& identity,
                                                                            std::string_view peer,
                                                                            std::string_view salt) {
  return sealFor(VantrelSessionPurpose::localPairingCredential, plaintext, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::openLocalPairingCredential(const Bytes& sealed,
                                                                            const DeviceIdentity& identity,
                                                                            std::string_view peer,
                                                                            std::string_view salt) {
  return openFor(VantrelSessionPurpose::localPairingCredential, sealed, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::sealLocalDirectCredential(const Bytes& plaintext,
                                                                           const DeviceIdentity& identity,
                                                                           std::string_view peer,
                                                                           std::string_view salt) {
  return sealFor(VantrelSessionPurpose::localDirectCredential, plaintext, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::openLocalDirectCredential(const Bytes& sealed,
                                                                           const DeviceIdentity& identity,
                                                                           std::string_view peer,
                                                                           std::string_view salt) {
  return openFor(VantrelSessionPurpose::localDirectCredential, sealed, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::sealCommand(const Bytes& plaintext, const DeviceIdentity& identity,
                                                             std::string_view peer, std::string_view salt) {
  return sealFor(VantrelSessionPurpose::command, plaintext, identity, peer, salt);
}
SessionCryptoResult<Bytes> VantrelSessionCrypto::openCommand(const Bytes& sealed, const DeviceIdentity& identity,
                                                             std::string_view peer, std::string_view salt) {
  return openFor(VantrelSessionPurpose::command, sealed, identity, peer, salt);
}

SessionCryptoResult<VantrelSessionCommandCrypto> VantrelSessionCommandCrypto::derive(const DeviceIdentity& identity,
                                                                                     std::string_view peerPublicKey,
                                                                                     std::string_view salt) {
  auto key = VantrelSessionCrypto::commandKey(identity, peerPublicKey, salt);
  if (!key) return Unexpected{key.error()};
  return VantrelSessionCommandCrypto(*key);
}

SessionCryptoResult<Bytes> VantrelSessionCommandCrypto::sealWithKey(const Bytes& plaintext, const SymmetricKey& key) {
  return VantrelSessionCrypto::sealCombined(plaintext, key);
}

SessionCryptoResult<Bytes> VantrelSessionCommandCrypto::openWithKey(const Bytes& sealed, const SymmetricKey& key) {
  return VantrelSessionCrypto::openCombined(sealed, key);
}

}  // namespace vantrel
