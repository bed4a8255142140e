#pragma once
// Collects one local API request from the bytes a connection has delivered
// so far. Pure: the connection loop reparses the whole buffer after every
// read. Only a request line, header lines and a Content-Length body are
// understood (no chunked coding, no keep-alive).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/local/LocalHTTPRequest.h"

namespace vantrel {

struct LocalHTTPReaderLimits {
  // Bytes before the blank line that ends the head.
  std::size_t maxHeadBytes = 64 * 1024;
  // Largest Content-Length accepted; phone frames and media uploads travel
  // as base64 inside JSON bodies.
  std::int64_t maxBodyBytes = 32 * 1024 * 1024;
};

enum class LocalHTTPReadRefusal {
  headTooLarge,  // no end of head within maxHeadBytes
  bodyTooLarge,  // declared Content-Length above maxBodyBytes (or beyond any integer)
};

struct LocalHTTPParseResult {
  enum class State { needMore, complete, refused };
  State state = State::needMore;
  std::optional<LocalHTTPRequest> request;     // when complete
  std::optional<LocalHTTPReadRefusal> refusal;  // when refused

  bool complete() const { return state == State::complete; }
  bool needsMore() const { return state == State::needMore; }
  bool refused() const { return state == State::refused; }
};

// needMore covers an incomplete head or body and also a head that cannot
// be a request (invalid UTF-8, a request line of fewer than two tokens):
// such a connection is answered once the peer finishes or goes idle.
LocalHTTPParseResult parseLocalHTTPRequest(std::string_view buffer, std::string_view remotePeer,
                                           const LocalHTTPReaderLimits& limits = {});

// The declared body length: decimal with an optional "+" or "-" and nothing
// else; missing, empty or non-numeric reads as 0. Absent when the digits do
// not fit a signed 64-bit integer.
std::optional<std::int64_t> declaredContentLength(const std::string* headerValue);

// Fills `path` and `query` of a request from its target.
void applyRequestTarget(LocalHTTPRequest& request);

}  // namespace vantrel
