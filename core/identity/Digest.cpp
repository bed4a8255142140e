#include "core/identity/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string>

namespace vantrel {

SHA256Digest sha256(const std::uint8_t* data, std::size_t size) {
  SHA256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1) std::abort();
  return digest;
}

SHA256Digest hmacSHA256(const Bytes& key, const std::uint8_t* data, std::size_t size) {
  SHA256Digest mac{};
  unsigned int length = 0;
  static const std::uint8_t kEmpty = 0;
  if (HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), size ? data : &kEmpty, size,
           mac.data(), &length) == nullptr)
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
