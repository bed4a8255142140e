#pragma once
// Decimal integers in text as peers and the environment write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel {

// Digits with an optional leading "+" or "-" and nothing else (no blanks);
// absent when malformed or beyond a signed 64-bit integer.
std::optional<std::int64_t> signedDecimalInteger(std::string_view text);

}  // namespace vantrel
