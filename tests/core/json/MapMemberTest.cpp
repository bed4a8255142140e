#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/json/Json.h"
#include "core/realtime/JSONValue.h"

namespace vantrel::json {
namespace {

// A null member is a value of a JSON-value map, not a missing one.
TEST(JsonMapTest, NullMembersReachTheElementDecoder) {
  auto values = decode<JSONObject>(R"({"sdpMid":null,"n":1})");
  ASSERT_TRUE(values.ok()) << values.error().what();
  EXPECT_TRUE(values->at("sdpMid").isNull());
  EXPECT_EQ(*encode(*values), R"({"n":1,"sdpMid":null})");

  auto texts = decode<std::map<std::string, std::string>>(R"({"a":"x","b":null})");
  ASSERT_FALSE(texts.ok());
  EXPECT_EQ(texts.error().path(), "b");
  EXPECT_EQ(texts.error().kind(), DecodingError::Kind::valueNotFound);
}

TEST(JsonMapTest, EncodingErrorCanCarryTheRefusedInteger) {
  EncodingError plain("a", "bad");
  EXPECT_FALSE(plain.invalidInteger());
  EncodingError withValue("a.sequence", "bad", -4);
  EXPECT_EQ(withValue.invalidInteger(), -4);
  EXPECT_STREQ(withValue.what(), "a.sequence: bad");
}

}  // namespace
}  // namespace vantrel::json
