#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/buffer.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "agent/local/PeerAddress.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/Tasks.h"
#include "core/util/Text.h"
#include "core/util/UUID.h"

namespace vantrel {

namespace {

using Connection = LocalAuthorizationV2HTTPConnection;
using Parser = LocalAuthorizationV2HTTPRequestParser;
using Response = LocalAuthorizationV2HTTPResponse;
using ListenerState = LocalAuthorizationV2HTTPListenerState;

constexpr std::size_t kReceiveChunkBytes = 16'384;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t monotonicNanoseconds(const Clock& clock) {
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// ---- asio connection ----

// Tells after a reply whether the peer is still sending; closing a socket
// with unread bytes resets it, and the reset can overtake the reply.
constexpr std::size_t kMaximumDrainBytes = 256 * 1024;
constexpr std::chrono::seconds kDrainLimit{2};

class AsioConnection final : public Connection, public std::enable_shared_from_this<AsioConnection> {
 public:
  AsioConnection(asio::ip::tcp::socket socket, asio::any_io_executor strand)
      : socket_(std::move(socket)), strand_(std::move(strand)) {
    std::error_code ignored;
    auto address = socket_.remote_endpoint(ignored).address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    peerHost_ = address.to_string();
  }

  std::string peerHost() const override { return peerHost_; }

  void start() override {}

  void receive(std::size_t, std::size_t maximum, ReceiveCompletion completion) override {
    asio::dispatch(strand_, [self = shared_from_this(), maximum, completion = std::move(completion)]() mutable {
      if (self->closed_) {
        completion(std::nullopt, false, asio::error::operation_aborted);
        return;
      }
      auto buffer = std::make_shared<Bytes>(maximum);
      self->socket_.async_read_some(
          asio::buffer(*buffer), [self, buffer, completion = std::move(completion)](std::error_code error, std::size_t n) {
            if (error == asio::error::eof) {
              completion(Bytes{}, true, {});
            } else if (error) {
              completion(std::nullopt, false, error);
            } else {
              buffer->resize(n);
              completion(std::move(*buffer), false, {});
            }
          });
    });
  }

  void send(Bytes data, bool isComplete, SendCompletion completion) override {
    auto shared = std::make_shared<Bytes>(std::move(data));
    asio::dispatch(strand_, [self = shared_from_this(), shared, isComplete, completion = std::move(completion)]() mutable {
      if (self->closed_) {
        completion(asio::error::operation_aborted);
        return;
      }
      asio::async_write(self->socket_, asio::buffer(*shared),
                        [self, shared, isComplete, completion = std::move(completion)](std::error_code error, std::size_t) {
                          if (!error && isComplete) {
                            std::error_code ignored;
                            self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                            self->sentFinal_ = true;
                          }
                          completion(error);
                        });
    });
  }

  void cancel() override {
    asio::dispatch(strand_, [self = shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      if (self->sentFinal_) {
        self->drainThenClose();
      } else {
        std::error_code ignored;
        self->socket_.close(ignored);
      }
    });
  }

 private:
  void drainThenClose() {
    std::error_code ignored;
    socket_.cancel(ignored);
    auto timer = std::make_shared<asio::steady_timer>(strand_, kDrainLimit);
    timer->async_wait([self = shared_from_this()](std::error_code error) {
      std::error_code ignored;
      if (!error) self->socket_.close(ignored);
    });
    drainNext(timer);
  }

  void drainNext(std::shared_ptr<asio::steady_timer> timer) {
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(kReceiveChunkBytes);
    socket_.async_read_some(asio::buffer(*buffer), [self = shared_from_this(), buffer, timer](std::error_code error,
                                                                                            std::size_t n) {
      self->drained_ += n;
      if (error || self->drained_ >= kMaximumDrainBytes) {
        timer->cancel();
        std::error_code ignored;
        self->socket_.close(ignored);
        return;
      }
      self->drainNext(timer);
    });
  }

  asio::ip::tcp::socket socket_;
  asio::any_io_executor strand_;
  std::string peerHost_;
  bool closed_ = false;
  bool sentFinal_ = false;
  std::size_t drained_ = 0;
};

// ---- asio listening socket ----

class AsioListenerBackend final : public LocalAuthorizationV2HTTPListenerBackend,
                                  public std::enable_shared_from_this<AsioListenerBackend> {
 public:
  AsioListenerBackend(asio::any_io_executor strand) : strand_(strand), acceptor_(strand) {}

  std::error_code bind(const std::string& address, std::uint16_t port) {
    std::error_code error;
    auto ip = asio::ip::make_address(address, error);
    if (error) return error;
    const asio::ip::tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), error);
    if (error) return error;
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    if (ip.is_v6() && !error) acceptor_.set_option(asio::ip::v6_only(false), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return error;
    boundPort_ = acceptor_.local_endpoint(error).port();
    return error;
  }

  void setStateUpdateHandler(StateHandler handler) override {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
  }
  void setNewConnectionHandler(ConnectionHandler handler) override {
    std::lock_guard lock(mutex_);
    connectionHandler_ = std::move(handler);
  }
  std::optional<std::uint16_t> port() const override {
    std::lock_guard lock(mutex_);
    return boundPort_;
  }

  void start() override {
    asio::dispatch(strand_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      self->report({ListenerState::Kind::ready, {}});
      self->acceptNext();
    });
  }

  void cancel() override {
    asio::dispatch(strand_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      self->cancelled_ = true;
      std::error_code ignored;
      self->acceptor_.close(ignored);
      self->report({ListenerState::Kind::cancelled, {}});
    });
  }

 private:
  void report(const ListenerState& state) {
    StateHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = stateHandler_;
    }
    if (handler) handler(state);
  }

  void acceptNext() {
    acceptor_.async_accept(strand_, [self = shared_from_this()](std::error_code error, asio::ip::tcp::socket socket) {
      if (self->cancelled_) return;
      if (error) {
        // Out of descriptors and the like: try again shortly instead of
        // spinning or giving up on the port.
        auto timer = std::make_shared<asio::steady_timer>(self->strand_, std::chrono::milliseconds(50));
        timer->async_wait([self, timer](std::error_code) {
          if (!self->cancelled_) self->acceptNext();
        });
        return;
      }
      auto connection = std::make_shared<AsioConnection>(std::move(socket), self->strand_);
      ConnectionHandler handler;
      {
        std::lock_guard lock(self->mutex_);
        handler = self->connectionHandler_;
      }
      if (handler) {
        handler(connection);
      } else {
        connection->cancel();
      }
      self->acceptNext();
    });
  }

  asio::any_io_executor strand_;
  asio::ip::tcp::acceptor acceptor_;
  bool cancelled_ = false;  // on the strand
  mutable std::mutex mutex_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
  std::optional<std::uint16_t> boundPort_;
};

// ---- one connection's handler ----

class ConnectionHandler : public std::enable_shared_from_this<ConnectionHandler> {
 public:
  using Configuration = LocalAuthorizationV2HTTPIngress::Configuration;

  ConnectionHandler(std::shared_ptr<Connection> connection, LocalAuthorizationV2HTTPAdmission::ConnectionPermit permit,
                    std::shared_ptr<const Configuration> configuration, std::uint64_t acceptedAt)
      : connection_(std::move(connection)),
        permit_(std::move(permit)),
        configuration_(std::move(configuration)),
        headerDeadline_(saturatingAdd(acceptedAt, configuration_->deadlines.headerNanoseconds)),
        wholeRequestDeadline_(saturatingAdd(acceptedAt, configuration_->deadlines.wholeRequestNanoseconds)) {}

  void begin() {
    connection_->start();
    scheduleDeadline();
    receiveNext();
  }

  // The admission stopped: close without a reply.
  void terminate() {
    Taken taken;
    {
      std::lock_guard lock(lock_);
      responseStarted_ = true;
      terminal_ = true;
      taken = takeWork(true);
    }
    finish(std::move(taken), true);
  }

 private:
  enum class Phase { headers, body, route };

  struct Taken {
    SleepHandle timeout;
    std::shared_ptr<asio::cancellation_signal> routeTask;
  };

  Taken takeWork(bool includeRoute) {
    Taken taken;
    taken.timeout = std::exchange(timeoutWorkItem_, SleepHandle{});
    if (includeRoute) taken.routeTask = std::move(routeTask_);
    return taken;
  }

  std::uint64_t now() const { return monotonicNanoseconds(*configuration_->clock); }

  bool done() const { return responseStarted_ || terminal_; }

  void receiveNext() {
    {
      std::lock_guard lock(lock_);
      if (done()) return;
    }
    connection_->receive(1, kReceiveChunkBytes,
                         [self = shared_from_this()](std::optional<Bytes> data, bool isComplete, std::error_code error) {
                           self->handleReceive(data ? std::move(*data) : Bytes{}, isComplete, error);
                         });
  }

  void handleReceive(const Bytes& data, bool isComplete, std::error_code error) {
    if (error) {
      Taken taken;
      {
        std::lock_guard lock(lock_);
        if (terminal_) return;
        responseStarted_ = true;
        terminal_ = true;
        taken = takeWork(true);
      }
      finish(std::move(taken), true);
      return;
    }
    const std::uint64_t at = now();
    bool expired;
    {
      std::lock_guard lock(lock_);
      expired = isExpired(at);
    }
    if (expired) {
      send(Response::refusal(408), true);
      return;
    }

    Parser::Result result;
    {
      std::lock_guard lock(lock_);
      if (done()) return;
      const bool hadHead = parser_.hasHead();
      result = parser_.append(data, isComplete);
      if (!hadHead && parser_.hasHead()) {
        phase_ = Phase::body;
        bodyDeadline_ = saturatingAdd(now(), configuration_->deadlines.bodyNanoseconds);
      }
    }
    switch (result.kind) {
      case Parser::Result::Kind::needsMore:
        if (isComplete) break;
        if (result.phase == Parser::Phase::body) {
          std::lock_guard lock(lock_);
          phase_ = Phase::body;
        }
        scheduleDeadline();
        receiveNext();
        return;
      case Parser::Result::Kind::complete:
        dispatchRoute(std::move(*result.request));
        return;
      case Parser::Result::Kind::rejected:
        break;
    }
    send(Response::refusal(400), false);
  }

  // With the lock held.
  bool isExpired(std::uint64_t at) const {
    if (done()) return false;
    if (at >= wholeRequestDeadline_) return true;
    switch (phase_) {
      case Phase::headers: return at >= headerDeadline_;
      case Phase::body: return bodyDeadline_ && at >= *bodyDeadline_;
      case Phase::route: return false;
    }
    return false;
  }

  void scheduleDeadline() {
    std::uint64_t deadline;
    SleepHandle previous;
    {
      std::lock_guard lock(lock_);
      if (done()) return;
      switch (phase_) {
        case Phase::headers: deadline = std::min(headerDeadline_, wholeRequestDeadline_); break;
        case Phase::body: deadline = std::min(bodyDeadline_.value_or(wholeRequestDeadline_), wholeRequestDeadline_); break;
        case Phase::route: deadline = wholeRequestDeadline_; break;
      }
      previous = std::exchange(timeoutWorkItem_, SleepHandle{});
    }
    previous.cancel();
    const std::uint64_t at = now();
    const std::uint64_t remaining = deadline > at ? deadline - at : 0;
    const auto capped = std::min<std::uint64_t>(remaining, std::numeric_limits<std::int64_t>::max());
    const auto delay = std::chrono::duration_cast<Sleeper::Duration>(std::chrono::nanoseconds(capped));
    std::weak_ptr<ConnectionHandler> weak = weak_from_this();
    auto strand = configuration_->strand;
    SleepHandle item = configuration_->sleeper->schedule(delay, [weak, strand](bool elapsed) {
      if (!elapsed) return;
      asio::post(strand, [weak] {
        if (auto self = weak.lock()) self->deadlineFired();
      });
    });
    bool stale = false;
    {
      std::lock_guard lock(lock_);
      if (done()) {
        stale = true;
      } else {
        previous = std::exchange(timeoutWorkItem_, item);
      }
    }
    previous.cancel();
    if (stale) item.cancel();
  }

  void deadlineFired() {
    const std::uint64_t at = now();
    bool expired;
    {
      std::lock_guard lock(lock_);
      expired = isExpired(at);
    }
    if (expired) {
      send(Response::refusal(408), true);
    } else {
      scheduleDeadline();
    }
  }

  void dispatchRoute(LocalAuthorizationV2HTTPRequest request) {
    const std::string peer = connection_->peerHost();
    auto routePermit = configuration_->admission->admitRoute(peer);
    if (!routePermit) {
      send(Response::refusal(503), false);
      return;
    }
    {
      std::lock_guard lock(lock_);
      phase_ = Phase::route;
    }
    request.firstSeenAddress = configuration_->normalizePeer(peer);
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(configuration_->strand, runRoute(shared_from_this(), std::move(request), *routePermit),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
    bool cancelNow = false;
    {
      std::lock_guard lock(lock_);
      if (done()) {
        cancelNow = true;
      } else {
        routeTask_ = signal;
      }
    }
    if (cancelNow) {
      signal->emit(asio::cancellation_type::terminal);
    } else {
      scheduleDeadline();
    }
  }

  static asio::awaitable<void> runRoute(std::shared_ptr<ConnectionHandler> self, LocalAuthorizationV2HTTPRequest request,
                                        LocalAuthorizationV2HTTPAdmission::RoutePermit permit) {
    std::optional<Response> response;
    try {
      auto routing = self->configuration_->route(std::move(request));
      response = co_await std::move(routing);
    } catch (...) {
      // The router answers every error itself; this is cancellation.
    }
    const std::uint64_t at = self->now();
    bool expired;
    {
      std::lock_guard lock(self->lock_);
      expired = self->isExpired(at);
      self->routeTask_.reset();
    }
    self->send(expired || !response ? Response::refusal(expired ? 408 : 401) : std::move(*response), false);
    self->configuration_->admission->releaseRoute(permit);
  }

  void send(const Response& response, bool cancelRoute) {
    Taken taken;
    {
      std::lock_guard lock(lock_);
      if (done()) return;
      responseStarted_ = true;
      taken = takeWork(cancelRoute);
    }
    taken.timeout.cancel();
    if (taken.routeTask) taken.routeTask->emit(asio::cancellation_type::terminal);
    connection_->send(response.serialized(), true, [self = shared_from_this()](std::error_code) {
      Taken rest;
      {
        std::lock_guard lock(self->lock_);
        if (self->terminal_) return;
        self->responseStarted_ = true;
        self->terminal_ = true;
        rest = self->takeWork(true);
      }
      self->finish(std::move(rest), true);
    });
  }

  void finish(Taken taken, bool cancelConnection) {
    taken.timeout.cancel();
    if (taken.routeTask) taken.routeTask->emit(asio::cancellation_type::terminal);
    configuration_->admission->releaseConnection(permit_);
    if (cancelConnection) connection_->cancel();
  }

  const std::shared_ptr<Connection> connection_;
  const LocalAuthorizationV2HTTPAdmission::ConnectionPermit permit_;
  const std::shared_ptr<const Configuration> configuration_;
  const std::uint64_t headerDeadline_;
  const std::uint64_t wholeRequestDeadline_;

  std::mutex lock_;
  Parser parser_;
  Phase phase_ = Phase::headers;
  std::optional<std::uint64_t> bodyDeadline_;
  SleepHandle timeoutWorkItem_;
  std::shared_ptr<asio::cancellation_signal> routeTask_;
  bool responseStarted_ = false;
  bool terminal_ = false;
};

}  // namespace

// ---- configuration ----

std::uint16_t localAuthorizationV2PortFromEnvironment(const EnvironmentLookup& environment) {
  auto value = environment ? environment(kLocalAuthorizationPortVariable) : std::nullopt;
  if (!value) return kLocalAuthorizationV2Port;
  auto port = LocalAuthorizationV2HTTPRequestParser::parseDecimalDigits(trimmedWhitespaceAndNewlines(*value));
  if (!port || *port > 65'535) return kLocalAuthorizationV2Port;
  return static_cast<std::uint16_t>(*port);
}

std::uint16_t LocalAuthorizationV2HTTPPortBox::value() const {
  std::lock_guard lock(lock_);
  return value_;
}

void LocalAuthorizationV2HTTPPortBox::set(std::uint16_t value) {
  std::lock_guard lock(lock_);
  value_ = value;
}

LocalAuthorizationV2HTTPBackendFactory makeLocalAuthorizationV2AsioBackendFactory(asio::any_io_executor strand,
                                                                                  std::string address) {
  return [strand, address](std::uint16_t port)
             -> Result<std::shared_ptr<LocalAuthorizationV2HTTPListenerBackend>, std::string> {
    auto backend = std::make_shared<AsioListenerBackend>(strand);
    if (auto error = backend->bind(address, port)) {
      return Unexpected{"cannot listen on " + address + " port " + std::to_string(port) + ": " + error.message()};
    }
    return std::shared_ptr<LocalAuthorizationV2HTTPListenerBackend>(backend);
  };
}

// ---- admission ----

std::optional<LocalAuthorizationV2HTTPAdmission::ConnectionPermit> LocalAuthorizationV2HTTPAdmission::admitConnection(
    const std::string& peerKey, std::function<void()> cancel) {
  std::lock_guard lock(lock_);
  if (stopped_ || activeConnections_.size() >= limits_.maximumConnections) return std::nullopt;
  auto peer = activeConnectionsByPeer_.find(peerKey);
  if (peer != activeConnectionsByPeer_.end() && peer->second >= limits_.maximumConnectionsPerPeer) return std::nullopt;
  ConnectionPermit permit{randomUUIDString()};
  activeConnections_.emplace(permit.id, ActiveConnection{peerKey, std::move(cancel)});
  ++activeConnectionsByPeer_[peerKey];
  return permit;
}

bool LocalAuthorizationV2HTTPAdmission::replaceCancel(const ConnectionPermit& permit, std::function<void()> cancel) {
  std::lock_guard lock(lock_);
  auto found = activeConnections_.find(permit.id);
  if (stopped_ || found == activeConnections_.end()) return false;
  found->second.cancel = std::move(cancel);
  return true;
}

void LocalAuthorizationV2HTTPAdmission::decrement(std::map<std::string, std::size_t, std::less<>>& counts,
                                                  const std::string& key) {
  auto found = counts.find(key);
  if (found == counts.end()) return;
  if (--found->second == 0) counts.erase(found);
}

void LocalAuthorizationV2HTTPAdmission::releaseConnection(const ConnectionPermit& permit) {
  std::lock_guard lock(lock_);
  auto found = activeConnections_.find(permit.id);
  if (found == activeConnections_.end()) return;
  decrement(activeConnectionsByPeer_, found->second.peerKey);
  activeConnections_.erase(found);
}

std::optional<LocalAuthorizationV2HTTPAdmission::RoutePermit> LocalAuthorizationV2HTTPAdmission::admitRoute(
    const std::string& peerKey) {
  std::lock_guard lock(lock_);
  if (stopped_ || activeRoutes_.size() >= limits_.maximumRouteWork) return std::nullopt;
  auto peer = activeRoutesByPeer_.find(peerKey);
  if (peer != activeRoutesByPeer_.end() && peer->second >= limits_.maximumRouteWorkPerPeer) return std::nullopt;
  RoutePermit permit{randomUUIDString()};
  activeRoutes_.emplace(permit.id, peerKey);
  ++activeRoutesByPeer_[peerKey];
  return permit;
}

void LocalAuthorizationV2HTTPAdmission::releaseRoute(const RoutePermit& permit) {
  std::lock_guard lock(lock_);
  auto found = activeRoutes_.find(permit.id);
  if (found == activeRoutes_.end()) return;
  decrement(activeRoutesByPeer_, found->second);
  activeRoutes_.erase(found);
}

void LocalAuthorizationV2HTTPAdmission::open() {
  std::lock_guard lock(lock_);
  stopped_ = false;
}

void LocalAuthorizationV2HTTPAdmission::stop() {
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [id, connection] : activeConnections_) cancels.push_back(std::move(connection.cancel));
    activeConnections_.clear();
    activeConnectionsByPeer_.clear();
  }
  for (auto& cancel : cancels) {
    if (cancel) cancel();
  }
}

bool LocalAuthorizationV2HTTPAdmission::stopped() const {
  std::lock_guard lock(lock_);
  return stopped_;
}

std::size_t LocalAuthorizationV2HTTPAdmission::activeConnections() const {
  std::lock_guard lock(lock_);
  return activeConnections_.size();
}

std::size_t LocalAuthorizationV2HTTPAdmission::activeRoutes() const {
  std::lock_guard lock(lock_);
  return activeRoutes_.size();
}

// ---- ingress ----

LocalAuthorizationV2HTTPIngress::LocalAuthorizationV2HTTPIngress(Configuration configuration)
    : configuration_(std::make_shared<const Configuration>(std::move(configuration))) {}

void LocalAuthorizationV2HTTPIngress::accept(const std::shared_ptr<LocalAuthorizationV2HTTPConnection>& connection) {
  const auto& configuration = *configuration_;
  auto permit = configuration.admission->admitConnection(connection->peerHost(), [connection] { connection->cancel(); });
  if (!permit) {
    connection->cancel();
    return;
  }
  auto handler = std::make_shared<ConnectionHandler>(connection, *permit, configuration_,
                                                     monotonicNanoseconds(*configuration.clock));
  std::weak_ptr<ConnectionHandler> weak = handler;
  auto strand = configuration.strand;
  const bool recorded = configuration.admission->replaceCancel(*permit, [weak, connection, strand] {
    asio::dispatch(strand, [weak, connection] {
      if (auto handler = weak.lock()) {
        handler->terminate();
      } else {
        connection->cancel();
      }
    });
  });
  if (!recorded) {
    handler->terminate();
    return;
  }
  handler->begin();
}

// ---- listener ----

struct LocalAuthorizationV2HTTPListener::State {
  State(MainExecutor& m, IoRuntime& r) : main(m), runtime(r) {}

  MainExecutor& main;
  IoRuntime& runtime;
  asio::any_io_executor strand;
  std::uint16_t requestedPort = kLocalAuthorizationV2Port;
  std::shared_ptr<LocalAuthorizationV2HTTPPortBox> portBox;
  std::shared_ptr<LocalAuthorizationV2HTTPAdmission> admission;
  std::shared_ptr<LocalAuthorizationV2HTTPIngress> ingress;
  std::unique_ptr<AsioSleeper> ownSleeper;
  LocalAuthorizationV2HTTPBackendFactory backendFactory;
  std::shared_ptr<LocalAuthorizationV2HTTPListenerBackend> backend;  // on the main actor
  StateCallback onStateChange;
};

LocalAuthorizationV2HTTPListener::LocalAuthorizationV2HTTPListener(
    MainExecutor& main, IoRuntime& runtime, LocalAuthorizationV2HTTPRoute route,
    std::shared_ptr<LocalAuthorizationV2HTTPPortBox> portBox, LocalAuthorizationV2HTTPListenerOptions options,
    LocalAuthorizationV2PeerNormalizer normalizePeer)
    : state_(std::make_shared<State>(main, runtime)) {
  auto& state = *state_;
  state.strand = runtime.strand(kLocalAuthorizationV2QueueLabel);
  state.requestedPort = options.port ? *options.port : localAuthorizationV2PortFromEnvironment(processEnvironment());
  state.portBox = portBox ? std::move(portBox) : std::make_shared<LocalAuthorizationV2HTTPPortBox>();
  state.admission = std::make_shared<LocalAuthorizationV2HTTPAdmission>(options.limits);
  Sleeper* sleeper = options.sleeper;
  if (!sleeper) {
    state.ownSleeper = std::make_unique<AsioSleeper>(runtime.executor());
    sleeper = state.ownSleeper.get();
  }
  if (!normalizePeer) {
    normalizePeer = [](std::string_view peer) { return normalizedPeerHost(peer); };
  }
  state.ingress = std::make_shared<LocalAuthorizationV2HTTPIngress>(LocalAuthorizationV2HTTPIngress::Configuration{
      state.admission, state.strand, options.deadlines, options.clock ? options.clock : &SystemClock::shared(), sleeper,
      std::move(route), std::move(normalizePeer)});
  state.backendFactory = options.backendFactory
                             ? std::move(options.backendFactory)
                             : makeLocalAuthorizationV2AsioBackendFactory(state.strand, options.address);
}

LocalAuthorizationV2HTTPListener::~LocalAuthorizationV2HTTPListener() { stop(); }

void LocalAuthorizationV2HTTPListener::setOnStateChange(StateCallback callback) {
  state_->onStateChange = std::move(callback);
}

Status<std::string> LocalAuthorizationV2HTTPListener::start() {
  auto& state = *state_;
  if (state.backend) return {};
  auto made = state.backendFactory(state.requestedPort);
  if (!made) {
    state.admission->stop();
    return Unexpected{made.error()};
  }
  state.backend = *made;
  std::weak_ptr<State> weak = state_;
  auto admission = state.admission;
  MainExecutor* main = &state.main;
  state.backend->setStateUpdateHandler([weak, admission, main](ListenerState update) {
    switch (update.kind) {
      case ListenerState::Kind::waiting:
      case ListenerState::Kind::failed:
      case ListenerState::Kind::cancelled: admission->stop(); break;
      case ListenerState::Kind::ready: admission->open(); break;
      case ListenerState::Kind::setup: break;
    }
    main->post([weak, update] {
      auto state = weak.lock();
      if (!state) return;
      auto port = state->backend ? state->backend->port() : std::nullopt;
      if (update.kind == ListenerState::Kind::ready && port) state->portBox->set(*port);
      if (state->onStateChange) state->onStateChange(update);
    });
  });
  auto ingress = state.ingress;
  state.backend->setNewConnectionHandler([ingress](std::shared_ptr<Connection> connection) { ingress->accept(connection); });
  state.backend->start();
  return {};
}

void LocalAuthorizationV2HTTPListener::stop() {
  auto backend = std::move(state_->backend);
  state_->backend.reset();
  state_->admission->stop();
  if (backend) {
    backend->setStateUpdateHandler({});
    backend->setNewConnectionHandler({});
    backend->cancel();
  }
}

bool LocalAuthorizationV2HTTPListener::started() const { return state_->backend != nullptr; }

const std::shared_ptr<LocalAuthorizationV2HTTPPortBox>& LocalAuthorizationV2HTTPListener::portBox() const {
  return state_->portBox;
}

const std::shared_ptr<LocalAuthorizationV2HTTPAdmission>& LocalAuthorizationV2HTTPListener::admission() const {
  return state_->admission;
}

}  // namespace vantrel
