#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"

#include <chrono>
#include <exception>
#include <utility>

#include "agent/host/PeerAddress.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/MainExecutor.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using Response = LocalAuthorizationV2HTTPResponse;

LocalAuthorizationV2HTTPRequest authorizationRequest(HttpServerRequest& request,
                                                     const LocalAuthorizationV2PeerNormalizer& normalizePeer) {
  LocalAuthorizationV2HTTPRequest out;
  out.method = std::move(request.method);
  out.path = std::move(request.path);
  for (auto& header : request.headers) out.headers.emplace(std::move(header.name), std::move(header.value));
  out.body.assign(request.body.begin(), request.body.end());
  out.firstSeenAddress = normalizePeer(request.remoteAddress);
  return out;
}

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

HttpServerLimits localAuthorizationV2HTTPLimits() {
  using namespace std::chrono_literals;
  using Parser = LocalAuthorizationV2HTTPRequestParser;
  HttpServerLimits limits;
  limits.maxHeadBytes = Parser::kMaximumHeadBytes;
  limits.maxBodyBytes = Parser::kMaximumAttemptBodyBytes;
  limits.headDeadline = 5s;
  limits.bodyDeadline = 10s;
  limits.wholeRequestDeadline = 20s;
  limits.idleTimeout = HttpServerLimits::kNoDeadline;
  limits.sendTimeout = 20s;
  limits.drainLimit = 2s;
  limits.maxDrainBytes = 256 * 1024;
  limits.initialReadBytes = 16'384;
  limits.maxReadBytes = 16'384;
  limits.keepAlive = false;
  limits.admission = HttpAdmissionLimits{};
  // A burst of slow connections keeps every slot too young to shed for a
  // tenth of a second; an arrival then waits for one to stall instead of
  // being closed.
  limits.admission.maximumWaiting = 16;
  limits.admission.maximumWait = 1s;
  return limits;
}

HttpRefusalReplies localAuthorizationV2HTTPRefusalReplies() {
  return [](const HttpRefusal& refusal) -> std::optional<HttpReply> {
    switch (refusal.reason) {
      // A connection without room is closed without a reply.
      case HttpRefusalReason::readFailed:
      case HttpRefusalReason::full: return std::nullopt;
      case HttpRefusalReason::timedOut: return Response::refusal(408).reply();
      case HttpRefusalReason::busy: return Response::refusal(503).reply();
      default: return Response::refusal(400).reply();
    }
  };
}

// ---- listener ----

struct LocalAuthorizationV2HTTPListener::State {
  State(MainExecutor& m) : main(m) {}

  MainExecutor& main;
  std::shared_ptr<LocalAuthorizationV2HTTPPortBox> portBox;
  std::unique_ptr<HttpServer> server;
  StateCallback onStateChange;  // on the main actor
};

LocalAuthorizationV2HTTPListener::LocalAuthorizationV2HTTPListener(
    MainExecutor& main, IoRuntime& runtime, LocalAuthorizationV2HTTPRoute route,
    std::shared_ptr<LocalAuthorizationV2HTTPPortBox> portBox, LocalAuthorizationV2HTTPListenerOptions options,
    LocalAuthorizationV2PeerNormalizer normalizePeer)
    : state_(std::make_shared<State>(main)) {
  auto& state = *state_;
  state.portBox = portBox ? std::move(portBox) : std::make_shared<LocalAuthorizationV2HTTPPortBox>();
  if (!normalizePeer) {
    normalizePeer = [](std::string_view peer) { return normalizedPeerHost(peer); };
  }
  HttpServerOptions server;
  server.address = options.address;
  server.port = options.port ? *options.port : localAuthorizationV2PortFromEnvironment(processEnvironment());
  server.limits = options.limits;
  server.headRules = LocalAuthorizationV2HTTPRequestParser::readHead;
  server.trailingBytes = HttpTrailingBytes::refuse;
  server.refusalReplies = localAuthorizationV2HTTPRefusalReplies();
  server.clock = options.clock;
  server.sleeper = options.sleeper;
  server.backendFactory = std::move(options.backendFactory);
  auto handler = [route = std::move(route), normalizePeer = std::move(normalizePeer)](
                     HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    std::optional<Response> response;
    try {
      auto routing = route(authorizationRequest(request, normalizePeer));
      response = co_await std::move(routing);
    } catch (...) {
      // The router answers every error itself; this is cancellation.
    }
    HttpReply reply = response ? response->reply() : Response::refusal(401).reply();
    co_await writer.sendReply(std::move(reply));
  };
  state.server = std::make_unique<HttpServer>(runtime.strand(kLocalAuthorizationV2QueueLabel), std::move(server),
                                              std::move(handler));
  std::weak_ptr<State> weak = state_;
  MainExecutor* mainExecutor = &main;
  state.server->setOnStateChange([weak, mainExecutor](const HttpListenerState& update) {
    mainExecutor->post([weak, update] {
      auto state = weak.lock();
      if (!state) return;
      const std::uint16_t port = state->server->port();
      if (update.kind == HttpListenerState::Kind::ready && port != 0) state->portBox->set(port);
      if (state->onStateChange) state->onStateChange(update);
    });
  });
}

LocalAuthorizationV2HTTPListener::~LocalAuthorizationV2HTTPListener() { stop(); }

void LocalAuthorizationV2HTTPListener::setOnStateChange(StateCallback callback) {
  state_->onStateChange = std::move(callback);
}

Status<std::string> LocalAuthorizationV2HTTPListener::start() {
  if (state_->server->started()) return {};
  auto bound = state_->server->start();
  if (!bound) return Unexpected{bound.error()};
  return {};
}

void LocalAuthorizationV2HTTPListener::stop() { state_->server->stop(); }

bool LocalAuthorizationV2HTTPListener::started() const { return state_->server->started(); }

const std::shared_ptr<LocalAuthorizationV2HTTPPortBox>& LocalAuthorizationV2HTTPListener::portBox() const {
  return state_->portBox;
}

const std::shared_ptr<LocalAuthorizationV2HTTPAdmission>& LocalAuthorizationV2HTTPListener::admission() const {
  return state_->server->sharedAdmission();
}

}  // namespace vantrel
