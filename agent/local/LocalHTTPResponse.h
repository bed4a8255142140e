#pragma once
// Replies of the host's local API: the reply value, the error every handler
// throws, and the one wire form (fixed CORS headers, one reply per
// connection, then close).

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agent/local/LocalHTTPRequest.h"
#include "core/json/Json.h"
#include "core/util/Result.h"

namespace vantrel {

struct HttpReply;

struct LocalHTTPResponse {
  int statusCode = 200;
  std::string reason;  // phrase on the status line
  std::string body;    // raw bytes
  std::string contentType;
  // Written after the fixed headers, sorted by name in code-point order. A
  // name equal to a fixed header adds a second line; it never replaces one.
  std::map<std::string, std::string> extraHeaders;

  // A reply with the phrase reasonPhrase() gives for the status.
  static LocalHTTPResponse make(int statusCode, std::string body, std::string contentType,
                                std::map<std::string, std::string> extraHeaders = {});
  static LocalHTTPResponse json(int statusCode, std::string body);
};

// The error cases in declaration order; each carries a reason code.
enum class LocalHTTPErrorKind {
  badRequest,           // 400
  unauthorized,         // 401
  forbidden,            // 403
  notFound,             // 404
  conflict,             // 409
  upgradeRequired,      // 426
  internalServerError,  // 500
};

int statusCodeFor(LocalHTTPErrorKind kind);

// What a handler throws; the reply is its status with {"error": code}.
class LocalHTTPError : public std::exception {
 public:
  LocalHTTPError(LocalHTTPErrorKind kind, std::string code) : kind_(kind), code_(std::move(code)) {}

  static LocalHTTPError badRequest(std::string code) { return {LocalHTTPErrorKind::badRequest, std::move(code)}; }
  static LocalHTTPError unauthorized(std::string code) { return {LocalHTTPErrorKind::unauthorized, std::move(code)}; }
  static LocalHTTPError forbidden(std::string code) { return {LocalHTTPErrorKind::forbidden, std::move(code)}; }
  static LocalHTTPError notFound(std::string code) { return {LocalHTTPErrorKind::notFound, std::move(code)}; }
  static LocalHTTPError conflict(std::string code) { return {LocalHTTPErrorKind::conflict, std::move(code)}; }
  static LocalHTTPError upgradeRequired(std::string code) {
    return {LocalHTTPErrorKind::upgradeRequired, std::move(code)};
  }
  static LocalHTTPError internalServerError(std::string code) {
    return {LocalHTTPErrorKind::internalServerError, std::move(code)};
  }

  LocalHTTPErrorKind kind() const { return kind_; }
  const std::string& code() const { return code_; }
  int statusCode() const { return statusCodeFor(kind_); }
  const char* what() const noexcept override { return code_.c_str(); }

 private:
  LocalHTTPErrorKind kind_;
  std::string code_;
};

// Reason codes the front door and dispatcher answer with.
namespace localHTTPCode {
inline constexpr std::string_view kRouteNotFound = "route_not_found";
inline constexpr std::string_view kUpdateRequired = "update_required";
inline constexpr std::string_view kRemotePeerBlocked = "remote_peer_blocked";
inline constexpr std::string_view kInvalidJSONBody = "invalid_json_body";
inline constexpr std::string_view kPhoneHostModeDisabled = "phone_host_mode_disabled";
inline constexpr std::string_view kLocalDeviceMetadataNotAllowedFromPublicPeer =
    "local_device_metadata_not_allowed_from_public_peer";
inline constexpr std::string_view kInvalidLocalAgentToken = "invalid_local_agent_token";
inline constexpr std::string_view kSessionNotFound = "session_not_found";
inline constexpr std::string_view kInternalError = "internal_error";
inline constexpr std::string_view kBusy = "busy";
}  // namespace localHTTPCode

// "OK", "Created", "No Content", "Bad Request", "Unauthorized", "Forbidden",
// "Not Found", "Conflict", "Upgrade Required"; "Internal Server Error" for
// every other status.
std::string_view reasonPhrase(int statusCode);

// {"error":"<code>"} with no whitespace, the code escaped as JSON requires.
LocalHTTPResponse errorResponse(std::string_view code, LocalHTTPErrorKind kind);
LocalHTTPResponse errorResponse(const LocalHTTPError& error);

// A failure whose text is no answer for a peer (a library's exception, a
// store's or ledger's error, a reply that did not encode): 500
// "internal_error"; `detail` goes to the log, never to the peer.
LocalHTTPError internalFailure(std::string_view detail);
LocalHTTPResponse internalFailureResponse(std::string_view detail);

// The reader's own refusal (no whole request arrived): 400, empty body.
LocalHTTPResponse badRequestWithoutBody();

// The listener's own answer when a peer already has as many requests in the
// handler as it may: 503 "Service Unavailable", {"error":"busy"}. The request
// was well formed, so it is no 400.
LocalHTTPResponse busyResponse();

// Status line, the six fixed headers, the sorted extra headers, an empty
// line, then the body: the stack's reply writer with these lines.
std::string serializeResponse(const LocalHTTPResponse& response);
HttpReply localHTTPReply(LocalHTTPResponse response);

// The request body decoded as T; badRequest "invalid_json_body" when it is
// not a JSON text of that shape.
template <class T>
T decodeLocalJSONBody(const LocalHTTPRequest& request) {
  auto decoded = json::decode<T>(request.body);
  if (!decoded) throw LocalHTTPError::badRequest(std::string(localHTTPCode::kInvalidJSONBody));
  return std::move(decoded).value();
}

// A reply encoded ahead of writing, shared by the reply and a record kept
// for later reads.
using LocalEncodedReply = std::shared_ptr<const Result<std::string, json::EncodingError>>;

// A route's reply payload: encoded when the reply is written, so an encoding
// failure becomes a 500 there.
class LocalRoutePayload {
 public:
  using Encode = std::function<Result<std::string, json::EncodingError>()>;

  LocalRoutePayload() = default;
  explicit LocalRoutePayload(Encode encode) : encode_(std::move(encode)) {}

  template <class T>
  static LocalRoutePayload of(T value) {
    return LocalRoutePayload([v = std::move(value)]() { return json::encode(v); });
  }
  // Already encoded; a failed encoding still becomes the 500.
  static LocalRoutePayload encoded(LocalEncodedReply reply) {
    return LocalRoutePayload([reply = std::move(reply)]() { return *reply; });
  }
  // Text of the reply's own, handed on without a copy; encodes once.
  static LocalRoutePayload owned(std::string text) {
    auto held = std::make_shared<std::string>(std::move(text));
    return LocalRoutePayload([held]() -> Result<std::string, json::EncodingError> { return std::move(*held); });
  }
  static LocalRoutePayload text(std::shared_ptr<const std::string> text) {
    return LocalRoutePayload([text = std::move(text)]() -> Result<std::string, json::EncodingError> { return *text; });
  }

  // An empty payload encodes as "{}".
  Result<std::string, json::EncodingError> encode() const;

 private:
  Encode encode_;
};

struct LocalRouteReply {
  int statusCode = 200;
  LocalRoutePayload payload;

  template <class T>
  static LocalRouteReply of(int statusCode, T value) {
    return LocalRouteReply{statusCode, LocalRoutePayload::of(std::move(value))};
  }
};

}  // namespace vantrel
