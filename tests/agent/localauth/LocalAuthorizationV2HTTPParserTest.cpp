#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/localauth/LocalAuthorizationV2HTTPParser.h"

namespace vantrel {
namespace {

using Parser = LocalAuthorizationV2HTTPRequestParser;
using ResultKind = Parser::Result::Kind;

Parser::Result feed(Parser& parser, std::string_view text, bool finished = false) {
  return parser.append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), finished);
}

Parser::Result parseAll(std::string_view text, bool finished = false) {
  Parser parser;
  return feed(parser, text, finished);
}

std::string discovery(std::string_view extraHeaders = "", std::string_view host = "mac.local:57952") {
  return "GET /v2/authorization/discovery HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" + std::string(extraHeaders) +
         "\r\n";
}

std::string post(std::string_view path, std::size_t length, std::string_view extraHeaders = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 192.168.1.20\r\nContent-Length: " + std::to_string(length) +
         "\r\n" + std::string(extraHeaders) + "\r\n" + std::string(length, 'x');
}

struct BadRequest {
  const char* reason;
  std::string text;
};

const BadRequest kBadRequests[] = {
    {"HTTP/1.0", "GET /v2/authorization/discovery HTTP/1.0\r\nHost: localhost\r\n\r\n"},
    {"two spaces after the method", "GET  /v2/authorization/discovery HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    {"tab in the request line", "GET\t/v2/authorization/discovery HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    {"query in the target", "GET /v2/authorization/discovery?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    {"percent in the target", "GET /v2/authorization/%64iscovery HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    {"fragment in the target", "GET /v2/authorization/discovery#a HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    {"absolute-form target", "GET http://localhost/v2/authorization/discovery HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    {"target starting with //", "GET //localhost/x HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    {"method with a non-token character", "GE\"T /v2/authorization/discovery HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    {"non-ASCII byte in the head",
     "GET /v2/authorization/discovery HTTP/1.1\r\nHost: localhost\r\nX-A: \xC3\xA9\r\n\r\n"},
    {"folded header line", discovery("X-A: one\r\n two\r\n")},
    {"header without a colon", discovery("X-A\r\n")},
    {"empty header name", discovery(": value\r\n")},
    {"header name with a space", discovery("X A: value\r\n")},
    {"duplicate header in another case", discovery("X-A: 1\r\nx-a: 2\r\n")},
    {"duplicate Host", discovery("host: localhost\r\n")},
    {"x-forwarded-for", discovery("X-Forwarded-For: 10.0.0.1\r\n")},
    {"cookie", discovery("Cookie: a=b\r\n")},
    {"authorization", discovery("Authorization: Bearer x\r\n")},
    {"transfer-encoding", discovery("Transfer-Encoding: chunked\r\n")},
    {"proxy- prefix", discovery("Proxy-Anything: 1\r\n")},
    {"via", discovery("Via: 1.1 proxy\r\n")},
    {"control character in a value", discovery("X-A: a\x01"
                                               "b\r\n")},
    {"DEL in a value", discovery("X-A: a\x7F\r\n")},
    {"no Host", "GET /v2/authorization/discovery HTTP/1.1\r\nX-A: 1\r\n\r\n"},
    {"public domain Host", discovery("", "example.com")},
    {"public IPv4 Host", discovery("", "8.8.8.8")},
    {"global IPv6 Host", discovery("", "[2001:db8::1]:57952")},
    {"IPv4 with a leading zero", discovery("", "010.0.0.1")},
    {"port 0", discovery("", "10.0.0.1:0")},
    {"empty port", discovery("", "10.0.0.1:")},
    {"port above 65535", discovery("", "10.0.0.1:65536")},
    {"empty label", discovery("", "mac..local")},
    {"trailing dot", discovery("", "mac.local.")},
    {"label starting with -", discovery("", "-mac.local")},
    {"bare IPv6 without brackets", discovery("", "::1")},
    {"IPv6 with a zone", discovery("", "[fe80::1%25en0]")},
    {"text after the bracket", discovery("", "[::1]x")},
    {"signed content length", discovery("Content-Length: +0\r\n")},
    {"content length with a space inside", discovery("Content-Length: 1 0\r\n")},
    {"content length beyond 64 bits", discovery("Content-Length: 99999999999999999999\r\n")},
    {"discovery declaring a body", discovery("Content-Length: 1\r\n")},
    {"body on an unknown route",
     "POST /v2/authorization/other HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\nx"},
    {"lower-case post has no body allowance",
     "post /v2/authorization/exchange HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\nx"},
    {"exchange one byte over its limit", post("/v2/authorization/exchange", 32'769)},
    {"attempt one byte over its limit", post("/v2/authorization/attempt", 262'145)},
    {"bytes beyond the declared body", post("/v2/authorization/exchange", 3) + "y"},
    {"a second request behind the first", discovery() + discovery()},
};

TEST(LocalAuthorizationV2HTTPParserTest, RefusesMalformedRequests) {
  for (const auto& row : kBadRequests) {
    SCOPED_TRACE(row.reason);
    Parser parser;
    EXPECT_EQ(feed(parser, row.text).kind, ResultKind::rejected);
    EXPECT_TRUE(parser.terminal());
    // Once refused, it stays refused.
    EXPECT_EQ(feed(parser, "").kind, ResultKind::rejected);
  }
}

struct GoodRequest {
  const char* name;
  std::string text;
  const char* method;
  const char* path;
  std::size_t bodyBytes;
};

const GoodRequest kGoodRequests[] = {
    {"discovery on a .local name", discovery(), "GET", "/v2/authorization/discovery", 0},
    {"link-local IPv6 with a port", discovery("", "[fe80::1]:57952"), "GET", "/v2/authorization/discovery", 0},
    {"unique-local IPv6", discovery("", "[fd12:3456::1]"), "GET", "/v2/authorization/discovery", 0},
    {"IPv6 loopback", discovery("", "[::1]"), "GET", "/v2/authorization/discovery", 0},
    {"private IPv4", discovery("", "192.168.1.20"), "GET", "/v2/authorization/discovery", 0},
    {"shared address space", discovery("", "100.100.1.1"), "GET", "/v2/authorization/discovery", 0},
    {"localhost", discovery("", "LocalHost"), "GET", "/v2/authorization/discovery", 0},
    {"single zero octet", discovery("", "10.0.0.1:1"), "GET", "/v2/authorization/discovery", 0},
    {"lower-case method is upper-cased", "get /v2/other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET", "/v2/other", 0},
    {"explicit zero length with leading zeros", discovery("Content-Length: 000\r\n"), "GET",
     "/v2/authorization/discovery", 0},
    {"exchange at its limit", post("/v2/authorization/exchange", 32'768), "POST", "/v2/authorization/exchange", 32'768},
    {"attempt at its limit", post("/v2/authorization/attempt", 262'144), "POST", "/v2/authorization/attempt", 262'144},
};

TEST(LocalAuthorizationV2HTTPParserTest, AcceptsWellFormedRequests) {
  for (const auto& row : kGoodRequests) {
    SCOPED_TRACE(row.name);
    auto result = parseAll(row.text);
    ASSERT_EQ(result.kind, ResultKind::complete);
    EXPECT_EQ(result.request->method, row.method);
    EXPECT_EQ(result.request->path, row.path);
    EXPECT_EQ(result.request->body.size(), row.bodyBytes);
    EXPECT_EQ(result.request->firstSeenAddress, "unknown");
  }
}

TEST(LocalAuthorizationV2HTTPParserTest, KeepsHeadersUnderLowerCaseNamesWithTrimmedValues) {
  auto result = parseAll(post("/v2/authorization/attempt", 2, "Content-Type: \t application/octet-stream \r\n"));
  ASSERT_EQ(result.kind, ResultKind::complete);
  ASSERT_NE(result.request->header("content-type"), nullptr);
  EXPECT_EQ(*result.request->header("content-type"), "application/octet-stream");
  EXPECT_EQ(*result.request->header("host"), "192.168.1.20");
  EXPECT_EQ(result.request->body, bytesFromString("xx"));
}

TEST(LocalAuthorizationV2HTTPParserTest, AssemblesARequestFedByteByByte) {
  const std::string text = post("/v2/authorization/exchange", 5);
  const std::size_t headEnd = text.find("\r\n\r\n") + 4;
  Parser parser;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    auto result = feed(parser, std::string_view(text).substr(i, 1));
    ASSERT_EQ(result.kind, ResultKind::needsMore) << "at byte " << i;
    EXPECT_EQ(result.phase, i + 1 < headEnd ? Parser::Phase::headers : Parser::Phase::body) << "at byte " << i;
  }
  auto last = feed(parser, std::string_view(text).substr(text.size() - 1));
  ASSERT_EQ(last.kind, ResultKind::complete);
  EXPECT_EQ(last.request->body, bytesFromString("xxxxx"));
}

TEST(LocalAuthorizationV2HTTPParserTest, FindsTheHeadEndSplitAcrossFeeds) {
  Parser parser;
  const std::string text = discovery();
  EXPECT_EQ(feed(parser, text.substr(0, text.size() - 3)).kind, ResultKind::needsMore);
  EXPECT_EQ(feed(parser, text.substr(text.size() - 3, 2)).kind, ResultKind::needsMore);
  EXPECT_EQ(feed(parser, text.substr(text.size() - 1)).kind, ResultKind::complete);
}

TEST(LocalAuthorizationV2HTTPParserTest, RefusesAStreamThatEndsEarly) {
  EXPECT_EQ(parseAll("GET /v2/authorization/discovery HTTP/1.1\r\nHost: localhost\r\n", true).kind,
            ResultKind::rejected);
  const std::string partialBody = post("/v2/authorization/exchange", 4);
  EXPECT_EQ(parseAll(std::string_view(partialBody).substr(0, partialBody.size() - 1), true).kind, ResultKind::rejected);
  EXPECT_EQ(parseAll("", true).kind, ResultKind::rejected);
}

TEST(LocalAuthorizationV2HTTPParserTest, LimitsTheHeadTo8192Bytes) {
  // One padding header would exceed the line limit, so pad with several.
  auto padded = [](std::size_t size) {
    std::string headers;
    const std::string base = discovery();
    std::size_t missing = size - base.size();
    for (int i = 0; missing > 0; ++i) {
      std::string name = "X-P" + std::to_string(i) + ": ";
      std::size_t take = std::min<std::size_t>(missing, 2'000);
      headers += name + std::string(take - name.size() - 2, 'p') + "\r\n";
      missing -= take;
    }
    return discovery(headers);
  };
  const std::string exact = padded(8'192);
  ASSERT_EQ(exact.size(), 8'192u);
  EXPECT_EQ(parseAll(exact).kind, ResultKind::complete);
  const std::string over = padded(8'193);
  ASSERT_EQ(over.size(), 8'193u);
  EXPECT_EQ(parseAll(over).kind, ResultKind::rejected);
  // Without an end in sight, 8,192 buffered bytes are enough to refuse.
  EXPECT_EQ(parseAll(std::string(8'191, 'a')).kind, ResultKind::needsMore);
  EXPECT_EQ(parseAll(std::string(8'192, 'a')).kind, ResultKind::rejected);
}

TEST(LocalAuthorizationV2HTTPParserTest, LimitsLinesAndTheirCount) {
  std::string headers;
  for (int i = 0; i < 31; ++i) headers += "X-H" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(parseAll(discovery(headers)).kind, ResultKind::complete) << "32 header lines";
  EXPECT_EQ(parseAll(discovery(headers + "X-Last: 1\r\n")).kind, ResultKind::rejected) << "33 header lines";

  const std::string longValue(2'048 - 5, 'v');
  EXPECT_EQ(parseAll(discovery("X-A: " + longValue + "\r\n")).kind, ResultKind::complete);
  EXPECT_EQ(parseAll(discovery("X-A: " + longValue + "v\r\n")).kind, ResultKind::rejected);

  const std::string prefix = "GET /";
  const std::string suffix = " HTTP/1.1";
  const std::string target(2'048 - prefix.size() - suffix.size(), 'a');
  const std::string line = prefix + target + suffix;
  EXPECT_EQ(parseAll(line + "\r\nHost: localhost\r\n\r\n").kind, ResultKind::complete);
  EXPECT_EQ(parseAll(prefix + "a" + target + suffix + "\r\nHost: localhost\r\n\r\n").kind, ResultKind::rejected);
}

struct HostCase {
  const char* value;
  std::optional<std::string> host;
};

const HostCase kHostCases[] = {
    {"[fe80::1]:57952", "fe80::1"},
    {"[FE80::1]", "FE80::1"},
    {"[febf::1]", "febf::1"},
    {"[fec0::1]", std::nullopt},  // just past fe80::/10
    {"[fc00::1]", "fc00::1"},
    {"[fe00::1]", std::nullopt},  // outside fc00::/7
    {"[::ffff:127.0.0.1]", std::nullopt},
    {"[::1", std::nullopt},
    {"[::1]:", std::nullopt},
    {"192.168.1.20:57952", "192.168.1.20"},
    {"172.16.0.1", "172.16.0.1"},
    {"172.32.0.1", std::nullopt},
    {"100.64.0.1", "100.64.0.1"},
    {"100.128.0.1", std::nullopt},
    {"169.254.1.1", "169.254.1.1"},
    {"127.0.0.1", "127.0.0.1"},
    {"11.0.0.1", std::nullopt},
    {"192.168.1.256", std::nullopt},
    {"192.168.1", std::nullopt},
    {"Mac-Mini.local", "Mac-Mini.local"},
    {"mac.localhost", std::nullopt},
    {"local", std::nullopt},
    {"mac.local:1:2", std::nullopt},
    {"mac_1.local", std::nullopt},
    {"localhost:65535", "localhost"},
    {"localhost:0065535", "localhost"},
    {" localhost", std::nullopt},
    {"", std::nullopt},
};

TEST(LocalAuthorizationV2HTTPParserTest, ValidatesHostValues) {
  for (const auto& row : kHostCases) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(Parser::validatedHostHeader(row.value), row.host);
  }
  const std::string longLabel(64, 'a');
  EXPECT_FALSE(Parser::validatedHostHeader(longLabel + ".local"));
  EXPECT_TRUE(Parser::validatedHostHeader(longLabel.substr(1) + ".local"));
  std::string longName;
  while (longName.size() < 250) longName += "abcdefghi.";
  EXPECT_FALSE(Parser::isAllowedHostName(longName + "local")) << "over 253 bytes";
}

TEST(LocalAuthorizationV2HTTPParserTest, ReadsDecimalDigitsWithinSigned64Bits) {
  EXPECT_EQ(Parser::parseDecimalDigits("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(Parser::parseDecimalDigits("9223372036854775808"), std::nullopt);
  EXPECT_EQ(Parser::parseDecimalDigits("007"), 7);
  EXPECT_EQ(Parser::parseDecimalDigits(""), std::nullopt);
  EXPECT_EQ(Parser::parseDecimalDigits("-1"), std::nullopt);
  EXPECT_EQ(Parser::parseDecimalDigits("1 "), std::nullopt);
}

TEST(LocalAuthorizationV2HTTPParserTest, RefusesMoreThanTheBufferBound) {
  Parser parser;
  const std::string head =
      "POST /v2/authorization/attempt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 262144\r\n\r\n";
  EXPECT_EQ(feed(parser, head).kind, ResultKind::needsMore);
  EXPECT_EQ(feed(parser, std::string(Parser::kMaximumBufferedBytes, 'x')).kind, ResultKind::rejected);
}

}  // namespace
}  // namespace vantrel
