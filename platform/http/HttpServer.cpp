#include "platform/http/HttpServer.h"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <charconv>
#include <list>
#include <mutex>

#include "core/util/HTTPToken.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

const char* reasonPhrase(int status) {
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

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (asciiEqualsIgnoringCase(h.name, name)) return true;
  }
  return false;
}

std::string statusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
}

// Why a request head was refused.
struct HeadError {
  int status;
};

struct ParsedHead {
  HttpServerRequest request;
  std::optional<std::size_t> contentLength;
  bool keepAlive = true;
  bool expectContinue = false;
};

Result<ParsedHead, HeadError> parseHead(std::string_view head) {
  ParsedHead parsed;
  auto lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  auto firstSpace = requestLine.find(' ');
  auto lastSpace = requestLine.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return Unexpected{HeadError{400}};
  std::string_view method = requestLine.substr(0, firstSpace);
  std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  std::string_view version = requestLine.substr(lastSpace + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), isHTTPTokenCharacter)) return Unexpected{HeadError{400}};
  if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos) {
    return Unexpected{HeadError{400}};
  }
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7f) return Unexpected{HeadError{400}};
  }
  if (version == "HTTP/1.1") {
    parsed.keepAlive = true;
  } else if (version == "HTTP/1.0") {
    parsed.keepAlive = false;
  } else if (version.starts_with("HTTP/")) {
    return Unexpected{HeadError{505}};
  } else {
    return Unexpected{HeadError{400}};
  }
  auto& r = parsed.request;
  r.method = std::string(method);
  r.target = std::string(target);
  auto question = target.find('?');
  r.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) r.query = std::string(target.substr(question + 1));

  std::string_view rest = head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (line.empty()) break;
    // No folded lines, no space before the colon.
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Unexpected{HeadError{400}};
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), isHTTPTokenCharacter)) return Unexpected{HeadError{400}};
    std::string_view value = trimmedSpacesAndTabs(line.substr(colon + 1));
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return Unexpected{HeadError{400}};
    }
    if (asciiEqualsIgnoringCase(name, "content-length")) {
      std::size_t length = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return Unexpected{HeadError{400}};
      if (parsed.contentLength && *parsed.contentLength != length) return Unexpected{HeadError{400}};
      parsed.contentLength = length;
    } else if (asciiEqualsIgnoringCase(name, "transfer-encoding")) {
      return Unexpected{HeadError{411}};
    } else if (asciiEqualsIgnoringCase(name, "connection")) {
      if (asciiEqualsIgnoringCase(value, "close")) parsed.keepAlive = false;
      if (asciiEqualsIgnoringCase(value, "keep-alive")) parsed.keepAlive = true;
    } else if (asciiEqualsIgnoringCase(name, "expect")) {
      if (!asciiEqualsIgnoringCase(value, "100-continue")) return Unexpected{HeadError{417}};
      parsed.expectContinue = true;
    }
    r.headers.push_back(HttpHeader{std::string(name), std::string(value)});
  }
  return parsed;
}

}  // namespace

const std::string* HttpServerRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (asciiEqualsIgnoringCase(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::optional<std::string> HttpServerRequest::queryItem(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = item.find('=');
    auto key = percentDecoded(item.substr(0, eq));
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return percentDecoded(item.substr(eq + 1));
  }
  return std::nullopt;
}

const std::string& HttpServerRequest::param(std::string_view name) const {
  static const std::string empty;
  auto it = params.find(name);
  return it == params.end() ? empty : it->second;
}

HttpServerResponse HttpServerResponse::json(int status, std::string body) {
  return HttpServerResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

HttpServerResponse HttpServerResponse::text(int status, std::string body) {
  return HttpServerResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

// ---- connections ----

using Strand = asio::strand<asio::any_io_executor>;

namespace detail {

struct HttpConnection : std::enable_shared_from_this<HttpConnection> {
  HttpConnection(asio::ip::tcp::socket s, std::shared_ptr<HttpServer::State> st)
      : socket(std::move(s)), idleTimer(socket.get_executor()), pauseTimer(socket.get_executor()), state(std::move(st)) {}

  asio::ip::tcp::socket socket;
  asio::steady_timer idleTimer;
  asio::steady_timer pauseTimer;
  std::shared_ptr<HttpServer::State> state;
  std::string buffer;

  // Per request.
  bool responded = false;
  bool streaming = false;
  bool closeAfter = false;
  bool dropped = false;
  bool peerGone = false;
  char watchBuffer[512];

  asio::awaitable<void> run();
  asio::awaitable<bool> write(std::string data) {
    std::error_code ec;
    co_await asio::async_write(socket, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) peerGone = true;
    co_return !ec;
  }
  asio::awaitable<void> refuse(int status);
  void armIdle(std::chrono::milliseconds limit) {
    idleTimer.expires_after(limit);
    idleTimer.async_wait([weak = weak_from_this()](std::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->close();
    });
  }
  // Notices a peer that goes away while a stream is being written.
  void watchPeer() {
    socket.async_read_some(asio::buffer(watchBuffer), [self = shared_from_this()](std::error_code ec, std::size_t) {
      if (ec) {
        self->peerGone = true;
        self->pauseTimer.cancel();
        return;
      }
      self->watchPeer();
    });
  }
  void close() {
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    idleTimer.cancel();
    pauseTimer.cancel();
  }
};

}  // namespace detail

using detail::HttpConnection;

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  State(asio::any_io_executor ex, HttpServerOptions o, HttpHandler h)
      : executor(ex), strand(asio::make_strand(ex)), acceptor(strand), options(std::move(o)), handler(std::move(h)) {}

  asio::any_io_executor executor;
  Strand strand;  // the acceptor's
  asio::ip::tcp::acceptor acceptor;
  HttpServerOptions options;
  HttpHandler handler;
  std::uint16_t port = 0;

  std::mutex mutex;
  bool stopped = false;
  std::list<std::weak_ptr<HttpConnection>> connections;

  asio::awaitable<void> accept() {
    auto self = shared_from_this();
    while (true) {
      std::error_code ec;
      asio::ip::tcp::socket socket(asio::make_strand(executor));
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        // Out of descriptors or similar: give it a moment instead of spinning.
        asio::steady_timer pause(strand, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      auto connection = std::make_shared<HttpConnection>(std::move(socket), self);
      {
        std::lock_guard lock(mutex);
        if (stopped) co_return;
        connections.remove_if([](const auto& w) { return w.expired(); });
        connections.push_back(connection);
      }
      auto ex = connection->socket.get_executor();
      asio::co_spawn(ex, [connection]() { return connection->run(); }, asio::detached);
    }
  }
};

asio::awaitable<void> HttpConnection::refuse(int status) {
  std::string body = std::string("{\"error\":\"") + reasonPhrase(status) + "\"}";
  co_await write(statusLine(status) + "Content-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  // Read a little of what the client is still sending before closing, so the
  // close does not turn into a reset that destroys the reply in flight.
  std::error_code ec;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  armIdle(std::min<std::chrono::milliseconds>(state->options.idleTimeout, std::chrono::milliseconds(500)));
  std::size_t drained = 0;
  while (!ec && drained < 256 * 1024) {
    drained += co_await socket.async_read_some(asio::buffer(watchBuffer), asio::redirect_error(asio::use_awaitable, ec));
  }
  close();
}

asio::awaitable<void> HttpConnection::run() {
  auto self = shared_from_this();
  const auto& options = state->options;
  while (true) {
    responded = streaming = closeAfter = dropped = false;
    armIdle(options.idleTimeout);
    std::error_code ec;
    std::size_t headLength = co_await asio::async_read_until(
        socket, asio::dynamic_buffer(buffer, options.maxHeadBytes), "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::not_found) co_await refuse(431);
      close();
      co_return;
    }
    auto parsed = parseHead(std::string_view(buffer).substr(0, headLength - 2));
    if (!parsed) {
      co_await refuse(parsed.error().status);
      co_return;
    }
    ParsedHead head = std::move(parsed).value();
    buffer.erase(0, headLength);
    const std::size_t bodyLength = head.contentLength.value_or(0);
    if (bodyLength > options.maxBodyBytes) {
      co_await refuse(413);
      co_return;
    }
    if (head.expectContinue && bodyLength > buffer.size()) {
      if (!co_await write("HTTP/1.1 100 Continue\r\n\r\n")) co_return close();
    }
    if (buffer.size() < bodyLength) {
      co_await asio::async_read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(bodyLength - buffer.size()),
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return close();
    }
    idleTimer.cancel();
    HttpServerRequest& request = head.request;
    request.body = buffer.substr(0, bodyLength);
    buffer.erase(0, bodyLength);
    {
      std::error_code ignored;
      request.remoteAddress = socket.remote_endpoint(ignored).address().to_string();
    }
    closeAfter = !head.keepAlive;

    HttpResponseWriter writer(*this);
    try {
      co_await state->handler(request, writer);
    } catch (...) {
      // Answered below with 500 when nothing was sent yet.
    }
    if (dropped || !socket.is_open()) co_return close();
    if (streaming) {
      co_await writer.endStream();
      co_return close();
    }
    if (!responded) {
      co_await writer.send(HttpServerResponse::json(500, "{\"error\":\"internal_error\"}"));
    }
    if (closeAfter || peerGone) co_return close();
  }
}

// ---- writer ----

asio::awaitable<bool> HttpResponseWriter::send(HttpServerResponse response) {
  auto& c = connection_;
  if (c.responded || c.dropped) co_return false;
  c.responded = true;
  std::string out = statusLine(response.status);
  for (const auto& h : response.headers) out += h.name + ": " + h.value + "\r\n";
  if (!hasHeader(response.headers, "content-length")) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (hasHeader(response.headers, "connection")) {
    for (const auto& h : response.headers) {
      if (asciiEqualsIgnoringCase(h.name, "connection") && asciiEqualsIgnoringCase(h.value, "close")) c.closeAfter = true;
    }
  } else {
    out += c.closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  out += response.body;
  co_return co_await c.write(std::move(out));
}

asio::awaitable<bool> HttpResponseWriter::startStream(int status, std::vector<HttpHeader> headers) {
  auto& c = connection_;
  if (c.responded || c.dropped) co_return false;
  c.responded = true;
  c.streaming = true;
  c.closeAfter = true;
  std::string out = statusLine(status);
  for (const auto& h : headers) out += h.name + ": " + h.value + "\r\n";
  out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  c.watchPeer();
  co_return co_await c.write(std::move(out));
}

asio::awaitable<bool> HttpResponseWriter::writeChunk(std::string_view data) {
  auto& c = connection_;
  if (!c.streaming || c.dropped || c.peerGone) co_return false;
  if (data.empty()) co_return true;  // an empty chunk would end the body
  char size[20];
  auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
  std::string out(size, end);
  out += "\r\n";
  out += data;
  out += "\r\n";
  co_return co_await c.write(std::move(out));
}

asio::awaitable<bool> HttpResponseWriter::endStream() {
  auto& c = connection_;
  if (!c.streaming || c.dropped) co_return false;
  c.streaming = false;
  if (c.peerGone) co_return false;
  co_return co_await c.write("0\r\n\r\n");
}

asio::awaitable<bool> HttpResponseWriter::pause(std::chrono::milliseconds delay) {
  auto& c = connection_;
  if (c.peerGone || c.dropped || !c.socket.is_open()) co_return false;
  c.pauseTimer.expires_after(delay);
  std::error_code ec;
  co_await c.pauseTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !c.peerGone && !c.dropped && c.socket.is_open();
}

void HttpResponseWriter::drop() {
  connection_.dropped = true;
  connection_.close();
}

bool HttpResponseWriter::responded() const { return connection_.responded; }
bool HttpResponseWriter::peerClosed() const { return connection_.peerGone; }
asio::any_io_executor HttpResponseWriter::executor() const { return connection_.socket.get_executor(); }

// ---- server ----

HttpServer::HttpServer(asio::any_io_executor executor, HttpServerOptions options, HttpHandler handler)
    : state_(std::make_shared<State>(std::move(executor), std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() { stop(); }

Result<std::uint16_t, std::string> HttpServer::start() {
  std::error_code ec;
  auto address = asio::ip::make_address(state_->options.address, ec);
  if (ec) return Unexpected{"Not an IP address: " + state_->options.address};
  asio::ip::tcp::endpoint endpoint(address, state_->options.port);
  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
    return Unexpected{"Cannot listen on " + state_->options.address + ":" + std::to_string(state_->options.port) + ": " +
                      ec.message()};
  }
  state_->port = acceptor.local_endpoint(ec).port();
  auto state = state_;
  asio::co_spawn(state->strand, [state]() { return state->accept(); }, asio::detached);
  return state_->port;
}

void HttpServer::stop() {
  std::list<std::weak_ptr<HttpConnection>> connections;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    connections.swap(state_->connections);
  }
  auto state = state_;
  asio::dispatch(state->strand, [state]() {
    std::error_code ignored;
    state->acceptor.close(ignored);
  });
  for (auto& weak : connections) {
    if (auto c = weak.lock()) {
      asio::dispatch(c->socket.get_executor(), [c]() { c->close(); });
    }
  }
}

std::uint16_t HttpServer::port() const { return state_->port; }

// ---- router ----

namespace {
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}
}  // namespace

struct HttpRouter::Routes {
  struct Route {
    std::string method;
    std::string pattern;
    HttpHandler handler;
  };
  std::mutex mutex;
  std::vector<Route> routes;
  HttpHandler fallback;
};

HttpRouter::HttpRouter() : routes_(std::make_shared<Routes>()) {}

void HttpRouter::add(std::string method, std::string pattern, HttpHandler handler) {
  std::lock_guard lock(routes_->mutex);
  routes_->routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void HttpRouter::setFallback(HttpHandler handler) {
  std::lock_guard lock(routes_->mutex);
  routes_->fallback = std::move(handler);
}

HttpHandler HttpRouter::handler() const {
  return [routes = routes_](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    HttpHandler chosen;
    bool pathKnown = false;
    std::map<std::string, std::string, std::less<>> params;
    {
      std::lock_guard lock(routes->mutex);
      const auto requestSegments = splitPath(request.path);
      for (const auto& route : routes->routes) {
        const auto patternSegments = splitPath(route.pattern);
        if (patternSegments.size() != requestSegments.size()) continue;
        std::map<std::string, std::string, std::less<>> found;
        bool match = true;
        for (std::size_t i = 0; i < patternSegments.size() && match; ++i) {
          std::string_view p = patternSegments[i];
          if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
            auto decoded = percentDecoded(requestSegments[i]);
            if (requestSegments[i].empty() || !decoded) {
              match = false;
            } else {
              found.emplace(std::string(p.substr(1, p.size() - 2)), std::move(*decoded));
            }
          } else if (p != requestSegments[i]) {
            match = false;
          }
        }
        if (!match) continue;
        pathKnown = true;
        if (route.method == request.method) {
          chosen = route.handler;
          params = std::move(found);
          break;
        }
      }
      if (!chosen) chosen = routes->fallback;
    }
    if (chosen) {
      request.params = std::move(params);
      co_await chosen(request, writer);
      co_return;
    }
    if (pathKnown) {
      co_await writer.send(HttpServerResponse::json(405, "{\"error\":\"method_not_allowed\"}"));
    } else {
      co_await writer.send(HttpServerResponse::json(404, "{\"error\":\"not_found\"}"));
    }
  };
}

}  // namespace vantrel
