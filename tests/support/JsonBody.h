#pragma once
// A request or reply body read as a JSON object, for tests that check what
// was sent; a body that is not one fails the test and reads as empty.

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/Json.h"
#include "core/realtime/JSONValue.h"

namespace vantrel::test {

inline JSONObject jsonBody(std::string_view text) {
  auto decoded = json::decode<JSONObject>(text);
  if (!decoded) {
    ADD_FAILURE() << "not a JSON object (" << decoded.error().what() << "): " << text;
    return {};
  }
  return std::move(*decoded);
}

// The member's text, or "" when it is missing or not a string.
inline std::string jsonText(const JSONObject& object, std::string_view key) {
  auto found = object.find(std::string(key));
  const std::string* text = found == object.end() ? nullptr : found->second.asString();
  return text ? *text : std::string();
}

}  // namespace vantrel::test
