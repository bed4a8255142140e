#pragma once
// The HTTP stack behind the API client and the signal stream: libcurl in the
// product (platform/http), scripted fakes in tests. http and https only, no
// automatic redirects, TLS verification on; limits are idle limits (no
// progress for that long), and a total time only where a request asks for one
// (never for a stream, so a long stream lives on).
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/APIError.h"
#include "core/util/Result.h"

namespace vantrel {

struct HttpHeader {
  std::string name;  // sent as given; compared case-insensitively
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// URL, already encoded
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds idleTimeout{60'000};
  // Ends a whole exchange (send only) that takes longer than this in all,
  // however steadily it moves (TransferError::Kind::timedOut); absent: no bound.
  std::optional<std::chrono::milliseconds> totalTimeout;
  // Refuse a reply body beyond this many bytes (TransferError::Kind::tooLarge)
  // instead of buffering it; absent means no bound.
  std::optional<std::size_t> maxBodyBytes;
  // Connect to this Unix stream socket instead of the URL's host and port
  // (the URL still gives the path and the Host header); http only.
  std::optional<std::string> unixSocketPath;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  std::optional<std::int64_t> contentLength;  // as announced; absent when unknown
  std::string body;

  // First header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // One whole exchange: status, headers and the complete body. Cancelling the
  // awaiting coroutine aborts the transfer (TransferError kind cancelled).
  virtual asio::awaitable<Result<HttpResponse, TransferError>> send(HttpRequest request) = 0;

  // A streamed exchange: `onHead` gets the status and headers (body empty)
  // once, then `onChunk` each piece of the body as it arrives. Returning false
  // from `onChunk` closes the connection and ends the stream normally.
  // Completes when the server ends the body, the consumer stops, the idle
  // limit passes (timedOut) or the coroutine is cancelled (cancelled).
  // Callbacks run on the awaiting coroutine's executor.
  virtual asio::awaitable<Status<TransferError>> stream(HttpRequest request,
                                                        std::function<void(const HttpResponse& head)> onHead,
                                                        std::function<bool(std::string_view chunk)> onChunk) = 0;
};

}  // namespace vantrel
