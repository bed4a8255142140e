#include <gtest/gtest.h>

#include <cstdint>

#include <string>

#include "core/util/Text.h"

namespace vantrel {
namespace {

struct TrimCase {
  const char* given;
  const char* trimmed;
  const char* reason;
};

const TrimCase kTrimCases[] = {
    {" \t\r\n key \n", "key", "ASCII blanks and line breaks"},
    {"\xC2\xA0key\xE2\x80\xA8", "key", "no-break space and line separator"},
    {"\xE3\x80\x80"
     "a b"
     "\xE2\x80\x89",
     "a b", "ideographic and thin spaces; inner blank kept"},
    {"\xC2\x85"
     "x"
     "\x0B\x0C",
     "x", "next line, vertical tab and form feed"},
    {"\xE2\x80\x8B"
     "x",
     "\xE2\x80\x8B"
     "x",
     "zero-width space is not white space"},
    {" \xFF ", "\xFF", "invalid UTF-8 stays"},
    {" \xE2\x80", "\xE2\x80", "truncated sequence at the end stays"},
    {"   ", "", "only blanks"},
    {"", "", "empty"},
};

TEST(WhitespaceTest, TrimsUnicodeWhiteSpaceAndLineBreaks) {
  for (const auto& c : kTrimCases) EXPECT_EQ(trimmedWhitespaceAndNewlines(c.given), c.trimmed) << c.reason;
  EXPECT_EQ(asciiLowercased("Mac-Mini.\xC3\x84"), "mac-mini.\xC3\x84");
  EXPECT_EQ(asciiUppercased("post-\xC3\xA4"), "POST-\xC3\xA4");
}

TEST(WhitespaceTest, HTTPTrimTakesOnlySpacesAndTabs) {
  EXPECT_EQ(trimmedSpacesAndTabs(" \t value \t "), "value");
  EXPECT_EQ(trimmedSpacesAndTabs("\r\nvalue\x0B"), "\r\nvalue\x0B");
  EXPECT_EQ(trimmedSpacesAndTabs(" \t "), "");
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(AsciiEqualsIgnoringCaseTest, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(asciiEqualsIgnoringCase("Content-Type", "content-type"));
  EXPECT_TRUE(asciiEqualsIgnoringCase("", ""));
  EXPECT_FALSE(asciiEqualsIgnoringCase("http", "https"));
  EXPECT_FALSE(asciiEqualsIgnoringCase("\xC3\x89", "\xC3\xA9"));  // É and é are not folded
  EXPECT_FALSE(asciiEqualsIgnoringCase("[", "{"));                // 0x5B and 0x7B differ by the case bit only
}

TEST(SplitKeepingEmptyTest, KeepsEveryPiece) {
  const std::pair<const char*, std::vector<std::string_view>> cases[] = {
      {"", {""}}, {"a", {"a"}}, {"a.b", {"a", "b"}}, {"a..b", {"a", "", "b"}}, {".a.", {"", "a", ""}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(splitKeepingEmpty(text, '.'), pieces) << text;
}

}  // namespace
}  // namespace vantrel
