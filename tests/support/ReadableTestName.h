#pragma once
// A table row's name as a test name: every character that is not a letter
// or a digit becomes "_".

#include <cctype>
#include <string>
#include <string_view>

namespace vantrel::test {

inline std::string readableTestName(std::string_view name) {
  std::string out(name);
  for (char& ch : out) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return out;
}

}  // namespace vantrel::test
