#include "agent/local/LocalHTTPRequestReader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vantrel {
namespace {

using TextMap = LocalHTTPRequest::TextMap;

struct CompleteCase {
  std::string_view name;
  std::string_view wire;
  std::string_view method;
  std::string_view target;
  std::string_view path;
  TextMap query;
  TextMap headers;  // checked entries only
  std::string_view body;
};

const CompleteCase kCompleteCases[] = {
    {"LowerCaseMethod",
     "get /v1/local/device HTTP/1.1\r\n\r\n",
     "GET",
     "/v1/local/device",
     "/v1/local/device",
     {},
     {},
     ""},
    {"QuerySplitFromPath",
     "GET /v1/controllers/sessions/abc/signals?after=5&limit=20 HTTP/1.1\r\n\r\n",
     "GET",
     "/v1/controllers/sessions/abc/signals?after=5&limit=20",
     "/v1/controllers/sessions/abc/signals",
     {{"after", "5"}, {"limit", "20"}},
     {},
     ""},
    {"QueryItemsWithoutValueDropped",
     "GET /x?flag&after=1 HTTP/1.1\r\n\r\n",
     "GET",
     "/x?flag&after=1",
     "/x",
     {{"after", "1"}},
     {},
     ""},
    {"LaterQueryItemWinsAndPlusStays",
     "GET /x?a=1&a=b+c%20d HTTP/1.1\r\n\r\n",
     "GET",
     "/x?a=1&a=b+c%20d",
     "/x",
     {{"a", "b+c d"}},
     {},
     ""},
    {"DoubledSpacesInRequestLine",
     "POST   /v1/web/pair    HTTP/1.1\r\n\r\n",
     "POST",
     "/v1/web/pair",
     "/v1/web/pair",
     {},
     {},
     ""},
    {"NoVersionNeeded", "GET /x\r\n\r\n", "GET", "/x", "/x", {}, {}, ""},
    {"PathPercentDecoded", "GET /v1/a%20b%2Fc HTTP/1.1\r\n\r\n", "GET", "/v1/a%20b%2Fc", "/v1/a b/c", {}, {}, ""},
    {"BadEscapeKeepsTargetAsPath", "GET /v1/%zz?a=1 HTTP/1.1\r\n\r\n", "GET", "/v1/%zz?a=1", "/v1/%zz?a=1", {}, {}, ""},
    {"PathNotDecodingToUTF8StaysAsSent",
     "GET /v1/controllers/devices/%ff%fe%00%22x?a=%ff&b=%c3%a9 HTTP/1.1\r\n\r\n",
     "GET",
     "/v1/controllers/devices/%ff%fe%00%22x?a=%ff&b=%c3%a9",
     "/v1/controllers/devices/%ff%fe%00%22x",
     {{"b", "\xc3\xa9"}},
     {},
     ""},
    {"EmptyPathKeepsTarget", "GET ?a=1 HTTP/1.1\r\n\r\n", "GET", "?a=1", "?a=1", {{"a", "1"}}, {}, ""},
    {"AbsoluteTargetLosesAuthority",
     "GET http://mac.local:57852/v1/local/device?x=1#frag HTTP/1.1\r\n\r\n",
     "GET",
     "http://mac.local:57852/v1/local/device?x=1#frag",
     "/v1/local/device",
     {{"x", "1"}},
     {},
     ""},
    {"NetworkPathReferenceLosesAuthority",
     "GET //v1/controllers/sessions/abc HTTP/1.1\r\n\r\n",
     "GET",
     "//v1/controllers/sessions/abc",
     "/controllers/sessions/abc",
     {},
     {},
     ""},
    {"HeaderValueTrimmedNameLowerCased",
     "GET / HTTP/1.1\r\nX-Forwarded-For:   10.0.0.1 \r\nHost: a:b:c\r\n\r\n",
     "GET",
     "/",
     "/",
     {},
     {{"x-forwarded-for", "10.0.0.1"}, {"host", "a:b:c"}},
     ""},
    {"SpaceBeforeColonIsPartOfName",
     "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello",
     "POST",
     "/",
     "/",
     {},
     {{"content-length ", "5"}},
     ""},
    {"LaterHeaderLineWins",
     "GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nauthorization: Bearer b\r\n\r\n",
     "GET",
     "/",
     "/",
     {},
     {{"authorization", "Bearer b"}},
     ""},
    {"LinesWithoutColonIgnored", "GET / HTTP/1.1\r\nnonsense\r\nA: 1\r\n\r\n", "GET", "/", "/", {}, {{"a", "1"}}, ""},
    {"PlusSignedLengthAndTrailingBytesIgnored",
     "POST /x HTTP/1.1\r\nContent-Length: +3\r\n\r\nabcdef",
     "POST",
     "/x",
     "/x",
     {},
     {},
     "abc"},
    {"NegativeLengthGivesEmptyBody",
     "POST /x HTTP/1.1\r\nContent-Length: -3\r\n\r\nabc",
     "POST",
     "/x",
     "/x",
     {},
     {},
     ""},
    {"NonNumericLengthGivesEmptyBody",
     "POST /x HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabc",
     "POST",
     "/x",
     "/x",
     {},
     {},
     ""},
    {"BodyMayHoldBlankLine",
     "POST /x HTTP/1.1\r\nContent-Length: 8\r\n\r\na\r\n\r\nbcd",
     "POST",
     "/x",
     "/x",
     {},
     {},
     "a\r\n\r\nbcd"},
    {"ChunkedWithoutLengthReadsNoBody",
     "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     "POST",
     "/x",
     "/x",
     {},
     {{"transfer-encoding", "chunked"}},
     ""},
};

class CompleteRequestTest : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteRequestTest, Parses) {
  const auto& c = GetParam();
  auto result = parseLocalHTTPRequest(c.wire, "192.168.1.5:57852");
  ASSERT_TRUE(result.complete());
  const LocalHTTPRequest& r = *result.request;
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.target, c.target);
  EXPECT_EQ(r.path, c.path);
  EXPECT_EQ(r.query, c.query);
  for (const auto& [name, value] : c.headers) {
    auto found = r.headers.find(name);
    ASSERT_NE(found, r.headers.end()) << name;
    EXPECT_EQ(found->second, value);
  }
  EXPECT_EQ(r.body, c.body);
  EXPECT_EQ(r.remotePeer, "192.168.1.5:57852");
}

INSTANTIATE_TEST_SUITE_P(Reader, CompleteRequestTest, ::testing::ValuesIn(kCompleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IncompleteCase {
  std::string_view wire;
  std::string_view reason;
};

const IncompleteCase kIncompleteCases[] = {
    {"GET /x HTTP/1.1\r\nHost: a\r\n", "head not ended"},
    {"GET\r\n\r\n", "request line with only a method"},
    {"   \r\n\r\n", "empty request line"},
    {"GET /\xff HTTP/1.1\r\n\r\n", "head not UTF-8"},
    {"POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "body shorter than declared"},
};

TEST(LocalHTTPRequestReaderTest, WaitsForMoreWhenNoWholeRequestIsPresent) {
  for (const auto& c : kIncompleteCases) {
    EXPECT_TRUE(parseLocalHTTPRequest(c.wire, "p").needsMore()) << c.reason;
  }
}

TEST(LocalHTTPRequestReaderTest, EveryPrefixOfASplitRequestWaitsAndTheWholeCompletes) {
  const std::string wire =
      "POST /v1/controllers/sessions HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
      "11\r\n\r\n{\"a\":\"b\r\n\"}";
  for (std::size_t n = 0; n < wire.size(); ++n) {
    EXPECT_TRUE(parseLocalHTTPRequest(std::string_view(wire).substr(0, n), "p").needsMore()) << n;
  }
  auto whole = parseLocalHTTPRequest(wire, "p");
  ASSERT_TRUE(whole.complete());
  EXPECT_EQ(whole.request->body, "{\"a\":\"b\r\n\"}");
}

struct RefusedCase {
  std::string wire;
  LocalHTTPReadRefusal refusal;
  std::string_view reason;
};

const HttpServerLimits kSmallLimits = localHTTPLimits(64, 100);

const RefusedCase kRefusedCases[] = {
    {std::string(68, 'A'), LocalHTTPReadRefusal::headTooLarge, "no end of head within the cap"},
    {"GET /" + std::string(70, 'a') + " HTTP/1.1\r\n\r\n", LocalHTTPReadRefusal::headTooLarge, "head beyond the cap"},
    {"POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", LocalHTTPReadRefusal::bodyTooLarge, "length above the cap"},
    {"POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", LocalHTTPReadRefusal::bodyTooLarge,
     "largest 64-bit length"},
    {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", LocalHTTPReadRefusal::bodyTooLarge,
     "length beyond any integer"},
    {"POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 500\r\n\r\nx", LocalHTTPReadRefusal::bodyTooLarge,
     "the later length line counts"},
};

TEST(LocalHTTPRequestReaderTest, RefusesOversizedHeadsAndLengths) {
  for (const auto& c : kRefusedCases) {
    auto result = parseLocalHTTPRequest(c.wire, "p", kSmallLimits);
    ASSERT_TRUE(result.refused()) << c.reason;
    EXPECT_EQ(result.refusal, c.refusal) << c.reason;
  }
}

TEST(LocalHTTPRequestReaderTest, LimitsAreInclusive) {
  // A head of exactly the cap, and a body of exactly the cap.
  std::string head = "GET /" + std::string(64 - 5 - 9, 'a') + " HTTP/1.1";
  ASSERT_EQ(head.size(), 64u);
  EXPECT_TRUE(parseLocalHTTPRequest(head + "\r\n\r\n", "p", kSmallLimits).complete());
  EXPECT_TRUE(parseLocalHTTPRequest(std::string(64 + 3, 'A'), "p", kSmallLimits).needsMore());
  std::string atCap = "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b');
  auto result = parseLocalHTTPRequest(atCap, "p", localHTTPLimits(1024, 100));
  ASSERT_TRUE(result.complete());
  EXPECT_EQ(result.request->body.size(), 100u);
}

TEST(LocalHTTPRequestReaderTest, HeaderLookupIgnoresLetterCase) {
  auto result = parseLocalHTTPRequest("GET / HTTP/1.1\r\nX-Forwarded-Proto: https\r\n\r\n", "p");
  ASSERT_TRUE(result.complete());
  EXPECT_EQ(result.request->headerValue("X-FORWARDED-PROTO"), "https");
  EXPECT_TRUE(result.request->hasHeader("x-forwarded-proto"));
  EXPECT_EQ(result.request->header("x-forwarded-for"), nullptr);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(LocalHTTPRequestReaderTest, QueryIntegers) {
  auto parsed =
      parseLocalHTTPRequest("GET /v1/agent/sessions/abc/signals?after=-1&limit=9999&x=a HTTP/1.1\r\n\r\n", "p");
  ASSERT_TRUE(parsed.complete());
  EXPECT_EQ(parsed.request->queryInteger("after"), -1);
  EXPECT_EQ(parsed.request->queryInteger("limit"), 9999);
  EXPECT_EQ(parsed.request->queryInteger("x"), std::nullopt);
  EXPECT_EQ(parsed.request->queryInteger("missing"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
