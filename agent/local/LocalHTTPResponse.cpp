#include "agent/local/LocalHTTPResponse.h"

#include <cstdio>

#include "core/util/LineText.h"
#include "platform/http/HttpReply.h"

namespace vantrel {

namespace {

constexpr std::string_view kJSONContentType = "application/json";

// A JSON string for any text: invalid UTF-8 cannot travel in JSON, so such
// bytes become "?" rather than losing the whole error reply.
std::string jsonString(std::string_view text) {
  if (auto encoded = json::encode(std::string(text))) return *encoded;
  std::string cleaned;
  for (unsigned char c : text) cleaned.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  auto encoded = json::encode(cleaned);
  return encoded ? *encoded : std::string("\"\"");
}

}  // namespace

LocalHTTPResponse LocalHTTPResponse::make(int statusCode, std::string body, std::string contentType,
                                          std::map<std::string, std::string> extraHeaders) {
  return LocalHTTPResponse{statusCode, std::string(reasonPhrase(statusCode)), std::move(body), std::move(contentType),
                           std::move(extraHeaders)};
}

LocalHTTPResponse LocalHTTPResponse::json(int statusCode, std::string body) {
  return make(statusCode, std::move(body), std::string(kJSONContentType));
}

int statusCodeFor(LocalHTTPErrorKind kind) {
  switch (kind) {
    case LocalHTTPErrorKind::badRequest: return 400;
    case LocalHTTPErrorKind::unauthorized: return 401;
    case LocalHTTPErrorKind::forbidden: return 403;
    case LocalHTTPErrorKind::notFound: return 404;
    case LocalHTTPErrorKind::conflict: return 409;
    case LocalHTTPErrorKind::upgradeRequired: return 426;
    case LocalHTTPErrorKind::internalServerError: return 500;
  }
  return 500;
}

std::string_view reasonPhrase(int statusCode) {
  switch (statusCode) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 426: return "Upgrade Required";
    default: return "Internal Server Error";
  }
}

LocalHTTPResponse errorResponse(std::string_view code, LocalHTTPErrorKind kind) {
  return LocalHTTPResponse::json(statusCodeFor(kind), "{\"error\":" + jsonString(code) + "}");
}

LocalHTTPResponse errorResponse(const LocalHTTPError& error) { return errorResponse(error.code(), error.kind()); }

LocalHTTPError internalFailure(std::string_view detail) {
  // The detail may quote what a peer sent: it must not end the log line or drive a terminal.
  const std::string shown = escapedLineText(detail);
  std::fprintf(stderr, "Local API request failed: %s\n", shown.c_str());
  return LocalHTTPError::internalServerError(std::string(localHTTPCode::kInternalError));
}

LocalHTTPResponse internalFailureResponse(std::string_view detail) { return errorResponse(internalFailure(detail)); }

LocalHTTPResponse badRequestWithoutBody() { return LocalHTTPResponse::json(400, std::string()); }

LocalHTTPResponse busyResponse() {
  LocalHTTPResponse busy = LocalHTTPResponse::json(503, "{\"error\":\"" + std::string(localHTTPCode::kBusy) + "\"}");
  busy.reason = "Service Unavailable";
  return busy;
}

HttpReply localHTTPReply(LocalHTTPResponse response) {
  HttpReply reply{response.statusCode, response.reason, {}, std::move(response.body)};
  reply.headers.reserve(6 + response.extraHeaders.size());
  reply.headers.push_back({"Content-Type", response.contentType});
  reply.headers.push_back({"Content-Length", std::to_string(reply.body.size())});
  reply.headers.push_back({"Connection", "close"});
  reply.headers.push_back({"Access-Control-Allow-Origin", "*"});
  reply.headers.push_back({"Access-Control-Allow-Headers", "Authorization, Content-Type"});
  reply.headers.push_back({"Access-Control-Allow-Methods", "GET, POST, OPTIONS"});
  // std::map orders std::string keys bytewise (as unsigned), i.e. by code point.
  for (const auto& [name, value] : response.extraHeaders) reply.headers.push_back({name, value});
  return reply;
}

std::string serializeResponse(const LocalHTTPResponse& response) {
  return serializedHttpReply(localHTTPReply(response));
}

Result<std::string, json::EncodingError> LocalRoutePayload::encode() const {
  if (!encode_) return std::string("{}");
  return encode_();
}

}  // namespace vantrel
