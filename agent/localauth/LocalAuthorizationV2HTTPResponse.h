#pragma once
// One reply of the local authorization server. Every reply closes its
// connection and is never cached; refusals all carry the same small body, so
// a peer learns nothing about which check failed.

#include <string>
#include <string_view>

#include "core/localauth/LocalAuthorizationV2.h"
#include "core/util/Bytes.h"

namespace vantrel {

struct HttpReply;

inline constexpr std::string_view kLocalAuthorizationV2RefusalBody = R"({"error":"authorization_failed"})";
inline constexpr std::string_view kLocalAuthorizationV2JSONType = "application/json";
inline constexpr std::string_view kLocalAuthorizationV2OctetStreamType = "application/octet-stream";

struct LocalAuthorizationV2HTTPResponse {
  int statusCode = 200;
  Bytes body;
  std::string contentType{kLocalAuthorizationV2JSONType};

  // The status with {"error":"authorization_failed"} as JSON.
  static LocalAuthorizationV2HTTPResponse refusal(int statusCode);
  // A JSON body {"error": code}, written compactly.
  static LocalAuthorizationV2HTTPResponse jsonError(int statusCode, std::string_view code);
  // 426 for updateRequired, 409 for pairingRequired, 401 for every other.
  static LocalAuthorizationV2HTTPResponse errorResponse(VantrelLocalAuthorizationError error);

  // The reply in the server stack's writer: the status line, Content-Type,
  // Content-Length, "Connection: close", "Cache-Control: no-store".
  HttpReply reply() const;
  // The bytes written to the connection.
  Bytes serialized() const;

  friend bool operator==(const LocalAuthorizationV2HTTPResponse&, const LocalAuthorizationV2HTTPResponse&) = default;
};

// The reason phrase of the statuses this server sends; "Internal Server
// Error" for any other.
std::string_view localAuthorizationV2ReasonPhrase(int statusCode);

}  // namespace vantrel
