// Arrays read with a limit: the elements past it are dropped before the
// document is built, yet the whole text must still be JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/Json.h"

namespace vantrel::json {
namespace {

std::string keptText(std::string_view text, ArrayLimits limits) { return Document::parse(text, limits).dump(); }

TEST(ArrayLimitTest, KeepsTheFirstElementsOfTheArraysItNames) {
  const ArrayLimit windowsTwo[] = {{"a", 2}};
  const ArrayLimit none[] = {{"a", 0}};
  const ArrayLimit nested[] = {{"p", 2}, {"p[].s", 1}};
  const ArrayLimit deep[] = {{"b.a", 1}};
  const ArrayLimit rootElements[] = {{"[]", 1}};
  struct Case {
    const char* text;
    ArrayLimits limits;
    const char* kept;
  };
  const Case cases[] = {
      {R"({"a":[1,2,3,4]})", windowsTwo, R"({"a":[1,2]})"},
      {R"({"a":[1,2]})", windowsTwo, R"({"a":[1,2]})"},
      {R"({"a":[]})", windowsTwo, R"({"a":[]})"},
      {R"({"a":[{"x":1},{"x":2}]})", none, R"({"a":[]})"},
      {R"( { "a" : [ "x" , "y" , "z" ] , "n" : 1 } )", windowsTwo, R"({"a":["x","y"],"n":1})"},
      // Elements of any kind, containers and escapes included, are dropped whole.
      {R"({"a":[[1],{"k":[2,3]},"q\"]}",true,null,-1.5e3]})", windowsTwo, R"({"a":[[1],{"k":[2,3]}]})"},
      {R"({"p":[{"s":[1,2,3]},{"s":[4,5]},{"s":[6]}]})", nested, R"({"p":[{"s":[1]},{"s":[4]}]})"},
      // Only the named path: the same key elsewhere keeps its elements.
      {R"({"a":[1,2,3],"b":{"a":[1,2,3]}})", deep, R"({"a":[1,2,3],"b":{"a":[1]}})"},
      // A key spelled with escapes is the same key.
      {R"({"\u0061":[1,2,3]})", windowsTwo, R"({"a":[1,2]})"},
      {R"([[1,2],[3,4,5]])", rootElements, R"([[1],[3]])"},
  };
  for (const Case& c : cases) EXPECT_EQ(keptText(c.text, c.limits), c.kept) << c.text;
}

TEST(ArrayLimitTest, DroppedElementsMustStillBeJSON) {
  const ArrayLimit one[] = {{"a", 1}};
  const char* const cases[] = {
      R"({"a":[1,2,{"x":tru}]})",        // bad literal
      "{\"a\":[1,2,\"\x01\"]}",          // control character
      "{\"a\":[1,2,\"\xff\"]}",          // not UTF-8
      "{\"a\":[1,2,\"\xed\xa0\x80\"]}",  // an encoded surrogate
      R"({"a":[1,2,"\ud800"]})",         // a lone surrogate escape
      R"({"a":[1,2,"\x"]})",             // unknown escape
      R"({"a":[1,2,01]})",               // leading zero
      R"({"a":[1,2,1.]})",               // no digits after the point
      R"({"a":[1,2,[}]})",               // mismatched brackets
      R"({"a":[1,2,]})",                 // trailing comma
      R"({"a":[1,2 3]})",                // missing comma
      R"({"a":[1,2,{"k" 1}]})",          // missing colon
      R"({"a":[1,2,3])",                 // cut off
      R"({"a":[1,2,"x)",                 // unterminated string
      R"({"a":[1,2,3]} 4)",              // text after the value
  };
  for (const char* text : cases) {
    auto decoded = decode<std::map<std::string, std::vector<std::int64_t>>>(text, Policy::strict, one);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().kind(), DecodingError::Kind::dataCorrupted) << text;
    EXPECT_TRUE(decoded.error().message().starts_with("invalid JSON")) << text;
  }
}

// Two hundred thousand records, five hundred kept: what a decoder builds is
// only what it keeps, in order.
TEST(ArrayLimitTest, AHugeArrayIsReadAsItsFirstElements) {
  std::string text = R"({"windows":[)";
  for (int i = 0; i < 200'000; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"w)" + std::to_string(i) + R"(","title":"Window \u00e9 )" + std::to_string(i) + R"("})";
  }
  text += R"(],"capturedAt":"now"})";
  struct Window {
    std::string id;
    std::string title;
    static Window fromJSON(const ObjectReader& r) {
      return {r.required<std::string>("id"), r.required<std::string>("title")};
    }
  };
  struct Snapshot {
    std::vector<Window> windows;
    std::string capturedAt;
    static Snapshot fromJSON(const ObjectReader& r) {
      return {r.required<std::vector<Window>>("windows"), r.required<std::string>("capturedAt")};
    }
  };
  const ArrayLimit limits[] = {{"windows", 500}};
  auto decoded = decode<Snapshot>(text, Policy::strict, limits);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  ASSERT_EQ(decoded->windows.size(), 500u);
  EXPECT_EQ(decoded->windows.front().id, "w0");
  EXPECT_EQ(decoded->windows.back().title, "Window \xc3\xa9 499");
  EXPECT_EQ(decoded->capturedAt, "now");
}

}  // namespace
}  // namespace vantrel::json
