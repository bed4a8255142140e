#include <gtest/gtest.h>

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
    {"\xE3\x80\x80" "a b" "\xE2\x80\x89", "a b", "ideographic and thin spaces; inner blank kept"},
    {"\xC2\x85" "x" "\x0B\x0C", "x", "next line, vertical tab and form feed"},
    {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "zero-width space is not white space"},
    {" \xFF ", "\xFF", "invalid UTF-8 stays"},
    {" \xE2\x80", "\xE2\x80", "truncated sequence at the end stays"},
    {"   ", "", "only blanks"},
    {"", "", "empty"},
};

TEST(WhitespaceTest, TrimsUnicodeWhiteSpaceAndLineBreaks) {
  for (const auto& c : kTrimCases) EXPECT_EQ(trimmedWhitespaceAndNewlines(c.given), c.trimmed) << c.reason;
  EXPECT_EQ(asciiLowercased("Mac-Mini.\xC3\x84"), "mac-mini.\xC3\x84");
}

}  // namespace
}  // namespace vantrel
