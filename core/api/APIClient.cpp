#include "core/api/APIClient.h"

#include "core/api/APIClientExchange.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"

namespace vantrel {

namespace {

// RFC 3986 pchar without the percent escape.
bool isPathCharacter(unsigned char c) { return isURLUnreserved(c) || isURLSubDelimiter(c) || c == ':' || c == '@'; }

// Path text as a URL carries it: "/" separates, escapes already present stay.
std::string encodePathText(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c == '/' || isPathCharacter(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '%' && i + 2 < path.size() && isHexDigit(path[i + 1]) && isHexDigit(path[i + 2])) {
      out.push_back('%');
    } else {
      appendPercentEscape(out, c);
    }
  }
  return out;
}

struct ParsedBase {
  std::string origin;  // scheme://authority
  std::string path;
};

std::optional<ParsedBase> parseBaseURL(std::string_view url) {
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, schemeEnd);
  if (!asciiEqualsIgnoringCase(scheme, "http") && !asciiEqualsIgnoringCase(scheme, "https")) return std::nullopt;
  std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = url.find('/', authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  if (authority.empty()) return std::nullopt;
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    // A base URL carries neither query nor fragment, and no raw spaces or controls.
    if (c <= 0x20 || c == 0x7F || c == '?' || c == '#') return std::nullopt;
  }
  return ParsedBase{std::string(url.substr(0, authorityEnd)), std::string(url.substr(authorityEnd))};
}

void setHeader(std::vector<HttpHeader>& headers, std::string_view name, std::string value) {
  for (auto& header : headers) {
    if (asciiEqualsIgnoringCase(header.name, name)) {
      header.value = std::move(value);
      return;
    }
  }
  headers.push_back(HttpHeader{std::string(name), std::move(value)});
}

using api_detail::encodeBody;

std::string sessionPath(std::string_view prefix, std::string_view sessionId, std::string_view suffix = {}) {
  std::string path(prefix);
  path += VantrelAPIClient::pathSegment(sessionId);
  path += suffix;
  return path;
}

}  // namespace

VantrelAPIClient::VantrelAPIClient(std::string baseURL, std::shared_ptr<HttpTransport> transport,
                                   std::optional<DeviceIdentity> controllerIdentity, const Clock& clock)
    : baseURL_(std::move(baseURL)),
      transport_(std::move(transport)),
      controllerIdentity_(std::move(controllerIdentity)),
      clock_(&clock),
      signalPageSize_(std::make_shared<VantrelSignalPageSizePolicy>()) {}

std::string VantrelAPIClient::pathSegment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    if (isPathCharacter(c))
      out.push_back(ch);
    else
      appendPercentEscape(out, c);
  }
  return out;
}

Result<HttpRequest, ControlPlaneError> VantrelAPIClient::makeRequest(std::string_view method, std::string_view path,
                                                                     const std::optional<std::string>& token,
                                                                     const std::vector<HttpHeader>& headers,
                                                                     const std::vector<URLQueryItem>& queryItems,
                                                                     const std::optional<std::string>& jsonBody,
                                                                     std::string_view accept) const {
  auto base = parseBaseURL(baseURL_);
  if (!base || path.empty() || path.front() != '/') return Unexpected{ControlPlaneError(VantrelAPIError::invalidURL())};

  std::string fullPath = base->path;
  // One slash between a base path that ends in "/" and the operation path.
  if (!fullPath.empty() && fullPath.back() == '/') fullPath.pop_back();
  fullPath += path;
  std::string target = encodePathText(fullPath);
  if (!queryItems.empty()) {
    target += '?';
    bool first = true;
    for (const auto& item : queryItems) {
      if (!first) target += '&';
      first = false;
      target += percentEncodedQueryComponent(item.name);
      if (item.value) {
        target += '=';
        target += percentEncodedQueryComponent(*item.value);
      }
    }
  }

  HttpRequest request;
  request.method = std::string(method);
  request.url = base->origin + target;
  request.idleTimeout = requestIdleTimeout;
  request.headers.push_back(HttpHeader{"accept", std::string(accept)});
  if (token) request.headers.push_back(HttpHeader{"authorization", "Bearer " + *token});
  for (const auto& header : headers) setHeader(request.headers, header.name, header.value);
  if (jsonBody) {
    request.body = *jsonBody;
    setHeader(request.headers, "content-type", "application/json");
  }

  if (token && (VantrelLocalPairingRequestProof::isLocalPairingToken(*token) ||
                VantrelLocalPairingRequestProof::isDirectAccessToken(*token))) {
    if (!controllerIdentity_) return Unexpected{ControlPlaneError(VantrelAPIError::missingControllerRequestIdentity())};
    // Signed over the target exactly as the request line carries it, which is
    // what the host sees; an escaped id then verifies as sent.
    auto proof = VantrelLocalPairingRequestProof::signedHeaders(
        method, target, *token, request.body ? std::string_view(*request.body) : std::string_view(),
        *controllerIdentity_, randomBase64URLNonce(), clock_->wallNow());
    if (!proof.ok()) {
      return Unexpected{std::visit([](const auto& error) { return ControlPlaneError(error); }, proof.error())};
    }
    for (auto& [name, value] : *proof) setHeader(request.headers, name, std::move(value));
  }
  return request;
}

std::optional<VantrelAPIError> VantrelAPIClient::checkResponse(const HttpResponse& response) {
  if (response.status < 100 || response.status > 999) return VantrelAPIError::invalidResponse();
  if (response.status < 200 || response.status > 299)
    return VantrelAPIError::httpStatus(response.status, isValidUTF8(response.body) ? response.body : std::string());
  return std::nullopt;
}

asio::awaitable<Result<HttpResponse, ControlPlaneError>> VantrelAPIClient::boundedData(HttpRequest request,
                                                                                       std::size_t limit) const {
  const auto limitBytes = static_cast<std::int64_t>(limit);
  request.maxBodyBytes = limit;
  auto transport = transport_;
  auto reply = co_await transport->send(std::move(request));
  if (!reply.ok()) {
    if (reply.error().kind == TransferError::Kind::tooLarge)
      co_return Unexpected{ControlPlaneError(VantrelAPIError::responseTooLarge(limitBytes))};
    co_return Unexpected{ControlPlaneError(reply.error())};
  }
  if (reply->contentLength && *reply->contentLength > limitBytes)
    co_return Unexpected{ControlPlaneError(VantrelAPIError::responseTooLarge(limitBytes))};
  if (reply->body.size() > limit)
    co_return Unexpected{ControlPlaneError(VantrelAPIError::responseTooLarge(limitBytes))};
  co_return std::move(reply).value();
}

// ---- controller sessions and commands ----

ControlPlaneResult<RemoteSession> VantrelAPIClient::createSession(std::string token, CreateSessionPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  auto reply = co_await exchange<SessionResponse>("POST", "/v1/controllers/sessions", std::move(token), {},
                                                  std::move(body).value());
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->session);
}

ControlPlaneResult<RemoteSession> VantrelAPIClient::controllerSession(std::string token, std::string sessionId) {
  auto reply = co_await exchange<SessionResponse>("GET", sessionPath("/v1/controllers/sessions/", sessionId),
                                                  std::move(token), {}, std::nullopt);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->session);
}

ControlPlaneResult<RemoteSession> VantrelAPIClient::endControllerSession(std::string token, std::string sessionId,
                                                                         std::optional<std::string> reason) {
  auto body = encodeBody(EndSessionPayload{std::move(reason)});
  if (!body.ok()) co_return Unexpected{body.error()};
  auto reply = co_await exchange<SessionResponse>("POST", sessionPath("/v1/controllers/sessions/", sessionId, "/end"),
                                                  std::move(token), {}, std::move(body).value());
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->session);
}

ControlPlaneResult<TransportConfigResponse> VantrelAPIClient::controllerSessionTransport(std::string token,
                                                                                         std::string sessionId) {
  co_return co_await exchange<TransportConfigResponse>(
      "GET", sessionPath("/v1/controllers/sessions/", sessionId, "/transport"), std::move(token), {}, std::nullopt);
}

ControlPlaneResult<RemoteCommand> VantrelAPIClient::enqueueCommand(std::string token, std::string sessionId,
                                                                   EnqueueCommandPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  auto reply =
      co_await exchange<CommandResponse>("POST", sessionPath("/v1/controllers/sessions/", sessionId, "/commands"),
                                         std::move(token), {}, std::move(body).value());
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->command);
}

ControlPlaneResult<RemoteCommand> VantrelAPIClient::controllerCommand(std::string token, std::string commandId) {
  auto reply = co_await exchange<CommandResponse>("GET", sessionPath("/v1/controllers/commands/", commandId),
                                                  std::move(token), {}, std::nullopt);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->command);
}

ControlPlaneResult<ScreenFrame> VantrelAPIClient::latestScreenFrame(std::string token, std::string sessionId) {
  auto reply = co_await exchange<ScreenFrameResponse>(
      "GET", sessionPath("/v1/controllers/sessions/", sessionId, "/screen/latest"), std::move(token), {}, std::nullopt);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->frame);
}

// ---- agent ----

ControlPlaneResult<SessionsResponse> VantrelAPIClient::pendingAgentSessions(std::string token) {
  co_return co_await exchange<SessionsResponse>("GET", "/v1/agent/sessions/pending", std::move(token), {},
                                                std::nullopt);
}

ControlPlaneResult<SessionsResponse> VantrelAPIClient::activeAgentSessions(std::string token) {
  co_return co_await exchange<SessionsResponse>("GET", "/v1/agent/sessions/active", std::move(token), {}, std::nullopt);
}

ControlPlaneResult<TransportConfigResponse> VantrelAPIClient::agentSessionTransport(std::string token,
                                                                                    std::string sessionId) {
  co_return co_await exchange<TransportConfigResponse>(
      "GET", sessionPath("/v1/agent/sessions/", sessionId, "/transport"), std::move(token), {}, std::nullopt);
}

ControlPlaneResult<SessionResponse> VantrelAPIClient::acceptAgentSession(std::string token, std::string sessionId,
                                                                         JSONObject metadata) {
  auto body = encodeBody(SessionMetadataPayload{std::move(metadata)});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchange<SessionResponse>("POST", sessionPath("/v1/agent/sessions/", sessionId, "/accept"),
                                               std::move(token), {}, std::move(body).value());
}

ControlPlaneResult<SessionResponse> VantrelAPIClient::endAgentSession(std::string token, std::string sessionId,
                                                                      std::optional<std::string> reason) {
  auto body = encodeBody(EndSessionPayload{std::move(reason)});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchange<SessionResponse>("POST", sessionPath("/v1/agent/sessions/", sessionId, "/end"),
                                               std::move(token), {}, std::move(body).value());
}

ControlPlaneResult<CommandsResponse> VantrelAPIClient::agentCommands(std::string token, std::int64_t limit) {
  std::vector<URLQueryItem> query;
  query.push_back(URLQueryItem{std::string("limit"), std::to_string(limit)});
  co_return co_await exchange<CommandsResponse>("GET", "/v1/agent/commands", std::move(token), std::move(query),
                                                std::nullopt);
}

ControlPlaneResult<CommandResponse> VantrelAPIClient::completeCommand(std::string token, std::string commandId,
                                                                      std::string status, JSONObject result) {
  auto body = encodeBody(CompleteCommandPayload{std::move(status), std::move(result)});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchange<CommandResponse>("POST", sessionPath("/v1/agent/commands/", commandId, "/complete"),
                                               std::move(token), {}, std::move(body).value());
}

ControlPlaneResult<ScreenFrameResponse> VantrelAPIClient::uploadScreenFrame(std::string token, std::string sessionId,
                                                                            ScreenFramePayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchange<ScreenFrameResponse>("POST",
                                                   sessionPath("/v1/agent/sessions/", sessionId, "/screen-frames"),
                                                   std::move(token), {}, std::move(body).value());
}

// ---- signals ----

asio::awaitable<Result<std::vector<VantrelSignal>, ControlPlaneError>> VantrelAPIClient::fetchSignalsPage(
    std::string path, std::string token, std::int64_t after) const {
  for (;;) {
    const std::int64_t limit = signalPageSize_->currentLimit();
    std::vector<URLQueryItem> query;
    query.push_back(URLQueryItem{std::string("after"), std::to_string(after)});
    query.push_back(URLQueryItem{std::string("limit"), std::to_string(limit)});
    auto request = makeRequest("GET", path, token, {}, query, std::nullopt, kAcceptJSON);
    if (!request.ok()) co_return Unexpected{request.error()};
    auto reply = co_await boundedData(std::move(request).value(), VantrelSignalTransportPolicy::maxPageResponseBytes);
    if (!reply.ok()) {
      const VantrelAPIError* apiError = reply.error().apiError();
      // An oversized page: ask again at once for half as many signals.
      if (apiError && apiError->kind() == VantrelAPIError::Kind::responseTooLarge &&
          signalPageSize_->halveAfterOversizedPage())
        continue;
      co_return Unexpected{reply.error()};
    }
    if (auto failure = checkResponse(*reply)) co_return Unexpected{ControlPlaneError(*failure)};
    auto decoded = co_await decodeReply<SignalsResponse>(std::move(reply->body));
    if (!decoded.ok()) co_return Unexpected{decoded.error()};
    signalPageSize_->resetIfAbove(static_cast<std::int64_t>(decoded->signals.size()));
    co_return std::move(decoded->signals);
  }
}

ControlPlaneResult<std::vector<VantrelSignal>> VantrelAPIClient::agentSignals(std::string token, std::string sessionId,
                                                                              std::int64_t after) {
  co_return co_await fetchSignalsPage(sessionPath("/v1/agent/sessions/", sessionId, "/signals"), std::move(token),
                                      after);
}

ControlPlaneResult<std::vector<VantrelSignal>> VantrelAPIClient::controllerSignals(std::string token,
                                                                                   std::string sessionId,
                                                                                   std::int64_t after) {
  co_return co_await fetchSignalsPage(sessionPath("/v1/controllers/sessions/", sessionId, "/signals"), std::move(token),
                                      after);
}

ControlPlaneResult<VantrelSignal> VantrelAPIClient::sendAgentSignal(std::string token, std::string sessionId,
                                                                    std::string type, JSONObject payload) {
  auto body = encodeBody(SignalPayload{std::move(type), std::move(payload)});
  if (!body.ok()) co_return Unexpected{body.error()};
  auto reply = co_await exchange<SignalResponse>("POST", sessionPath("/v1/agent/sessions/", sessionId, "/signals"),
                                                 std::move(token), {}, std::move(body).value());
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->signal);
}

ControlPlaneResult<VantrelSignal> VantrelAPIClient::sendControllerSignal(std::string token, std::string sessionId,
                                                                         std::string type, JSONObject payload) {
  auto body = encodeBody(SignalPayload{std::move(type), std::move(payload)});
  if (!body.ok()) co_return Unexpected{body.error()};
  auto reply =
      co_await exchange<SignalResponse>("POST", sessionPath("/v1/controllers/sessions/", sessionId, "/signals"),
                                        std::move(token), {}, std::move(body).value());
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->signal);
}

Result<HttpRequest, ControlPlaneError> VantrelAPIClient::agentSignalEventsRequest(const std::string& token,
                                                                                  std::string_view sessionId,
                                                                                  std::int64_t after) const {
  return makeRequest("GET", sessionPath("/v1/agent/sessions/", sessionId, "/signals/events"), token, {},
                     {URLQueryItem{"after", std::to_string(after)}}, std::nullopt, kAcceptEventStream);
}

Result<HttpRequest, ControlPlaneError> VantrelAPIClient::controllerSignalEventsRequest(const std::string& token,
                                                                                       std::string_view sessionId,
                                                                                       std::int64_t after) const {
  return makeRequest("GET", sessionPath("/v1/controllers/sessions/", sessionId, "/signals/events"), token, {},
                     {URLQueryItem{"after", std::to_string(after)}}, std::nullopt, kAcceptEventStream);
}

}  // namespace vantrel
