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

}  // namespace vantrel
