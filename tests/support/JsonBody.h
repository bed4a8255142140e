#pragma once
// A request or reply body read as a JSON object, for tests that check what
// was sent; a body that is not one fails the test and reads as empty. And
// the small reads of dynamic values the tests make.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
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

// The text of a string value; "" for any other value.
inline std::string jsonString(const JSONValue& value) {
  const std::string* text = value.asString();
  return text ? *text : std::string();
}

// The member `key` of an object value; null when missing or not an object.
inline const JSONValue& jsonMember(const JSONValue& value, std::string_view key) {
  static const JSONValue null;
  const JSONObject* object = value.asObject();
  if (!object) return null;
  auto found = object->find(std::string(key));
  return found == object->end() ? null : found->second;
}

inline const JSONValue& jsonMember(const JSONObject& object, std::string_view key) {
  static const JSONValue null;
  auto found = object.find(std::string(key));
  return found == object.end() ? null : found->second;
}

// Whether an object value has the member `key`, null included.
inline bool jsonHas(const JSONValue& value, std::string_view key) {
  const JSONObject* object = value.asObject();
  return object && object->count(std::string(key)) > 0;
}

// The element `index` of an array value; null when missing or not an array.
inline const JSONValue& jsonElement(const JSONValue& value, std::size_t index) {
  static const JSONValue null;
  const JSONArray* array = value.asArray();
  return array && index < array->size() ? (*array)[index] : null;
}

// A value's compact text (for failure messages and request bodies).
inline std::string jsonDump(const JSONValue& value) {
  auto text = toJSONText(value);
  return text ? *text : std::string();
}
inline std::string jsonDump(const JSONObject& object) { return jsonDump(JSONValue::object(object)); }

// The member's text, or "" when it is missing or not a string.
inline std::string jsonText(const JSONObject& object, std::string_view key) {
  auto found = object.find(std::string(key));
  const std::string* text = found == object.end() ? nullptr : found->second.asString();
  return text ? *text : std::string();
}

}  // namespace vantrel::test
