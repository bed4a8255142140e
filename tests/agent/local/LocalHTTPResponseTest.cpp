#include "agent/local/LocalHTTPResponse.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

constexpr std::string_view kFixedHeaders =
    "Connection: close\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";

TEST(LocalHTTPResponseTest, SerializesFixedHeadersThenExtraHeadersSortedByCodePoint) {
  auto response = LocalHTTPResponse::make(201, "{}", "application/json",
                                          {{"x-a", "3"}, {"X-B", "2"}, {"X-A", "1"}, {"Connection", "keep-alive"}});
  std::string expected = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 2\r\n";
  expected += kFixedHeaders;
  // Upper case sorts before lower case; a fixed name is written again, not replaced.
  expected += "Connection: keep-alive\r\nX-A: 1\r\nX-B: 2\r\nx-a: 3\r\n\r\n{}";
  EXPECT_EQ(serializeResponse(response), expected);
}

TEST(LocalHTTPResponseTest, ErrorBodiesAreCompactEscapedJSON) {
  auto notFound = errorResponse("route_not_found", LocalHTTPErrorKind::notFound);
  EXPECT_EQ(notFound.body, R"({"error":"route_not_found"})");
  EXPECT_EQ(notFound.body.size(), 27u);
  EXPECT_EQ(notFound.statusCode, 404);
  EXPECT_EQ(notFound.reason, "Not Found");
  EXPECT_EQ(notFound.contentType, "application/json");
  EXPECT_TRUE(notFound.extraHeaders.empty());

  auto quoted = errorResponse("bad \"thing\" \\ here", LocalHTTPErrorKind::internalServerError);
  EXPECT_EQ(quoted.body, R"({"error":"bad \"thing\" \\ here"})");
  // Bytes that cannot travel in JSON still give a valid error reply.
  auto garbled = errorResponse("bad \xff byte", LocalHTTPErrorKind::internalServerError);
  EXPECT_EQ(garbled.body, R"({"error":"bad ? byte"})");
}

TEST(LocalHTTPResponseTest, AnInternalFailureLogsItsDetailOnOneEscapedLine) {
  ::testing::internal::CaptureStderr();
  auto reply = internalFailureResponse("bad \"x\"\n\x1b[2Jforged line");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "Local API request failed: bad \"x\"\\n\\x1b[2Jforged line\n");
  EXPECT_EQ(reply.body, R"({"error":"internal_error"})");
}

struct ErrorCase {
  LocalHTTPErrorKind kind;
  int status;
  std::string_view statusLine;
};

const ErrorCase kErrorCases[] = {
    {LocalHTTPErrorKind::badRequest, 400, "HTTP/1.1 400 Bad Request\r\n"},
    {LocalHTTPErrorKind::unauthorized, 401, "HTTP/1.1 401 Unauthorized\r\n"},
    {LocalHTTPErrorKind::forbidden, 403, "HTTP/1.1 403 Forbidden\r\n"},
    {LocalHTTPErrorKind::notFound, 404, "HTTP/1.1 404 Not Found\r\n"},
    {LocalHTTPErrorKind::conflict, 409, "HTTP/1.1 409 Conflict\r\n"},
    {LocalHTTPErrorKind::upgradeRequired, 426, "HTTP/1.1 426 Upgrade Required\r\n"},
    {LocalHTTPErrorKind::internalServerError, 500, "HTTP/1.1 500 Internal Server Error\r\n"},
};

TEST(LocalHTTPResponseTest, EachErrorKindHasItsStatusAndPhrase) {
  for (const auto& c : kErrorCases) {
    auto reply = errorResponse(LocalHTTPError(c.kind, "x"));
    EXPECT_EQ(reply.statusCode, c.status);
    EXPECT_TRUE(serializeResponse(reply).starts_with(c.statusLine)) << c.status;
  }
  // Statuses outside the table still get a phrase.
  EXPECT_EQ(reasonPhrase(204), "No Content");
  EXPECT_EQ(reasonPhrase(418), "Internal Server Error");
  EXPECT_EQ(reasonPhrase(413), "Internal Server Error");
}

TEST(LocalHTTPResponseTest, ReaderRefusalIsBadRequestWithEmptyBody) {
  std::string wire = serializeResponse(badRequestWithoutBody());
  EXPECT_EQ(wire, "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 0\r\n" +
                      std::string(kFixedHeaders) + "\r\n");
}

struct Pair {
  std::string a;
  std::int64_t b = 0;
  void toJSON(const json::ObjectWriter& w) const {
    w.put("a", a);
    w.put("b", b);
  }
};

struct EndRequest {
  std::string reason;
  static EndRequest fromJSON(const json::ObjectReader& r) { return {r.required<std::string>("reason")}; }
};

TEST(LocalHTTPResponseTest, UndecodableBodiesAreInvalidJSONBody) {
  LocalHTTPRequest request;
  request.body = R"({"reason":"done"})";
  EXPECT_EQ(decodeLocalJSONBody<EndRequest>(request).reason, "done");
  for (const char* body : {"", "{", R"({"reason":5})", "[]", R"({"other":"x"})"}) {
    request.body = body;
    try {
      decodeLocalJSONBody<EndRequest>(request);
      ADD_FAILURE() << body;
    } catch (const LocalHTTPError& error) {
      EXPECT_EQ(error.statusCode(), 400);
      EXPECT_EQ(error.code(), "invalid_json_body");
    }
  }
}

TEST(LocalHTTPResponseTest, RoutePayloadEncodesLazily) {
  auto reply = LocalRouteReply::of(201, Pair{"x", 2});
  EXPECT_EQ(reply.statusCode, 201);
  EXPECT_EQ(reply.payload.encode().value(), R"({"a":"x","b":2})");
  EXPECT_EQ(LocalRoutePayload().encode().value(), "{}");
  EXPECT_FALSE(LocalRoutePayload::of(Pair{"\xff", 1}).encode().ok());
}

}  // namespace
}  // namespace vantrel
