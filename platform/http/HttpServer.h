#pragma once
// The one HTTP/1.1 server stack on asio: an acceptor, the request reader and
// the reply writer, configured per server by limits (sizes, head, body, idle
// and whole-request deadlines, admission, keep-alive or one request per
// connection), head rules and the replies it gives on its own. The host's
// local API, its local authorization server and the fake hosted control
// plane in tests are configurations of it.
//
// A connection is admitted (or closed at once), read until one whole request
// is in, handed to the handler and answered once; a refusal, a deadline or a
// full admission is answered by the server itself. Deadlines run on an
// injectable clock and sleeper. A handler answers through an
// HttpResponseWriter: one whole response, or a chunked stream (server-sent
// events) that ends the connection when it ends.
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

#include "core/concurrency/Clock.h"
#include "core/services/HttpTransport.h"
#include "core/util/Result.h"
#include "core/util/URLEncoding.h"
#include "platform/http/HttpAdmission.h"
#include "platform/http/HttpConnection.h"
#include "platform/http/HttpReply.h"
#include "platform/http/HttpRequestReader.h"
#include "platform/http/HttpServerLimits.h"

namespace vantrel {

struct HttpServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // raw (still percent-encoded)
  std::string query;   // raw, without "?"
  std::vector<HttpHeader> headers;
  std::string body;
  std::string remoteAddress;   // the peer's address
  std::string remoteEndpoint;  // the peer's address and port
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
class HttpExchange;
}

// Answers one request. Valid only while its handler runs.
class HttpResponseWriter {
 public:
  explicit HttpResponseWriter(std::shared_ptr<detail::HttpExchange> exchange) : exchange_(std::move(exchange)) {}

  // One whole response, Content-Length and Connection added when absent.
  // False when the connection is gone or a reply already started.
  asio::awaitable<bool> send(HttpServerResponse response);
  // One reply exactly as given (the server's own wire form); it closes the
  // connection when the server keeps none or it says "Connection: close".
  asio::awaitable<bool> sendReply(HttpReply reply);
  // A chunked response: the head now, then chunks; the connection closes
  // after endStream() (or when the handler returns).
  asio::awaitable<bool> startStream(int status, std::vector<HttpHeader> headers);
  asio::awaitable<bool> writeChunk(std::string_view data);
  asio::awaitable<bool> endStream();
  // Waits on the server's sleeper, ending early when the peer closes a
  // streamed connection or the server stops. False when the peer is gone (or
  // the server stops).
  asio::awaitable<bool> pause(std::chrono::milliseconds delay);
  // Closes the connection at once, whatever was sent.
  void drop();

  bool responded() const;
  bool peerClosed() const;
  asio::any_io_executor executor() const;

 private:
  asio::awaitable<bool> sendLaidOut(HttpReply reply, bool close);

  std::shared_ptr<detail::HttpExchange> exchange_;
};

// Runs on its connection's strand. A throw, or a return without a reply, is
// answered 500 {"error":"internal_error"}.
using HttpHandler = std::function<asio::awaitable<void>(HttpServerRequest& request, HttpResponseWriter& writer)>;

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: an ephemeral port, see HttpServer::port()
  HttpServerLimits limits;
  // What the head of a request must look like: the general rules when empty.
  HttpHeadRules headRules;
  // What bytes after a body are, on a server that keeps no connection open
  // (with keep-alive they are the next request).
  HttpTrailingBytes trailingBytes = HttpTrailingBytes::ignore;
  // The server's own answers: JSON refusals when empty.
  HttpRefusalReplies refusalReplies;
  const Clock* clock = nullptr;  // the system clock when null
  Sleeper* sleeper = nullptr;    // asio timers on the executor when null
  // Where a large body is read: once a head declares more than
  // `bulkBodyBytes`, its connection reads (and answers) on a strand of
  // `bulkExecutor`, so megabytes of body copying never hold up the heads and
  // small requests on `executor`. None: every connection stays there.
  std::optional<asio::any_io_executor> bulkExecutor;
  std::size_t bulkBodyBytes = 256 * 1024;
  // The listening socket: TCP on `address` when empty.
  HttpListenerBackendFactory backendFactory;
};

class HttpServer {
 public:
  using StateCallback = std::function<void(const HttpListenerState&)>;

  // The socket, each connection, its handler and its deadline work run on
  // strands of `executor`: connections run side by side on a pool, or all in
  // turn when `executor` is itself a strand.
  HttpServer(asio::any_io_executor executor, HttpServerOptions options, HttpHandler handler);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops. Handlers still running keep their own state alive until they end.
  ~HttpServer();

  // Called on the socket's thread after every state change of the listening
  // socket; set before start().
  void setOnStateChange(StateCallback callback);

  // Makes the socket and starts it; the bound port, or why it could not be
  // made (the admission stays stopped). Connections are closed unanswered
  // until the socket reports ready. Does nothing while started.
  Result<std::uint16_t, std::string> start();
  // Closes the socket and every admitted connection without replies. Safe
  // from any thread, also when never started; start() makes a new socket.
  void stop();
  bool started() const;
  std::uint16_t port() const;

  HttpAdmission& admission();
  const std::shared_ptr<HttpAdmission>& sharedAdmission() const;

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
