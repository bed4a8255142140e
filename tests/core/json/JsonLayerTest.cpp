#include <gtest/gtest.h>

#include <string>

#include "core/json/Json.h"
#include "core/realtime/JSONValue.h"

namespace vantrel::json {
namespace {

struct Sample {
  std::string name;
  std::int64_t count = 0;
  std::optional<std::string> note;
  std::optional<std::int64_t> limit;

  static Sample fromJSON(const ObjectReader& r) {
    return Sample{r.required<std::string>("name"), r.required<std::int64_t>("count"), r.optional<std::string>("note"),
                  r.optional<std::int64_t>("limit")};
  }
  void toJSON(const ObjectWriter& w) const {
    w.put("name", name);
    w.put("count", count);
    w.put("note", note);
    w.put("limit", limit);
  }
};

struct GoodCase {
  const char* text;
  std::int64_t count;
  bool hasNote;
};

TEST(JsonRecordTest, DecodesGoodRecords) {
  const GoodCase cases[] = {
      {R"({"name":"a","count":12})", 12, false},
      {R"({"name":"a","count":12.0})", 12, false},  // integral double counts as an integer
      {R"({"name":"a","count":-3,"note":null})", -3, false},
      {R"({"name":"a","count":1,"note":"x","extra":[1,2]})", 1, true},  // unknown keys ignored
      {R"({"name":"a","count":9223372036854775807})", INT64_MAX, false},
  };
  for (const auto& c : cases) {
    auto decoded = decode<Sample>(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().what();
    EXPECT_EQ(decoded->count, c.count) << c.text;
    EXPECT_EQ(decoded->note.has_value(), c.hasNote) << c.text;
  }
}

struct BadCase {
  const char* text;
  const char* path;
  DecodingError::Kind kind;
  const char* reason;
};

TEST(JsonRecordTest, RefusesBadRecordsWithPath) {
  const BadCase cases[] = {
      {R"({"count":1})", "name", DecodingError::Kind::keyNotFound, "missing required"},
      {R"({"name":null,"count":1})", "name", DecodingError::Kind::valueNotFound, "null required"},
      {R"({"name":5,"count":1})", "name", DecodingError::Kind::typeMismatch, "wrong type"},
      {R"({"name":"a","count":12.5})", "count", DecodingError::Kind::typeMismatch, "fraction"},
      {R"({"name":"a","count":"12"})", "count", DecodingError::Kind::typeMismatch, "numeric string"},
      {R"({"name":"a","count":true})", "count", DecodingError::Kind::typeMismatch, "bool for int"},
      {R"({"name":"a","count":9223372036854775808})", "count", DecodingError::Kind::dataCorrupted, "above int64"},
      {R"({"name":"a","count":1,"limit":"x"})", "limit", DecodingError::Kind::typeMismatch, "bad optional"},
      {R"([1])", "", DecodingError::Kind::typeMismatch, "not an object"},
      {R"({"name":"a",)", "", DecodingError::Kind::dataCorrupted, "syntax"},
      {R"({"name":"a","count":1e400})", "", DecodingError::Kind::dataCorrupted, "overflowing number"},
      {"{\"name\":\"\xff\",\"count\":1}", "", DecodingError::Kind::dataCorrupted, "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto decoded = decode<Sample>(c.text);
    ASSERT_FALSE(decoded.ok()) << c.reason;
    EXPECT_EQ(decoded.error().path(), c.path) << c.reason;
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.reason;
    EXPECT_FALSE(decoded.error().message().empty()) << c.reason;
  }
}

TEST(JsonRecordTest, WritesFieldOrderAndLeavesOutAbsentOptionals) {
  Sample s{"n", 7, std::nullopt, 3};
  EXPECT_EQ(*encode(s), R"({"name":"n","count":7,"limit":3})");
}

TEST(JsonRecordTest, NestedPathsNameTheElement) {
  auto decoded = decode<std::vector<Sample>>(R"([{"name":"a","count":1},{"name":"b"}])");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().path(), "[1].count");
}

TEST(JsonDocumentTest, RefusesNestingDeeperThan512WithoutCrashing) {
  std::string ok(512, '[');
  ok += std::string(512, ']');
  EXPECT_TRUE(decode<JSONValue>(ok).ok());

  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto decoded = decode<JSONValue>(deep);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().kind(), DecodingError::Kind::dataCorrupted);

  // Brackets inside strings do not count.
  std::string quoted = "\"" + std::string(1000, '[') + "\"";
  EXPECT_TRUE(decode<JSONValue>(quoted).ok());
}

TEST(JsonDocumentTest, RefusesNonFiniteNumbersOnWriting) {
  auto encoded = encode(JSONValue::object({{"x", JSONValue::number(std::numeric_limits<double>::quiet_NaN())}}));
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().path(), "x");
  EXPECT_FALSE(encode(JSONValue::number(std::numeric_limits<double>::infinity())).ok());
}

TEST(JsonDocumentTest, RefusesInvalidUTF8OnWriting) { EXPECT_FALSE(encode(std::string("\xff")).ok()); }

}  // namespace
}  // namespace vantrel::json
