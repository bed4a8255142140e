#pragma once
// The token characters of HTTP (method and header names), shared by every
// request reader of ours.

#include <string_view>

namespace vantrel {

inline bool isHTTPTokenCharacter(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Non-empty and made of token characters only.
inline bool isHTTPToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isHTTPTokenCharacter(c)) return false;
  }
  return true;
}

}  // namespace vantrel
