#pragma once
// Hashes and MACs the core uses beside the session crypto.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/Bytes.h"

namespace vantrel {

using SHA256Digest = std::array<std::uint8_t, 32>;

SHA256Digest sha256(const std::uint8_t* data, std::size_t size);
inline SHA256Digest sha256(const Bytes& bytes) { return sha256(bytes.data(), bytes.size()); }
inline SHA256Digest sha256(std::string_view text) {
  return sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

SHA256Digest hmacSHA256(const Bytes& key, const std::uint8_t* data, std::size_t size);
inline SHA256Digest hmacSHA256(const Bytes& key, std::string_view text) {
  return hmacSHA256(key, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Lower-case hexadecimal of the bytes, with `separator` between pairs when given.
std::string hexString(const std::uint8_t* data, std::size_t size, std::string_view separator = {});

// Fills `size` bytes from the system's secure random source; aborts if it fails.
Bytes secureRandomBytes(std::size_t size);

// Equal-time comparison for secrets.
bool constantTimeEquals(const Bytes& a, const Bytes& b);
// For secrets of any length: walks the longer text whole, reading bytes past
// the shorter one's end as 0 and folding in the length difference, so the time
// taken tells nothing about where the texts differ or how long the secret is.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace vantrel
