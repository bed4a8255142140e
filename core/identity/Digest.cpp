#include "core/identity/Digest.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string>

namespace vantrel {

namespace {

// The one-shot calls look the algorithm up on every digest, which costs more
// than hashing a request's few hundred bytes: each thread keeps a context
// with the algorithm already fetched and starts it afresh for every message.
struct DigestContexts {
  EVP_MD_CTX* digest = nullptr;
  EVP_MAC_CTX* mac = nullptr;

  DigestContexts() {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    digest = EVP_MD_CTX_new();
    mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
    char digestName[] = "SHA256";
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    const bool ready = md && digest && mac && EVP_DigestInit_ex2(digest, md, nullptr) == 1 &&
                       EVP_MAC_CTX_set_params(mac, parameters) == 1;
    // The contexts hold their own references.
    EVP_MD_free(md);
    EVP_MAC_free(hmac);
    if (!ready) std::abort();
  }
  ~DigestContexts() {
    EVP_MD_CTX_free(digest);
    EVP_MAC_CTX_free(mac);
  }
  DigestContexts(const DigestContexts&) = delete;
  DigestContexts& operator=(const DigestContexts&) = delete;
};

DigestContexts& contexts() {
  thread_local DigestContexts kept;
  return kept;
}

}  // namespace

SHA256Digest sha256(const std::uint8_t* data, std::size_t size) {
  SHA256Digest digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = contexts().digest;
  // A null type restarts the context with the algorithm it already has.
  if (EVP_DigestInit_ex2(context, nullptr, nullptr) != 1 || EVP_DigestUpdate(context, data, size) != 1 ||
      EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size())
    std::abort();
  return digest;
}

SHA256Digest hmacSHA256(const Bytes& key, const std::uint8_t* data, std::size_t size) {
  SHA256Digest mac{};
  static const std::uint8_t kEmpty = 0;
  EVP_MAC_CTX* context = contexts().mac;
  std::size_t length = 0;
  // Given a key, init starts over with it.
  if (EVP_MAC_init(context, key.empty() ? &kEmpty : key.data(), key.size(), nullptr) != 1 ||
      EVP_MAC_update(context, size ? data : &kEmpty, size) != 1 ||
      EVP_MAC_final(context, mac.data(), &length, mac.size()) != 1 || length != mac.size())
    std::abort();
  return mac;
}

std::string hexString(const std::uint8_t* data, std::size_t size, std::string_view separator) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * (2 + separator.size()));
  for (std::size_t i = 0; i < size; ++i) {
    if (i && !separator.empty()) out.append(separator);
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0x0F];
  }
  return out;
}

Bytes secureRandomBytes(std::size_t size) {
  Bytes bytes(size);
  if (size && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) std::abort();
  return bytes;
}

bool constantTimeEquals(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  const std::size_t length = a.size() > b.size() ? a.size() : b.size();
  // Any difference in length counts as a difference, also when it is a
  // multiple of 256.
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    difference |= x ^ y;
  }
  return difference == 0;
}

}  // namespace vantrel
