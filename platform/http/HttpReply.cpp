#include "platform/http/HttpReply.h"

#include <charconv>

namespace vantrel {

std::string serializedHttpReply(const HttpReply& reply) {
  std::string out;
  out.reserve(128 + reply.body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  out += reply.reason;
  out += "\r\n";
  for (const auto& header : reply.headers) {
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
  out += "\r\n";
  out += reply.body;
  return out;
}

std::string httpChunk(std::string_view data) {
  if (data.empty()) return {};
  char size[20];
  auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
  std::string out(size, end);
  out += "\r\n";
  out += data;
  out += "\r\n";
  return out;
}

const char* httpReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

int httpRefusalStatus(HttpRefusalReason reason) {
  switch (reason) {
    case HttpRefusalReason::headTooLarge: return 431;
    case HttpRefusalReason::bodyTooLarge: return 413;
    case HttpRefusalReason::timedOut: return 408;
    case HttpRefusalReason::busy:
    case HttpRefusalReason::full: return 503;
    case HttpRefusalReason::malformed:
    case HttpRefusalReason::endedEarly:
    case HttpRefusalReason::trailingBytes:
    case HttpRefusalReason::readFailed: return 400;
  }
  return 400;
}

HttpRefusalReplies jsonHttpRefusalReplies() {
  return [](const HttpRefusal& refusal) -> std::optional<HttpReply> {
    switch (refusal.reason) {
      case HttpRefusalReason::timedOut:
      case HttpRefusalReason::readFailed:
      case HttpRefusalReason::endedEarly: return std::nullopt;
      default: break;
    }
    std::string body = std::string("{\"error\":\"") + httpReasonPhrase(refusal.status) + "\"}";
    std::string length = std::to_string(body.size());
    return HttpReply{refusal.status,
                     httpReasonPhrase(refusal.status),
                     {{"Content-Type", "application/json"}, {"Content-Length", length}, {"Connection", "close"}},
                     std::move(body)};
  };
}

}  // namespace vantrel
