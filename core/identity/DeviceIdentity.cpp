#include "core/identity/DeviceIdentity.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/encoding/Base64.h"
#include "core/identity/OpenSSLHandles.h"

namespace vantrel {

namespace ossl {

namespace {

constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kRawPublicKeySize = 64;

const EC_GROUP* p256Group() {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  return group;
}

}  // namespace

std::optional<Bytes> p256PublicKeyForScalar(const Bytes& scalar) {
  if (scalar.size() != kScalarSize) return std::nullopt;
  const EC_GROUP* group = p256Group();
  if (group == nullptr) return std::nullopt;
  Bn d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  if (!d) return std::nullopt;
  // OpenSSL takes 0 and values at or above the order without complaint.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return std::nullopt;

  BnCtx ctx(BN_CTX_new());
  EcPoint point(EC_POINT_new(group));
  if (!ctx || !point) return std::nullopt;
  if (EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) return std::nullopt;
  Bytes encoded(kRawPublicKeySize + 1);
  if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                         ctx.get()) != encoded.size())
    return std::nullopt;
  return Bytes(encoded.begin() + 1, encoded.end());
}

namespace {

PKey pkeyFromParams(const OSSL_PARAM* params, int selection) {
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, const_cast<OSSL_PARAM*>(params)) != 1) return nullptr;
  return PKey(key);
}

Bytes withPointPrefix(const Bytes& rawPublicKey) {
  Bytes encoded;
  encoded.reserve(rawPublicKey.size() + 1);
  encoded.push_back(0x04);
  encoded.insert(encoded.end(), rawPublicKey.begin(), rawPublicKey.end());
  return encoded;
}

}  // namespace

PKey p256PrivateKey(const Bytes& scalar, const Bytes& rawPublicKey) {
  Bn d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  ParamBld builder(OSSL_PARAM_BLD_new());
  if (!d || !builder) return nullptr;
  Bytes encoded = withPointPrefix(rawPublicKey);
  if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()) != 1)
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) return nullptr;
  return pkeyFromParams(params.get(), EVP_PKEY_KEYPAIR);
}

PKey p256PublicKey(const Bytes& rawPublicKey) {
  if (rawPublicKey.size() != kRawPublicKeySize) return nullptr;
  const EC_GROUP* group = p256Group();
  if (group == nullptr) return nullptr;
  Bytes encoded = withPointPrefix(rawPublicKey);
  // Decoding the point checks that it lies on the curve.
  EcPoint point(EC_POINT_new(group));
  if (!point || EC_POINT_oct2point(group, point.get(), encoded.data(), encoded.size(), nullptr) != 1) return nullptr;
  if (EC_POINT_is_on_curve(group, point.get(), nullptr) != 1) return nullptr;

  ParamBld builder(OSSL_PARAM_BLD_new());
  if (!builder) return nullptr;
  if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()) != 1)
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) return nullptr;
  return pkeyFromParams(params.get(), EVP_PKEY_PUBLIC_KEY);
}

}  // namespace ossl

namespace {

// Two owners starting together on an empty store would otherwise each
// generate a key, and the later write would silently win.
std::mutex& loadOrCreateLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Result<DeviceIdentity, TokenStoreError> DeviceIdentity::loadOrCreate(TokenStore& store) {
  std::lock_guard guard(loadOrCreateLock());
  auto stored = store.read(VantrelTokenKey::devicePrivateKey);
  if (!stored) return Unexpected{stored.error()};
  if (stored->has_value()) {
    if (auto scalar = dataFromBase64URL(**stored)) {
      if (auto identity = fromRawPrivateKey(*scalar)) return std::move(*identity);
    }
  }
  DeviceIdentity identity = generate();
  auto written = store.write(base64URLEncodedString(identity.scalar_), VantrelTokenKey::devicePrivateKey);
  if (!written) return Unexpected{written.error()};
  return identity;
}

DeviceIdentity DeviceIdentity::generate() {
  // Uniform in [1, n): a 256-bit draw falls outside with probability ~2^-32.
  for (;;) {
    Bytes scalar(ossl::kScalarSize);
    if (RAND_priv_bytes(scalar.data(), static_cast<int>(scalar.size())) != 1) {
      // No key can be made without the system's random source.
      std::fputs("vantrel: the secure random source failed\n", stderr);
      std::abort();
    }
    if (auto identity = fromRawPrivateKey(scalar)) return std::move(*identity);
  }
}

std::optional<DeviceIdentity> DeviceIdentity::fromRawPrivateKey(const Bytes& scalar) {
  auto publicKey = ossl::p256PublicKeyForScalar(scalar);
  if (!publicKey) return std::nullopt;
  return DeviceIdentity(scalar, std::move(*publicKey));
}

std::string DeviceIdentity::publicKeyBase64URL() const { return base64URLEncodedString(publicKey_); }

Result<Bytes, VantrelSessionCryptoError> DeviceIdentity::sign(const Bytes& message) const {
  using Kind = VantrelSessionCryptoError::Kind;
  ossl::PKey key = ossl::p256PrivateKey(scalar_, publicKey_);
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return Unexpected{Kind::operationFailed};
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return Unexpected{Kind::operationFailed};
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1)
    return Unexpected{Kind::operationFailed};
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1)
    return Unexpected{Kind::operationFailed};
  signature.resize(length);
  return signature;
}

bool isValidP256PublicKeyText(std::string_view text) {
  if (text.size() != 86) return false;
  auto raw = dataFromBase64URL(text);
  // Only the one canonical spelling: no padding, no "+" or "/".
  if (!raw || base64URLEncodedString(*raw) != text) return false;
  return ossl::p256PublicKey(*raw) != nullptr;
}

bool verifyP256Signature(const Bytes& rawPublicKey, const Bytes& message, const Bytes& derSignature) {
  ossl::PKey key = ossl::p256PublicKey(rawPublicKey);
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(), message.data(), message.size()) == 1;
}

}  // namespace vantrel
