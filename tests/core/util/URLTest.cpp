#include "core/util/URL.h"

#include "core/util/URLEncoding.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(URLTest, SplitsGenericParts) {
  auto parts = splitURL("https://user:pw@Example.com:8443/a/b%20c?x=1&y#frag");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "Example.com");
  EXPECT_EQ(parts->port, 8443);
  EXPECT_EQ(parts->path, "/a/b%20c");
  EXPECT_EQ(parts->query, "x=1&y");
  EXPECT_EQ(parts->fragment, "frag");

  auto v6 = splitURL("http://[::1]:57852/v1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 57852);

  auto noAuthority = splitURL("mailto:someone@example.com");
  ASSERT_TRUE(noAuthority);
  EXPECT_FALSE(noAuthority->host);
  EXPECT_EQ(noAuthority->path, "someone@example.com");
}

TEST(URLTest, RefusesWhatIsNotAnAbsoluteURL) {
  for (const char* text : {"", "/relative", "1http://x", "http://x:99999/", "http://x:1a/", "http://[::1/",
                           "http://a b/", "://x", "ht tp://x"}) {
    EXPECT_FALSE(splitURL(text)) << text;
  }
}

TEST(URLTest, QueryPairsDecodeNamesAndValues) {
  auto pairs = queryPairs("a=1&&b&c=%41%42&%zz=raw");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0].name, "a");
  EXPECT_EQ(pairs[0].value, "1");
  EXPECT_EQ(pairs[1].name, "b");
  EXPECT_FALSE(pairs[1].value);
  EXPECT_EQ(pairs[2].value, "AB");
  EXPECT_EQ(pairs[3].name, "%zz");
  EXPECT_TRUE(queryPairs("").empty());
}

TEST(URLEncodingTest, TextThatIsNotUTF8IsEscapedWhole) {
  struct Case {
    std::string text;
    std::string escaped;
    const char* why;
  };
  const Case cases[] = {
      {"/v1/a b%20", "/v1/a b%20", "UTF-8 stays as it is, percent signs too"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "two-byte character"},
      {std::string("/d/\xff\xfe\0\"x", 8), "/d/%FF%FE%00\"x", "invalid bytes, NUL and controls escaped"},
      {"100%\xc3", "100%25%C3", "a percent sign is escaped once anything is"},
      {"\xed\xa0\x80", "%ED%A0%80", "surrogate"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEscapedUnlessUTF8(c.text), c.escaped) << c.why;
}

TEST(URLEncodingTest, CharacterClasses) {
  struct Case {
    unsigned char c;
    bool unreserved;
    bool subDelimiter;
    bool reserved;
  };
  const Case cases[] = {
      {'a', true, false, false},  {'Z', true, false, false},   {'7', true, false, false},   {'~', true, false, false},
      {'!', false, true, true},   {'\'', false, true, true},   {'=', false, true, true},    {'+', false, true, true},
      {':', false, false, true},  {'/', false, false, true},   {'@', false, false, true},   {'[', false, false, true},
      {'%', false, false, false}, {' ', false, false, false},  {'"', false, false, false},  {'{', false, false, false},
      {0, false, false, false},   {0x7f, false, false, false}, {0xc3, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isURLUnreserved(c.c), c.unreserved) << int(c.c);
    EXPECT_EQ(isURLSubDelimiter(c.c), c.subDelimiter) << int(c.c);
    EXPECT_EQ(isURLReserved(c.c), c.reserved) << int(c.c);
  }
}

}  // namespace
}  // namespace vantrel
