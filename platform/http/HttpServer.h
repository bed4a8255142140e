#pragma once
// A small HTTP/1.1 server on asio for loopback services (the host's local API,
// the local authorization server, the fake hosted control plane in tests).
//
// Requests are read by our own reader with a cap on the head and on the body
// (Content-Length bodies only; a chunked upload is refused with 411), an idle
// limit per connection while waiting for a request, and keep-alive. A handler
// answers through an HttpResponseWriter: one whole response, or a chunked
// stream (server-sent events) that ends the connection when it ends.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/HttpTransport.h"
#include "core/util/URLEncoding.h"
#include "core/util/Result.h"

namespace vantrel {


struct HttpServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // raw (still percent-encoded)
  std::string query;   // raw, without "?"
  std::vector<HttpHeader> headers;
  std::string body;
  std::string remoteAddress;
  // Filled by HttpRouter from "{name}" segments, percent-decoded.
  std::map<std::string, std::string, std::less<>> params;

  const std::string* header(std::string_view name) const;
  // The first query item of that name, percent-decoded; none when missing.
  std::optional<std::string> queryItem(std::string_view name) const;
  // A router parameter, or the empty text.
  const std::string& param(std::string_view name) const;
};

struct HttpServerResponse {
  int status = 200;
  std::vector<HttpHeader> headers;  // Content-Length and Connection are added
  std::string body;

  static HttpServerResponse json(int status, std::string body);
  static HttpServerResponse text(int status, std::string body);
};

namespace detail {
struct HttpConnection;
}

// Answers one request. Valid only while its handler runs.
class HttpResponseWriter {
 public:
  explicit HttpResponseWriter(detail::HttpConnection& connection) : connection_(connection) {}

  // One whole response. False when the connection is gone.
  asio::awaitable<bool> send(HttpServerResponse response);
  // A chunked response: the head now, then chunks; the connection closes
  // after endStream() (or when the handler returns).
  asio::awaitable<bool> startStream(int status, std::vector<HttpHeader> headers);
  asio::awaitable<bool> writeChunk(std::string_view data);
  asio::awaitable<bool> endStream();
  // Waits, ending early when the peer closes a streamed connection. False
  // when the peer is gone (or the server stops).
  asio::awaitable<bool> pause(std::chrono::milliseconds delay);
  // Closes the connection at once, whatever was sent.
  void drop();

  bool responded() const;
  bool peerClosed() const;
  asio::any_io_executor executor() const;

 private:
  detail::HttpConnection& connection_;
};

using HttpHandler = std::function<asio::awaitable<void>(HttpServerRequest& request, HttpResponseWriter& writer)>;

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: an ephemeral port, see HttpServer::port()
  std::size_t maxHeadBytes = 16 * 1024;
  std::size_t maxBodyBytes = 1024 * 1024;
  // Time allowed between requests on a connection, and for a request to arrive whole.
  std::chrono::milliseconds idleTimeout{30'000};
};

class HttpServer {
 public:
  // Connections run on strands of `executor`.
  HttpServer(asio::any_io_executor executor, HttpServerOptions options, HttpHandler handler);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops. Handlers still running keep their own state alive until they end.
  ~HttpServer();

  // Binds and starts accepting; the bound port, or why binding failed.
  Result<std::uint16_t, std::string> start();
  // Closes the acceptor and every open connection. Safe from any thread.
  void stop();
  std::uint16_t port() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Routes by method and path pattern; "{name}" matches one non-empty segment.
// Unknown paths get 404, a known path with another method 405, as JSON
// {"error": "not_found" | "method_not_allowed"}.
class HttpRouter {
 public:
  HttpRouter();
  void add(std::string method, std::string pattern, HttpHandler handler);
  // Handles what no route matches (instead of 404/405).
  void setFallback(HttpHandler handler);
  // The router as a server handler; later add() calls are seen by it.
  HttpHandler handler() const;

  struct Routes;

 private:
  std::shared_ptr<Routes> routes_;
};

}  // namespace vantrel
