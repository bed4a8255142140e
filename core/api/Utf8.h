#pragma once
// Strict UTF-8 check for reply bodies and stream lines: no overlong forms,
// no surrogates, nothing above U+10FFFF.

#include <string_view>

namespace vantrel {

bool isValidUTF8(std::string_view text);

}  // namespace vantrel
