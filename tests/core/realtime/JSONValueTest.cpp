#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/realtime/JSONValue.h"

namespace vantrel {
namespace {

using Kind = JSONValue::Kind;

struct GoodValue {
  const char* text;
  Kind kind;
  double number;  // checked for numbers only
};

const GoodValue kGoodValues[] = {
    {"9007199254740991", Kind::number, 9007199254740991.0},
    {"-9007199254740991", Kind::number, -9007199254740991.0},
    {"9007199254740991.0", Kind::number, 9007199254740991.0},
    {"0.5", Kind::number, 0.5},
    {"5.0", Kind::number, 5.0},
    {"-0", Kind::number, 0.0},
    {"true", Kind::boolean, 0},
    {"\"true\"", Kind::string, 0},
    {"null", Kind::null, 0},
    {"[1, \"a\", null, {\"k\": false}]", Kind::array, 0},
    {"{}", Kind::object, 0},
};

TEST(JSONValueTest, DecodesEachCase) {
  for (const auto& c : kGoodValues) {
    auto value = json::decode<JSONValue>(c.text);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error().what();
    EXPECT_EQ(value->kind(), c.kind) << c.text;
    if (c.kind == Kind::number) {
      EXPECT_EQ(*value->asNumber(), c.number) << c.text;
    }
  }
}

TEST(JSONValueTest, MixedArrayKeepsElementCases) {
  auto value = json::decode<JSONValue>(R"([1, "a", null, {"k": false}])");
  ASSERT_TRUE(value.ok());
  const JSONArray& elements = *value->asArray();
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[0].kind(), Kind::number);
  EXPECT_EQ(elements[1].kind(), Kind::string);
  EXPECT_EQ(elements[2].kind(), Kind::null);
  EXPECT_EQ(elements[3].kind(), Kind::object);
}

struct BadValue {
  const char* text;
  const char* message;
  const char* path;
};

// Safe-integer bound 2^53 - 1; integers beyond it cannot round-trip through a double.
const BadValue kBadValues[] = {
    {"9007199254740992", "JSON integer exceeds the exact safe-integer range", ""},
    {"-9007199254740992", "JSON integer exceeds the exact safe-integer range", ""},
    {"18446744073709551615", "JSON integer exceeds the exact safe-integer range", ""},
    {"9007199254740992.0", "JSON integer exceeds the exact safe-integer range", ""},
    {"1e300", "JSON number exceeds the exact safe-integer range", ""},
    {"9007199254740991.5e3", "JSON integer exceeds the exact safe-integer range", ""},
    {"{\"a\": {\"b\": 9007199254740992}}", "JSON integer exceeds the exact safe-integer range", "a.b"},
    {"[0, 1e300]", "JSON number exceeds the exact safe-integer range", "[1]"},
};

TEST(JSONValueTest, RefusesUnsafeNumbersWhereverTheyAre) {
  for (const auto& c : kBadValues) {
    auto value = json::decode<JSONValue>(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_EQ(value.error().kind(), json::DecodingError::Kind::dataCorrupted) << c.text;
    EXPECT_EQ(value.error().message(), c.message) << c.text;
    EXPECT_EQ(value.error().path(), c.path) << c.text;
  }
}

TEST(JSONValueTest, EqualityFollowsCaseAndContents) {
  auto a = json::decode<JSONValue>(R"({"x": 1, "y": [true, "s"]})");
  auto b = json::decode<JSONValue>(R"({"y": [true, "s"], "x": 1.0})");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);  // member order carries no meaning

  EXPECT_NE(JSONValue::number(1), JSONValue::boolean(true));
  EXPECT_NE(JSONValue::number(1), JSONValue::string("1"));
  EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(JSONValue::number(nan), JSONValue::number(nan));
  EXPECT_EQ(JSONValue::null(), JSONValue::null());
}

TEST(JSONValueTest, RoundTripsThroughText) {
  auto original = JSONValue::object({
      {"n", JSONValue::number(5)},
      {"f", JSONValue::number(0.25)},
      {"list", JSONValue::stringArray({"a", "b"})},
      {"none", JSONValue::null()},
  });
  auto text = toJSONText(original);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"f":0.25,"list":["a","b"],"n":5,"none":null})");
  auto back = json::decode<JSONValue>(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, original);
}

struct IntegerCase {
  JSONValue value;
  std::int64_t lo, hi;
  std::optional<std::int64_t> expected;
  const char* reason;
};

TEST(JSONValueTest, IntegerValueIsExact) {
  const IntegerCase cases[] = {
      {JSONValue::number(7.0), 0, 10, 7, "integral double in range"},
      {JSONValue::number(11.0), 0, 10, std::nullopt, "above range"},
      {JSONValue::number(7.5), 0, 10, std::nullopt, "fraction"},
      {JSONValue::string("7"), 0, 10, std::nullopt, "numeric string"},
      {JSONValue::boolean(true), 0, 10, std::nullopt, "bool"},
      {JSONValue::number(9007199254740992.0), 0, INT64_MAX, std::nullopt, "beyond 2^53 - 1"},
      {JSONValue::number(std::numeric_limits<double>::infinity()), INT64_MIN, INT64_MAX, std::nullopt, "infinite"},
      {JSONValue::number(-0.0), -1, 1, 0, "negative zero"},
  };
  for (const auto& c : cases) EXPECT_EQ(integerValue<std::int64_t>(c.value, c.lo, c.hi), c.expected) << c.reason;

  EXPECT_EQ(integerValue<std::uint8_t>(JSONValue::number(300), 0, 255), std::nullopt);
  EXPECT_EQ(integerValue<std::uint32_t>(JSONValue::number(-1), 0, 10), std::nullopt);
  EXPECT_EQ(exactInt32FromJSONNumber(JSONValue::number(2147483648.0)), std::nullopt);
  EXPECT_EQ(exactInt32FromJSONNumber(JSONValue::number(-2147483648.0)), INT32_MIN);
}

TEST(JSONValueTest, SdpMLineIndexReaders) {
  JSONObject missing;
  JSONObject negative{{"sdpMLineIndex", JSONValue::number(-1)}};
  JSONObject good{{"sdpMLineIndex", JSONValue::number(2)}};
  JSONObject text{{"sdpMLineIndex", JSONValue::string("2")}};
  EXPECT_EQ(signalPayloadSDPMLineIndex(missing), 0);
  EXPECT_EQ(signalPayloadSDPMLineIndexOrZero(missing), 0);
  EXPECT_EQ(signalPayloadSDPMLineIndex(negative), std::nullopt);
  EXPECT_EQ(signalPayloadSDPMLineIndexOrZero(negative), 0);
  EXPECT_EQ(signalPayloadSDPMLineIndex(good), 2);
  EXPECT_EQ(signalPayloadSDPMLineIndex(text), std::nullopt);
}

}  // namespace
}  // namespace vantrel
