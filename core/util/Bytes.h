#pragma once
// The one byte-string type of the core: keys, sealed payloads, signatures.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesFromString(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string stringFromBytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
// The bytes read as text in place, valid while `bytes` lives unchanged.
inline std::string_view textView(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace vantrel
