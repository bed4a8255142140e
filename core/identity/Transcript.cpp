#include "core/identity/Transcript.h"

#include <cstdint>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"

namespace vantrel {

Bytes encodeTranscript(const std::vector<std::string>& items) {
  std::size_t total = 0;
  for (const auto& item : items) total += 4 + item.size();
  Bytes out;
  out.reserve(total);
  for (const auto& item : items) {
    const auto size = static_cast<std::uint32_t>(item.size());
    out.push_back(static_cast<std::uint8_t>(size >> 24));
    out.push_back(static_cast<std::uint8_t>(size >> 16));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

std::string authorizationDigest(const Bytes& bytes) {
  SHA256Digest digest = sha256(bytes);
  return base64URLEncodedString(Bytes(digest.begin(), digest.end()));
}

std::string authorizationDigest(std::string_view bytes) {
  SHA256Digest digest = sha256(bytes);
  return base64URLEncodedString(Bytes(digest.begin(), digest.end()));
}

}  // namespace vantrel
