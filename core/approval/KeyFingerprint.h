#pragma once
#include <string>
#include <string_view>

namespace vantrel {

// First 12 bytes of SHA-256 of the key text, as lower-case hex pairs joined by
// ":" (35 characters). The text is hashed as given; callers pass trimmed keys.
std::string keyFingerprint(std::string_view keyText);

// The same without the colons (24 digits), as used in ids like "local-mac-…".
std::string compactKeyFingerprint(std::string_view keyText);

}  // namespace vantrel
