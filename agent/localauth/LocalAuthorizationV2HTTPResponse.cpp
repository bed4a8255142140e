#include "agent/localauth/LocalAuthorizationV2HTTPResponse.h"

#include <string>

#include "platform/http/HttpReply.h"

namespace vantrel {

LocalAuthorizationV2HTTPResponse LocalAuthorizationV2HTTPResponse::refusal(int statusCode) {
  return {statusCode, bytesFromString(kLocalAuthorizationV2RefusalBody), std::string(kLocalAuthorizationV2JSONType)};
}

LocalAuthorizationV2HTTPResponse LocalAuthorizationV2HTTPResponse::jsonError(int statusCode, std::string_view code) {
  // The codes are fixed ASCII words, so no escaping is needed.
  std::string body = R"({"error":")" + std::string(code) + R"("})";
  return {statusCode, bytesFromString(body), std::string(kLocalAuthorizationV2JSONType)};
}

LocalAuthorizationV2HTTPResponse LocalAuthorizationV2HTTPResponse::errorResponse(VantrelLocalAuthorizationError error) {
  switch (error) {
    case VantrelLocalAuthorizationError::updateRequired: return jsonError(426, "update_required");
    case VantrelLocalAuthorizationError::pairingRequired: return jsonError(409, "pairing_required");
    default: return refusal(401);
  }
}

HttpReply LocalAuthorizationV2HTTPResponse::reply() const {
  return HttpReply{statusCode,
                   std::string(localAuthorizationV2ReasonPhrase(statusCode)),
                   {{"Content-Type", contentType},
                    {"Content-Length", std::to_string(body.size())},
                    {"Connection", "close"},
                    {"Cache-Control", "no-store"}},
                   stringFromBytes(body)};
}

Bytes LocalAuthorizationV2HTTPResponse::serialized() const { return bytesFromString(serializedHttpReply(reply())); }

std::string_view localAuthorizationV2ReasonPhrase(int statusCode) {
  switch (statusCode) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

}  // namespace vantrel
