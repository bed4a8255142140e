#pragma once
// The local API's request rules on the server stack's reader. The API takes
// requests leniently: a request line of at least two tokens (the version is
// not checked), header lines with a colon (others are skipped, a later line
// replaces an earlier one), a Content-Length body and nothing else (no
// chunked coding, no keep-alive). A head that is no request (invalid UTF-8,
// fewer than two tokens) is answered only once the peer ends its stream or
// goes idle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/local/LocalHTTPRequest.h"
#include "platform/http/HttpRequestReader.h"
#include "platform/http/HttpServerLimits.h"

namespace vantrel {

struct HttpServerRequest;

// Open connections and requests in the handler at once, overall and per
// peer address.
inline constexpr std::size_t kLocalHTTPMaxConnections = 512;
inline constexpr std::size_t kLocalHTTPMaxConnectionsPerPeer = 128;
inline constexpr std::size_t kLocalHTTPMaxRouteWork = 256;
inline constexpr std::size_t kLocalHTTPMaxRouteWorkPerPeer = 64;
// Above the largest sealed command (its 2,666,668 characters of base64 in
// the command's JSON) and a phone upload's chunk: only bodies no controller
// needs wait their turn, two at a time, each costing several times its size
// until its reply is out.
inline constexpr std::size_t kLocalHTTPLargeBodyBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kLocalHTTPMaxLargeBodies = 2;

// The local API's limits: `maxHeadBytes` before the blank line that ends the
// head; the largest Content-Length accepted (phone frames and media uploads
// travel as base64 inside JSON bodies); one request per connection, an idle
// limit of 30 s per read, the head within 10 s, the body within 120 s and the
// reply started within 300 s; the admission above; reads from 4 KiB growing
// to 1 MiB.
HttpServerLimits localHTTPLimits(std::size_t maxHeadBytes = 64 * 1024, std::size_t maxBodyBytes = 32 * 1024 * 1024);

// The head rules.
HttpHeadVerdict localHTTPHead(std::string_view head);

enum class LocalHTTPReadRefusal {
  headTooLarge,  // no end of head within maxHeadBytes
  bodyTooLarge,  // declared Content-Length above maxBodyBytes (or beyond any integer)
};

struct LocalHTTPParseResult {
  enum class State { needMore, complete, refused };
  State state = State::needMore;
  std::optional<LocalHTTPRequest> request;      // when complete
  std::optional<LocalHTTPReadRefusal> refusal;  // when refused

  bool complete() const { return state == State::complete; }
  bool needsMore() const { return state == State::needMore; }
  bool refused() const { return state == State::refused; }
};

// The request in the bytes a connection has delivered so far, read by the
// stack's reader with these rules. needMore covers an incomplete head or
// body and also a head that cannot be a request.
LocalHTTPParseResult parseLocalHTTPRequest(std::string_view buffer, std::string_view remotePeer,
                                           const HttpServerLimits& limits = localHTTPLimits());

// A request the server read with these rules, as the local API sees it.
LocalHTTPRequest localHTTPRequest(HttpServerRequest&& request);

// The declared body length: decimal with an optional "+" or "-" and nothing
// else; missing, empty or non-numeric reads as 0. Absent when the digits do
// not fit a signed 64-bit integer.
std::optional<std::int64_t> declaredContentLength(const std::string* headerValue);

// Fills `path` and `query` of a request from its target.
void applyRequestTarget(LocalHTTPRequest& request);

}  // namespace vantrel
