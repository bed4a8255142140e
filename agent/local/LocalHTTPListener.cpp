#include "agent/local/LocalHTTPListener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "core/util/DecimalInteger.h"

namespace vantrel {

using asio::ip::tcp;

namespace {

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  // Bumped at every arm and disarm, so a timeout that fires late never
  // cancels a later operation.
  std::uint64_t idleGeneration = 0;
};

std::string endpointText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

asio::awaitable<LocalHTTPResponse> runHandler(LocalHTTPRequestHandler handler, LocalHTTPRequest request) {
  co_return co_await handler(std::move(request));
}

}  // namespace

std::uint16_t configuredLocalPort(const EnvironmentLookup& environment) {
  auto value = environment ? environment("VANTREL_LOCAL_PORT") : std::nullopt;
  if (!value) return kDefaultLocalAPIPort;
  auto number = signedDecimalInteger(*value);
  if (!number || *number < 0 || *number > 65535) return kDefaultLocalAPIPort;
  return static_cast<std::uint16_t>(*number);
}

bool acceptErrorPasses(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    // accept(2): a connection that went away before it was taken, a
    // shortage of descriptors or memory, or trouble on the network.
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT: return true;
    default: return false;
  }
}

struct LocalHTTPListener::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor network, asio::any_io_executor handlerExec, Sleeper& s, LocalHTTPListenerOptions o,
        LocalHTTPRequestHandler h)
      : networkExecutor(std::move(network)),
        handlerExecutor(std::move(handlerExec)),
        sleeper(s),
        options(std::move(o)),
        handler(std::move(h)),
        acceptor(networkExecutor) {}

  asio::any_io_executor networkExecutor;
  asio::any_io_executor handlerExecutor;
  Sleeper& sleeper;
  LocalHTTPListenerOptions options;
  LocalHTTPRequestHandler handler;
  tcp::acceptor acceptor;
  std::atomic<std::uint16_t> boundPort{0};
  std::atomic<bool> stopped{false};

  mutable std::mutex mutex;
  std::set<std::shared_ptr<Connection>> connections;

  // Cancels the connection's pending operation once `timeout` passes,
  // unless disarmIdleTimeout() came first. Called on the network executor.
  struct IdleTimeout {
    SleepHandle handle;
  };
  IdleTimeout armIdleTimeout(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds timeout) {
    std::uint64_t generation = ++connection->idleGeneration;
    std::weak_ptr<Connection> weak = connection;
    asio::any_io_executor executor = networkExecutor;
    return {sleeper.schedule(timeout, [weak, executor, generation](bool elapsed) {
      if (!elapsed) return;
      asio::post(executor, [weak, generation] {
        auto c = weak.lock();
        if (!c || c->idleGeneration != generation) return;
        asio::error_code ignored;
        c->socket.cancel(ignored);
      });
    })};
  }
  static void disarmIdleTimeout(Connection& connection, IdleTimeout& idle) {
    ++connection.idleGeneration;
    idle.handle.cancel();
  }

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    while (!stopped) {
      asio::error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (stopped) break;
      if (error && !acceptErrorPasses(error)) {
        if (options.onFailed) options.onFailed(error.message());
        break;
      }
      if (error) {
        // Out of descriptors and the like: wait a little instead of spinning.
        asio::steady_timer pause(networkExecutor, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
        continue;
      }
      auto connection = std::make_shared<Connection>(std::move(socket));
      {
        std::lock_guard lock(mutex);
        connections.insert(connection);
      }
      asio::co_spawn(networkExecutor, serve(connection), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Connection> connection) {
    auto self = shared_from_this();
    asio::error_code error;
    auto remote = connection->socket.remote_endpoint(error);
    std::string remotePeer = error ? std::string() : endpointText(remote);

    std::optional<LocalHTTPResponse> reply;
    try {
      std::string buffer;
      std::vector<char> chunk(std::min<std::size_t>(options.maxBytesPerRead, 64 * 1024));
      while (!reply) {
        IdleTimeout idle = armIdleTimeout(connection, options.idleTimeout);
        std::size_t n = co_await connection->socket.async_read_some(asio::buffer(chunk),
                                                                    asio::redirect_error(asio::use_awaitable, error));
        disarmIdleTimeout(*connection, idle);
        buffer.append(chunk.data(), n);
        auto parsed = parseLocalHTTPRequest(buffer, remotePeer, options.limits);
        if (parsed.complete()) {
          LocalHTTPResponse response;
          try {
            response = co_await asio::co_spawn(handlerExecutor, runHandler(handler, std::move(*parsed.request)),
                                               asio::use_awaitable);
          } catch (const std::exception& failure) {
            response = errorResponse(failure.what(), LocalHTTPErrorKind::internalServerError);
          }
          reply = std::move(response);
        } else if (parsed.refused() || error) {
          // Oversized, cut short, idle or failed: the reader's own refusal.
          reply = badRequestWithoutBody();
        }
      }
      if (!stopped) co_await send(connection, serializeResponse(*reply));
    } catch (const std::exception&) {
      // The connection is closed below whatever went wrong.
    }
    close(connection);
  }

  // Writes the reply, then lets the peer's unread bytes drain so closing
  // does not reset the connection before the reply arrives.
  asio::awaitable<void> send(const std::shared_ptr<Connection>& connection, std::string wire) {
    asio::error_code error;
    IdleTimeout idle = armIdleTimeout(connection, options.idleTimeout);
    co_await asio::async_write(connection->socket, asio::buffer(wire),
                               asio::redirect_error(asio::use_awaitable, error));
    disarmIdleTimeout(*connection, idle);
    if (error) co_return;
    connection->socket.shutdown(tcp::socket::shutdown_send, error);
    std::vector<char> sink(16 * 1024);
    std::size_t drained = 0;
    idle = armIdleTimeout(connection, std::min(options.idleTimeout, std::chrono::milliseconds(2'000)));
    while (!error && drained < options.maxBytesPerRead) {
      drained += co_await connection->socket.async_read_some(asio::buffer(sink),
                                                             asio::redirect_error(asio::use_awaitable, error));
    }
    disarmIdleTimeout(*connection, idle);
  }

  void close(const std::shared_ptr<Connection>& connection) {
    asio::error_code ignored;
    connection->socket.close(ignored);
    std::lock_guard lock(mutex);
    connections.erase(connection);
  }

  Result<std::uint16_t, std::string> bind(std::uint16_t port) {
    asio::error_code error;
    auto address = asio::ip::make_address(options.address, error);
    if (error) return Unexpected{"bad listen address " + options.address + ": " + error.message()};
    tcp::endpoint endpoint(address, port);
    tcp::acceptor candidate(networkExecutor);
    candidate.open(endpoint.protocol(), error);
    if (!error) candidate.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) candidate.bind(endpoint, error);
    if (!error) candidate.listen(asio::socket_base::max_listen_connections, error);
    if (error) return Unexpected{error.message()};
    auto bound = candidate.local_endpoint(error).port();
    acceptor = std::move(candidate);
    return bound;
  }
};

LocalHTTPListener::LocalHTTPListener(asio::any_io_executor networkExecutor, asio::any_io_executor handlerExecutor,
                                     Sleeper& sleeper, LocalHTTPListenerOptions options,
                                     LocalHTTPRequestHandler handler)
    : state_(std::make_shared<State>(std::move(networkExecutor), std::move(handlerExecutor), sleeper,
                                     std::move(options), std::move(handler))) {}

LocalHTTPListener::~LocalHTTPListener() { stop(); }

Result<std::uint16_t, std::string> LocalHTTPListener::start() {
  auto bound = state_->bind(state_->options.port);
  if (!bound && state_->options.fallBackToEphemeralPort && state_->options.port != 0) bound = state_->bind(0);
  if (!bound) return Unexpected{bound.error()};
  state_->boundPort = bound.value();
  asio::co_spawn(state_->networkExecutor, state_->acceptLoop(), asio::detached);
  return bound.value();
}

void LocalHTTPListener::stop() {
  auto state = state_;
  if (state->stopped.exchange(true)) return;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(state->mutex);
    open.assign(state->connections.begin(), state->connections.end());
  }
  // Sockets are closed on their own executor.
  asio::post(state->networkExecutor, [state, open] {
    asio::error_code ignored;
    state->acceptor.close(ignored);
    for (const auto& connection : open) connection->socket.close(ignored);
  });
}

std::uint16_t LocalHTTPListener::port() const { return state_->boundPort; }

std::size_t LocalHTTPListener::openConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

}  // namespace vantrel
