#pragma once
// An arbitrary JSON value with exact safe-integer rules: command payloads and
// results, session metadata, signal payloads, capabilities.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/Json.h"

namespace vantrel {

class JSONValue;
using JSONObject = std::map<std::string, JSONValue>;
using JSONArray = std::vector<JSONValue>;

using json::kMaxSafeInteger;

class JSONValue {
 public:
  enum class Kind { string, number, boolean, object, array, null };

  JSONValue() : storage_(nullptr) {}
  static JSONValue string(std::string text) { return JSONValue(Storage(std::in_place_index<0>, std::move(text))); }
  static JSONValue number(double value) { return JSONValue(Storage(std::in_place_index<1>, value)); }
  static JSONValue boolean(bool value) { return JSONValue(Storage(std::in_place_index<2>, value)); }
  static JSONValue object(JSONObject members) { return JSONValue(Storage(std::in_place_index<3>, std::move(members))); }
  static JSONValue array(JSONArray elements) { return JSONValue(Storage(std::in_place_index<4>, std::move(elements))); }
  static JSONValue null() { return JSONValue(); }
  static JSONValue stringArray(const std::vector<std::string>& texts);

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  const std::string* asString() const { return std::get_if<0>(&storage_); }
  std::optional<double> asNumber() const;
  std::optional<bool> asBool() const;
  const JSONObject* asObject() const { return std::get_if<3>(&storage_); }
  const JSONArray* asArray() const { return std::get_if<4>(&storage_); }

  // Same case and equal contents; numbers compare as doubles (0 == -0, NaN != NaN).
  friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.storage_ == b.storage_; }

 private:
  using Storage = std::variant<std::string, double, bool, JSONObject, JSONArray, std::nullptr_t>;
  explicit JSONValue(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

// Exact conversion of a number to an integer inside [lo, hi]: finite, at most
// 2^53 - 1 in magnitude, integral, representable in Int. Anything else gives
// absent (a numeric string is not converted).
template <class Int>
std::optional<Int> integerValue(const JSONValue& value, Int lo, Int hi) {
  auto number = value.asNumber();
  if (!number) return std::nullopt;
  double d = *number;
  if (!(d >= -static_cast<double>(kMaxSafeInteger) && d <= static_cast<double>(kMaxSafeInteger))) return std::nullopt;
  auto whole = static_cast<std::int64_t>(d);
  if (static_cast<double>(whole) != d) return std::nullopt;
  if constexpr (std::is_signed_v<Int>) {
    if (whole < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        whole > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return std::nullopt;
  } else {
    if (whole < 0 || static_cast<std::uint64_t>(whole) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return std::nullopt;
  }
  auto result = static_cast<Int>(whole);
  if (result < lo || result > hi) return std::nullopt;
  return result;
}

inline std::optional<std::int64_t> exactIntFromJSONNumber(const JSONValue& value,
                                                          std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                                                          std::int64_t hi = std::numeric_limits<std::int64_t>::max()) {
  return integerValue<std::int64_t>(value, lo, hi);
}

inline std::optional<std::int32_t> exactInt32FromJSONNumber(
    const JSONValue& value, std::int32_t lo = std::numeric_limits<std::int32_t>::min(),
    std::int32_t hi = std::numeric_limits<std::int32_t>::max()) {
  return integerValue<std::int32_t>(value, lo, hi);
}

// "sdpMLineIndex" of an ICE-candidate signal payload, 0 ... 2^31 - 1.
inline constexpr std::int32_t kSdpMLineIndexMin = 0;
inline constexpr std::int32_t kSdpMLineIndexMax = std::numeric_limits<std::int32_t>::max();
// Missing key: 0; a present value that is not an exact index: absent.
std::optional<std::int32_t> signalPayloadSDPMLineIndex(const JSONObject& payload);
// As above, but a present value that does not convert gives 0 too.
std::int32_t signalPayloadSDPMLineIndexOrZero(const JSONObject& payload);

// A JSON string value holding `text`.
inline JSONValue jsonText(std::string_view text) { return JSONValue::string(std::string(text)); }

// Compact JSON text of a value (fails on NaN/Inf).
Result<std::string, json::EncodingError> toJSONText(const JSONValue& value);

}  // namespace vantrel

namespace vantrel::json {
template <>
struct Decoder<JSONValue> {
  static JSONValue decode(const ValueReader& reader);
};
template <>
struct Encoder<JSONValue> {
  static void encode(const ValueWriter& writer, const JSONValue& value);
};
}  // namespace vantrel::json

namespace vantrel::json {
// `T` as a lenient reader takes it from a value already parsed: absent when
// it does not read (or holds a number no JSON text can carry).
template <class T>
std::optional<T> decodeLeniently(const JSONValue& value) {
  try {
    Document document;
    encodeValue(document.writableRoot(), value);
    return decodeValue<T>(document.root(Policy::lenient));
  } catch (const DecodingError&) {
    return std::nullopt;
  } catch (const EncodingError&) {
    return std::nullopt;
  }
}
}  // namespace vantrel::json
