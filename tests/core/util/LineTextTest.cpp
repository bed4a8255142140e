#include "core/util/LineText.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

// Outside text on a status line: whatever could end the line, move the
// cursor, retitle or recolour the terminal or reorder what is shown comes
// out as an escape; other text is kept.
struct LineTextCase {
  std::string given;
  const char* escaped;
  const char* reason;
};

const LineTextCase kLineTextCases[] = {
    {"Studio Mac", "Studio Mac", "plain text is kept"},
    {"B\xC3\xBCro \xE2\x9C\x93", "B\xC3\xBCro \xE2\x9C\x93", "other UTF-8 is kept"},
    {"a\nVANTREL_X id=forged", "a\\nVANTREL_X id=forged", "a newline cannot start a line"},
    {"a\r\tb", "a\\r\\tb", "carriage return and tab"},
    {"\x1b]52;c;eA==\x07", "\\x1b]52;c;eA==\\x07", "OSC 52 and its bell"},
    {std::string("nul\0end", 7), "nul\\x00end", "a NUL"},
    {"del\x7f", "del\\x7f", "DEL"},
    {"c1\xC2\x9B"
     "31m",
     "c1\\u{9b}31m", "the C1 control sequence introducer"},
    {"line\xE2\x80\xA8sep", "line\\u{2028}sep", "the line separator"},
    {"\xE2\x80\xAE"
     "fdp.exe",
     "\\u{202e}fdp.exe", "a right-to-left override"},
    {"back\\slash", "back\\\\slash", "the escape character itself"},
    {"bad\xFF\xC3", "bad\\xff\\xc3", "bytes that are not UTF-8, a cut sequence"},
    {"\xC0\xAF", "\\xc0\\xaf", "an overlong form"},
    {"\xED\xA0\x80", "\\xed\\xa0\\x80", "a surrogate"},
};

TEST(EscapedLineTextTest, EscapesWhatCouldBreakOrDriveTheLine) {
  for (const auto& c : kLineTextCases) {
    const std::string escaped = escapedLineText(c.given);
    EXPECT_EQ(escaped, c.escaped) << c.reason;
    for (unsigned char byte : escaped) EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << c.reason;
  }
}

TEST(EscapedLineTextTest, QuotedTextCannotCloseItsQuotes) {
  EXPECT_EQ(quotedLineText("Mac \" proof=proven"), "\"Mac \\\" proof=proven\"");
  EXPECT_EQ(quotedLineText("a\nb\\"), "\"a\\nb\\\\\"");
  EXPECT_EQ(quotedLineText(""), "\"\"");
}

}  // namespace
}  // namespace vantrel
