#include "core/localauth/LocalAuthorizationTransport.h"

namespace vantrel {

namespace {

using E = VantrelLocalAuthorizationError;

constexpr std::string_view kOctetStream = "application/octet-stream";

struct RouteCall {
  std::string_view method;
  std::string_view route;
  std::string_view accept;
  std::optional<std::string> body;
  bool isAttempt = false;
};

// The error of a response outside 2xx. An attempt's outcome is never known
// from a refusal: the host may have run it before the answer went wrong.
E refusalFor(int status, bool isAttempt) {
  if (isAttempt) return E::resultUncertain;
  if (status == 426) return E::updateRequired;
  if (status == 409) return E::pairingRequired;
  return E::authorizationFailed;
}

asio::awaitable<LocalAuthorizationTransportResult<std::string>> send(HttpTransport& session, std::string baseURL,
                                                                     RouteCall call) {
  auto url = localAuthorizationRouteURL(baseURL, call.route);
  if (!url) co_return Unexpected{LocalAuthorizationTransportError{url.error()}};
  HttpRequest request;
  request.method = std::string(call.method);
  request.url = std::move(*url);
  request.idleTimeout = std::chrono::seconds(60);
  request.headers.push_back({"accept", std::string(call.accept)});
  if (call.body) {
    request.headers.push_back({"content-type", std::string(kOctetStream)});
    request.body = std::move(call.body);
  }
  auto response = co_await session.send(std::move(request));
  if (!response) co_return Unexpected{LocalAuthorizationTransportError{response.error()}};
  // A status outside HTTP's range means the answer was not an HTTP response.
  if (response->status < 100 || response->status > 599)
    co_return Unexpected{
        LocalAuthorizationTransportError{call.isAttempt ? E::resultUncertain : E::authorizationFailed}};
  if (response->status < 200 || response->status > 299)
    co_return Unexpected{LocalAuthorizationTransportError{refusalFor(response->status, call.isAttempt)}};
  co_return std::move(response->body);
}

}  // namespace

asio::awaitable<LocalAuthorizationTransportResult<VantrelDiscoveredHost>> LocalAuthorizationV2HTTPTransport::discover(
    std::string baseURL) {
  RouteCall call{"GET", LocalAuthorizationV2Routes::discovery, "application/json", std::nullopt, false};
  auto body = co_await send(*session_, std::move(baseURL), std::move(call));
  if (!body) co_return Unexpected{body.error()};
  auto host = json::decode<VantrelDiscoveredHost>(*body);
  if (!host) co_return Unexpected{LocalAuthorizationTransportError{E::authorizationFailed}};
  co_return std::move(*host);
}

asio::awaitable<LocalAuthorizationTransportResult<VantrelEstablishmentReply>>
LocalAuthorizationV2HTTPTransport::exchange(VantrelEstablishmentMessage message, std::string baseURL) {
  RouteCall call{"POST", LocalAuthorizationV2Routes::exchange, kOctetStream, stringFromBytes(message.encoded), false};
  auto body = co_await send(*session_, std::move(baseURL), std::move(call));
  if (!body) co_return Unexpected{body.error()};
  co_return VantrelEstablishmentReply{bytesFromString(*body)};
}

asio::awaitable<LocalAuthorizationTransportResult<VantrelAuthorizationReply>>
LocalAuthorizationV2HTTPTransport::attempt(VantrelAuthorizationAttempt attempt, std::string baseURL) {
  RouteCall call{"POST", LocalAuthorizationV2Routes::attempt, kOctetStream, stringFromBytes(attempt.encoded), true};
  auto body = co_await send(*session_, std::move(baseURL), std::move(call));
  if (!body) co_return Unexpected{body.error()};
  co_return VantrelAuthorizationReply{bytesFromString(*body)};
}

}  // namespace vantrel
