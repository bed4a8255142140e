#include <gtest/gtest.h>

#include <map>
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

struct Bundle {
  Sample first;
  std::optional<Sample> extra;
  std::vector<Sample> samples;
  std::map<std::string, std::int64_t> counts;
  std::string mode;

  static Bundle fromJSON(const ObjectReader& r) {
    return Bundle{
        r.required<Sample>("first"), r.optional<Sample>("extra"),
        r.optional<std::vector<Sample>>("samples").value_or(std::vector<Sample>{}),
        r.optional<std::map<std::string, std::int64_t>>("counts").value_or(std::map<std::string, std::int64_t>{}),
        r.expected<std::string>("mode").value_or("auto")};
  }
};

// first.count / extra's name and limit / sample names / count keys / mode
std::optional<std::string> describe(const Result<Bundle, DecodingError>& read) {
  if (!read.ok()) return std::nullopt;
  std::string out = std::to_string(read->first.count) + "/";
  if (read->extra) out += read->extra->name + (read->extra->limit ? "+limit" : "");
  out += "/";
  for (const auto& sample : read->samples) out += sample.name;
  out += "/";
  for (const auto& [key, count] : read->counts) out += key + std::to_string(count);
  return out + "/" + read->mode;
}

TEST(JsonPolicyTest, LenientReadersKeepWhatReads) {
  struct Case {
    const char* text;
    const char* strict;   // nullptr: refused
    const char* lenient;  // nullptr: refused
  };
  const Case cases[] = {
      {R"({"first":{"name":"a","count":1},"extra":{"name":"e","count":2,"limit":3},"samples":[{"name":"b","count":1}],)"
       R"("counts":{"x":1},"mode":"m"})",
       "1/e+limit/b/x1/m", "1/e+limit/b/x1/m"},
      {R"({"first":{"name":"a","count":1},"extra":{"name":5},"samples":[{"name":"b","count":2},{"name":"c"},7,)"
       R"({"name":"d","count":3}],"counts":{"x":1,"y":"2","z":null},"mode":3})",
       nullptr, "1//bd/x1/auto"},
      {R"({"first":{"name":"a","count":1},"samples":"no","counts":[1]})", nullptr, "1////auto"},
      {R"({"first":{"name":"a","count":1},"extra":{"name":"e","count":1,"limit":2.5},"mode":"m"})", nullptr, "1/e///m"},
      {R"({"first":{"name":"a","count":"1"},"mode":"m"})", nullptr, nullptr},
      {R"({"first":null,"mode":"m"})", nullptr, nullptr},
      {R"({"first":{"name":"a","count":12.0},"mode":"m"})", "12////m", "12////m"},
      // Past 2^53 a double no longer holds every integer exactly.
      {R"({"first":{"name":"a","count":1e17},"mode":"m"})", "100000000000000000////m", nullptr},
      {R"({"first":{"name":"a","count":100000000000000000},"mode":"m"})", "100000000000000000////m",
       "100000000000000000////m"},
  };
  for (const Case& c : cases) {
    auto expected = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    EXPECT_EQ(describe(decode<Bundle>(c.text)), expected(c.strict)) << c.text;
    EXPECT_EQ(describe(decode<Bundle>(c.text, Policy::lenient)), expected(c.lenient)) << c.text;
  }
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

TEST(JsonDocumentTest, TopLevelKeysShowRepeatsInOrderAndOnlyForObjects) {
  using Keys = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<Keys> keys;
  };
  const std::vector<Case> cases{
      {R"({"b":1,"a":{"b":2,"c":[{"d":3}]},"b":4})", Keys{"b", "a", "b"}},
      {"{}", Keys{}},
      {"[1,2]", std::nullopt},
      {"\"text\"", std::nullopt},
      {"12", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {R"({"a":1} {"b":2})", std::nullopt},
      {"{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(topLevelKeys(c.text), c.keys) << c.text;
}

TEST(JsonDocumentTest, RefusesNonFiniteNumbersOnWriting) {
  auto encoded = encode(JSONValue::object({{"x", JSONValue::number(std::numeric_limits<double>::quiet_NaN())}}));
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().path(), "x");
  EXPECT_FALSE(encode(JSONValue::number(std::numeric_limits<double>::infinity())).ok());
}

TEST(JsonDocumentTest, RefusesInvalidUTF8OnWriting) { EXPECT_FALSE(encode(std::string("\xff")).ok()); }

// These messages reach replies and status lines: they keep where the text
// went wrong and quote none of it, nor the parser library's own words.
TEST(JsonDocumentTest, FailuresSayWhereInOurWordsWithoutQuotingTheText) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases{
      {"[1,2,\x1b]0;owned\x07]", "invalid JSON at byte 6"},
      {"{\"a\":tru\xff\xfe}", "invalid JSON at byte 9"},
      {"{\"a\":\"\xc3\x28\"}", "invalid JSON at byte 8"},
      {"[1e99999]", "invalid JSON: a number is out of range"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().kind(), DecodingError::Kind::dataCorrupted) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
    EXPECT_EQ(std::string(parsed.error().what()).find("json.exception"), std::string::npos) << c.text;
  }
  EXPECT_TRUE(parse("[1,2]").ok());

  auto encoded = encode(std::string("ab\xff"));
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().message(), "cannot write JSON: a text is not valid UTF-8");
}

struct KindRow {
  const char* text;
  ValueReader::Kind kind;
  bool integer;
};

const KindRow kKinds[] = {
    {"null", ValueReader::Kind::null, false},
    {"true", ValueReader::Kind::boolean, false},
    {"-3", ValueReader::Kind::signedInteger, true},
    {"3", ValueReader::Kind::unsignedInteger, true},
    {"18446744073709551615", ValueReader::Kind::unsignedInteger, true},
    {"3.0", ValueReader::Kind::fraction, false},
    {"3e2", ValueReader::Kind::fraction, false},
    {"\"3\"", ValueReader::Kind::string, false},
    {"[3]", ValueReader::Kind::array, false},
    {"{\"a\":3}", ValueReader::Kind::object, false},
};

// Dynamic readers (stored settings, free-form values) tell integers from
// fractions as written, never by the value.
TEST(JsonDocumentTest, KindsFollowTheTextAsWritten) {
  for (const auto& row : kKinds) {
    Document document = Document::parse(row.text);
    EXPECT_EQ(document.root().kind(), row.kind) << row.text;
    EXPECT_EQ(document.root().isInteger(), row.integer) << row.text;
    EXPECT_EQ(document.root().dump(), Document::parse(row.text).dump()) << row.text;
  }
}

TEST(JsonDocumentTest, MembersKeepTheirOrderNullsAndPaths) {
  Document document = Document::parse(R"({"b":1,"a":null,"c":{"d":[true]}})");
  auto members = document.root().object().members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[1].first, "a");
  EXPECT_TRUE(members[1].second.isNull());
  EXPECT_EQ(members[2].second.path(), "c");
  EXPECT_EQ(members[2].second.dump(), R"({"d":[true]})");
  auto inner = members[2].second.object().members();
  EXPECT_EQ(inner[0].second.array()[0].path(), "c.d[0]");
}

// A member changed in place keeps its position and every other member as it
// was, so a rewritten entry differs from the original only where it must.
TEST(JsonDocumentTest, EditingAnObjectKeepsTheRestAsWritten) {
  Document document = Document::parse(R"({"z":1,"token":"secret","future":{"x":[1.5,"y"]}})");
  document.writableRoot().editObject().field("token").setString("");
  EXPECT_EQ(document.dump(), R"({"z":1,"token":"","future":{"x":[1.5,"y"]}})");
  document.writableRoot().editObject().field("added").setBool(true);
  EXPECT_EQ(document.dump(), R"({"z":1,"token":"","future":{"x":[1.5,"y"]},"added":true})");

  Document array = Document::parse("[1]");
  EXPECT_THROW(array.writableRoot().editObject(), EncodingError);
}

TEST(JsonDocumentTest, LayoutsIndentAndSortKeysAtEveryLevel) {
  Document document = Document::parse(R"({"b":{"y":1,"x":[{"q":2,"p":1}]},"a":"t"})");
  EXPECT_EQ(document.dump(), R"({"b":{"y":1,"x":[{"q":2,"p":1}]},"a":"t"})");
  EXPECT_EQ(document.dump(TextLayout{-1, true}), R"({"a":"t","b":{"x":[{"p":1,"q":2}],"y":1}})");
  EXPECT_EQ(document.dump(TextLayout{2, false}),
            "{\n  \"b\": {\n    \"y\": 1,\n    \"x\": [\n      {\n        "
            "\"q\": 2,\n        \"p\": 1\n      }\n    ]\n  },\n  \"a\": \"t\"\n}");
  EXPECT_EQ(document.dump(TextLayout{2, true}),
            "{\n  \"a\": \"t\",\n  \"b\": {\n    \"x\": [\n      {\n        "
            "\"p\": 1,\n        \"q\": 2\n      }\n    ],\n    \"y\": 1\n  }\n}");
  auto encoded = encode(Sample{"n", 2, std::nullopt, 7}, TextLayout{2, true});
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, "{\n  \"count\": 2,\n  \"limit\": 7,\n  \"name\": \"n\"\n}");
}

}  // namespace
}  // namespace vantrel::json
