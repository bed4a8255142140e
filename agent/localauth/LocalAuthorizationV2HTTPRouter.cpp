#include "agent/localauth/LocalAuthorizationV2HTTPRouter.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <utility>

#include "agent/commands/HostCommandExecutor.h"
#include "core/concurrency/MainExecutor.h"
#include "core/localauth/DiscoveredHost.h"
#include "core/localauth/HostAuthorization.h"
#include "core/services/RunCommandToEnd.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using Router = LocalAuthorizationV2HTTPRouter;
using Response = LocalAuthorizationV2HTTPResponse;
using Parser = LocalAuthorizationV2HTTPRequestParser;
using Operation = VantrelAuthorizationOperation;

Response errorResponse(VantrelLocalAuthorizationError error) { return Response::errorResponse(error); }

Response failure() { return errorResponse(VantrelLocalAuthorizationError::authorizationFailed); }

Response octetStream(Bytes body) {
  return Response{200, std::move(body), std::string(kLocalAuthorizationV2OctetStreamType)};
}

asio::awaitable<Response> serveDiscovery(std::shared_ptr<VantrelLocalAuthorizationHost> host, std::string url) {
  auto discovering = host->discovery(std::move(url));
  auto discovered = co_await std::move(discovering);
  if (!discovered.ok()) co_return errorResponse(discovered.error().protocolError());
  auto encoded = json::encode(*discovered);
  if (!encoded.ok()) co_return failure();
  co_return Response{200, bytesFromString(*encoded), std::string(kLocalAuthorizationV2JSONType)};
}

asio::awaitable<Response> serveExchange(std::shared_ptr<VantrelLocalAuthorizationHost> host,
                                        LocalAuthorizationV2HTTPRequest request) {
  // Built outside the co_await: GCC 12 destroys temporaries of an awaited
  // call twice.
  VantrelEstablishmentMessage message{std::move(request.body)};
  auto establishing = host->establish(std::move(message), std::move(request.firstSeenAddress));
  auto reply = co_await std::move(establishing);
  if (!reply.ok()) co_return errorResponse(reply.error().protocolError());
  co_return octetStream(std::move(reply->encoded));
}

asio::awaitable<Response> serveAttempt(std::shared_ptr<const Router> router,
                                       std::shared_ptr<VantrelLocalAuthorizationHost> host,
                                       LocalAuthorizationV2HTTPRequest request) {
  VantrelLocalAuthorizationHost::AttemptWork perform = [router](VantrelAuthorizedContext context) {
    return router->performAuthorizedOperation(std::move(context));
  };
  VantrelAuthorizationAttempt attempt{std::move(request.body)};
  auto authorizing = host->withAuthorization(std::move(attempt), std::move(perform));
  auto reply = co_await std::move(authorizing);
  if (!reply.ok()) co_return errorResponse(reply.error());
  co_return octetStream(std::move(reply->encoded));
}

asio::awaitable<Response> routeRequest(std::shared_ptr<const Router> router,
                                       std::shared_ptr<VantrelLocalAuthorizationHost> host, std::uint16_t port,
                                       LocalAuthorizationV2HTTPRequest request) {
  for (const auto& [name, value] : request.headers) {
    if (Parser::isForbiddenRequestHeader(asciiLowercased(name))) co_return failure();
  }
  const std::string& method = request.method;
  const std::string& path = request.path;
  if (method == "GET" && path == LocalAuthorizationV2Routes::discovery) {
    if (!request.body.empty()) co_return failure();
    auto url = Router::discoveryURL(request, port);
    if (!url) co_return failure();
    auto serving = serveDiscovery(std::move(host), std::move(*url));
    co_return co_await std::move(serving);
  }
  if (method == "POST" && path == LocalAuthorizationV2Routes::exchange) {
    if (!Router::requireOctetStreamBody(request, Parser::kMaximumExchangeBodyBytes)) co_return failure();
    auto serving = serveExchange(std::move(host), std::move(request));
    co_return co_await std::move(serving);
  }
  if (method == "POST" && path == LocalAuthorizationV2Routes::attempt) {
    if (!Router::requireOctetStreamBody(request, Parser::kMaximumAttemptBodyBytes)) co_return failure();
    auto serving = serveAttempt(std::move(router), std::move(host), std::move(request));
    co_return co_await std::move(serving);
  }
  co_return Response::refusal(404);
}

asio::awaitable<LocalAuthorizationResult<VantrelAuthorizationReply>> performOperation(
    Router::ExecuteAuthorizedCommand execute, VantrelAuthorizedContext context) {
  switch (context.operation) {
    case Operation::end: co_return context.sealReply({}, Operation::endResult);
    case Operation::command: {
      if (context.body.empty() || context.body.size() > Router::kMaximumCommandBytes) co_return authorizationFailure();
      auto command = json::decode<VantrelAuthorizedCommand>(
          std::string_view(reinterpret_cast<const char*>(context.body.data()), context.body.size()));
      if (!command.ok()) co_return authorizationFailure();
      auto executing = execute(std::move(*command), context);
      VantrelAuthorizedCommandResult result = co_await std::move(executing);
      auto encoded = json::encode(result);
      if (!encoded.ok()) co_return authorizationFailure();
      co_return context.sealReply(bytesFromString(*encoded), Operation::commandResult);
    }
    default: co_return authorizationFailure();
  }
}

asio::awaitable<VantrelAuthorizedCommandResult> onMainActor(HostCommandExecutor* executor, MainExecutor* main,
                                                            VantrelAuthorizedCommand command,
                                                            VantrelAuthorizedContext context) {
  VANTREL_ASSERT_MAIN(*main);
  CommandOutcome outcome = co_await runCommandToEnd([&] {
    return executor->executeAuthorizedCommand(rawValue(context.operation), command.type, command.payload,
                                              context.sessionId);
  });
  co_return VantrelAuthorizedCommandResult{std::move(outcome.status), std::move(outcome.result)};
}

asio::awaitable<VantrelAuthorizedCommandResult> hopToMainActor(HostCommandExecutor* commandExecutor, MainExecutor* main,
                                                               VantrelAuthorizedCommand command,
                                                               VantrelAuthorizedContext context) {
  auto task = onMainActor(commandExecutor, main, std::move(command), std::move(context));
  auto executor = main->asioExecutor();
  auto running = asio::co_spawn(executor, std::move(task), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace

Router::LocalAuthorizationV2HTTPRouter(std::shared_ptr<VantrelLocalAuthorizationHost> host,
                                       std::function<std::uint16_t()> listenerPort,
                                       ExecuteAuthorizedCommand executeAuthorizedCommand)
    : host_(std::move(host)),
      listenerPort_(std::move(listenerPort)),
      executeAuthorizedCommand_(std::move(executeAuthorizedCommand)) {}

asio::awaitable<Response> Router::route(LocalAuthorizationV2HTTPRequest request) const {
  return routeRequest(shared_from_this(), host_, listenerPort_(), std::move(request));
}

std::optional<std::string> Router::discoveryURL(const LocalAuthorizationV2HTTPRequest& request, std::uint16_t port) {
  const std::string* hostHeader = request.header("host");
  if (!hostHeader) return std::nullopt;
  auto host = Parser::validatedHostHeader(*hostHeader);
  if (!host) return std::nullopt;
  const bool ipv6 = host->find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + *host + "]" : *host) + ":" + std::to_string(port);
}

bool Router::requireOctetStreamBody(const LocalAuthorizationV2HTTPRequest& request, std::size_t limit) {
  const std::string* type = request.header("content-type");
  if (!type || asciiLowercased(*type) != kLocalAuthorizationV2OctetStreamType) return false;
  return !request.body.empty() && request.body.size() <= limit;
}

asio::awaitable<LocalAuthorizationResult<VantrelAuthorizationReply>> Router::performAuthorizedOperation(
    VantrelAuthorizedContext context) const {
  return performOperation(executeAuthorizedCommand_, std::move(context));
}

Router::ExecuteAuthorizedCommand mainActorAuthorizedCommandRunner(MainExecutor& main, HostCommandExecutor& executor) {
  return [main = &main, executor = &executor](VantrelAuthorizedCommand command, VantrelAuthorizedContext context) {
    return hopToMainActor(executor, main, std::move(command), std::move(context));
  };
}

std::unique_ptr<LocalAuthorizationV2HTTPListener> makeLocalAuthorizationV2HTTPListener(
    std::shared_ptr<VantrelLocalAuthorizationHost> host, HostCommandExecutor& executor, MainExecutor& main,
    IoRuntime& runtime, LocalAuthorizationV2HTTPListenerOptions options) {
  auto portBox = std::make_shared<LocalAuthorizationV2HTTPPortBox>();
  auto router = std::make_shared<Router>(
      std::move(host), [portBox] { return portBox->value(); }, mainActorAuthorizedCommandRunner(main, executor));
  return std::make_unique<LocalAuthorizationV2HTTPListener>(
      main, runtime, [router](LocalAuthorizationV2HTTPRequest request) { return router->route(std::move(request)); },
      portBox, std::move(options));
}

}  // namespace vantrel
