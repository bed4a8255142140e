// Grapheme clusters, the white-space and numeric classes, and code points
// written back as UTF-8.
#include "core/util/UnicodeText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

TEST(UnicodeTextTest, GraphemeClustersAreUserPerceivedCharacters) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(graphemeClusters(""), V{});
  EXPECT_EQ(graphemeClusters("a\r\nb"), (V{"a", "\r\n", "b"}));
  EXPECT_EQ(graphemeClusters("e\u0301x"), (V{"e\u0301", "x"}));
  EXPECT_EQ(graphemeClusters("\U0001F44D\U0001F3FD!"), (V{"\U0001F44D\U0001F3FD", "!"}));
  EXPECT_EQ(graphemeClusters("\r\r\n"), (V{"\r", "\r\n"}));
  // Ill-formed bytes still cover the whole text, in order.
  const std::string bad = "a\xC3(\xFF b";
  std::string joined;
  for (auto cluster : graphemeClusters(bad)) joined += cluster;
  EXPECT_EQ(joined, bad);
}

TEST(UnicodeTextTest, CharacterClasses) {
  for (char32_t c : {U' ', U'\t', U'\u00A0', U'\u2003', U'\u3000'})
    EXPECT_TRUE(isWhitespaceCharacter(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'\n', U'\r', U'\u2028', U'x', U'\u200B'})
    EXPECT_FALSE(isWhitespaceCharacter(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029', U' '})
    EXPECT_TRUE(isWhitespaceOrLineBreakCharacter(c)) << static_cast<std::uint32_t>(c);
  EXPECT_FALSE(isWhitespaceOrLineBreakCharacter(U'\u200B'));
  for (char32_t c : {U'7', U'\u0663', U'\u00BD', U'\u2167', U'\u00B2'})
    EXPECT_TRUE(hasNumericValue(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'a', U'.', U'-'}) EXPECT_FALSE(hasNumericValue(c)) << static_cast<std::uint32_t>(c);
  EXPECT_TRUE(everyCodePoint(" \u00A0", isWhitespaceCharacter));
  EXPECT_FALSE(everyCodePoint(" \xFF", isWhitespaceCharacter));
  EXPECT_EQ(firstCodePoint("\u00BDx"), U'\u00BD');
  EXPECT_EQ(firstCodePoint(""), U'\uFFFD');
  EXPECT_EQ(firstCodePoint("\xC3"), U'\uFFFD');
}

TEST(UnicodeTextTest, AppendsCodePointsAsUTF8) {
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}})
    appendCodePoint(out, c);
  EXPECT_EQ(out, "A\u00E9\u20AC\U0001F600\uFFFD\uFFFD");
}

}  // namespace
}  // namespace vantrel::test
