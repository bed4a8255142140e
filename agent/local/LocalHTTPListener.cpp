#include "agent/local/LocalHTTPListener.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <mutex>
#include <vector>

#include "agent/local/LocalBodyWork.h"
#include "core/util/DecimalInteger.h"

namespace vantrel {

// Replies between their handler's start and their last byte, and whoever
// waits for none to be left.
struct LocalHTTPListener::ReplyCount {
  std::mutex mutex;
  std::size_t inFlight = 0;
  std::vector<std::function<void()>> waiters;
  asio::any_io_executor waitersExecutor;

  void begin() {
    std::lock_guard lock(mutex);
    ++inFlight;
  }
  void end() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex);
      if (--inFlight > 0) return;
      ready.swap(waiters);
    }
    for (auto& done : ready) asio::post(waitersExecutor, std::move(done));
  }
  // Ends the count when a reply's coroutine ends, however it ends.
  struct Scope {
    explicit Scope(std::shared_ptr<ReplyCount> c) : count(std::move(c)) { count->begin(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { count->end(); }
    std::shared_ptr<ReplyCount> count;
  };
};

namespace {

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

HttpRefusalReplies localHTTPRefusalReplies() {
  return [](const HttpRefusal& refusal) -> std::optional<HttpReply> {
    if (refusal.reason == HttpRefusalReason::busy || refusal.reason == HttpRefusalReason::full) {
      return localHTTPReply(busyResponse());
    }
    return localHTTPReply(badRequestWithoutBody());
  };
}

LocalHTTPListener::LocalHTTPListener(asio::any_io_executor networkExecutor, asio::any_io_executor handlerExecutor,
                                     const Clock& clock, Sleeper& sleeper, LocalHTTPListenerOptions options,
                                     LocalHTTPRequestHandler handler)
    : networkExecutor_(std::move(networkExecutor)),
      handlerExecutor_(std::move(handlerExecutor)),
      clock_(clock),
      sleeper_(sleeper),
      options_(std::move(options)),
      handler_(std::move(handler)),
      replies_(std::make_shared<ReplyCount>()) {
  replies_->waitersExecutor = handlerExecutor_;
}

LocalHTTPListener::~LocalHTTPListener() { stop(); }

std::unique_ptr<HttpServer> LocalHTTPListener::makeServer(std::uint16_t port) const {
  HttpServerOptions options;
  options.address = options_.address;
  options.port = port;
  options.limits = options_.limits;
  options.headRules = localHTTPHead;
  options.trailingBytes = HttpTrailingBytes::ignore;
  options.refusalReplies = localHTTPRefusalReplies();
  options.clock = &clock_;
  options.sleeper = &sleeper_;
  options.bulkExecutor = options_.bulkExecutor;
  options.bulkBodyBytes = kOffActorBodyBytes;
  auto handler = [handler = handler_, main = handlerExecutor_, replies = replies_](
                     HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    ReplyCount::Scope counted(replies);
    LocalHTTPResponse response;
    try {
      auto handling =
          asio::co_spawn(main, runHandler(handler, localHTTPRequest(std::move(request))), asio::use_awaitable);
      response = co_await std::move(handling);
    } catch (const std::exception& failure) {
      response = internalFailureResponse(failure.what());
    }
    HttpReply reply = localHTTPReply(std::move(response));
    co_await writer.sendReply(std::move(reply));
  };
  auto server = std::make_unique<HttpServer>(networkExecutor_, std::move(options), std::move(handler));
  if (options_.onFailed) {
    server->setOnStateChange([onFailed = options_.onFailed](const HttpListenerState& state) {
      if (state.kind == HttpListenerState::Kind::failed) onFailed(state.error);
    });
  }
  return server;
}

Result<std::uint16_t, std::string> LocalHTTPListener::start() {
  if (server_ && server_->started()) return server_->port();
  server_ = makeServer(options_.port);
  auto bound = server_->start();
  if (!bound && options_.fallBackToEphemeralPort && options_.port != 0) {
    server_ = makeServer(0);
    bound = server_->start();
  }
  return bound;
}

void LocalHTTPListener::stop() {
  if (server_) server_->stop();
}

std::uint16_t LocalHTTPListener::port() const { return server_ ? server_->port() : 0; }

std::size_t LocalHTTPListener::openConnections() const {
  return server_ ? server_->admission().activeConnections() : 0;
}

void LocalHTTPListener::whenRepliesSent(std::function<void()> done) {
  {
    std::lock_guard lock(replies_->mutex);
    if (replies_->inFlight > 0) {
      replies_->waiters.push_back(std::move(done));
      return;
    }
  }
  asio::post(handlerExecutor_, std::move(done));
}

}  // namespace vantrel
