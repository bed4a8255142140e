#include "agent/local/LocalHTTPFrontDoor.h"

#include <exception>

#include "agent/local/WebConsolePage.h"

namespace vantrel {

namespace {

LocalHTTPResponse encodedReply(const LocalRouteReply& reply) {
  auto body = reply.payload.encode();
  if (!body) return internalFailureResponse(body.error().what());
  return LocalHTTPResponse::json(reply.statusCode, std::move(body.value()));
}

// Owns the request for the whole of its handling.
asio::awaitable<LocalHTTPResponse> handleOwned(const LocalHTTPFrontDoor* door, LocalHTTPRequest request) {
  co_return co_await door->handleRequest(request);
}

}  // namespace

const std::map<std::string, std::string>& consoleSecurityHeaders() {
  static const std::map<std::string, std::string> headers{
      {"Cache-Control", "no-store"},
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' blob: data:; style-src 'unsafe-inline' 'self'; script-src "
       "'unsafe-inline' 'self'; connect-src 'self'; base-uri 'none'; frame-ancestors 'none'"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
  };
  return headers;
}

void rejectBlockedPeer(const LocalHTTPRequest& request, const TrustedProxyAddresses& trusted,
                       const LocalBlockedPeerChecks& checks) {
  if (!checks.activeBlock) return;
  const std::string* forwardedFor = request.header("x-forwarded-for");
  std::string client = effectiveClientHost(
      request.remotePeer, forwardedFor ? std::optional<std::string_view>(*forwardedFor) : std::nullopt, trusted);
  auto block = checks.activeBlock(client);
  if (!block) return;
  std::optional<std::int64_t> attempt = checks.countBlockedAttempt ? checks.countBlockedAttempt(client) : std::nullopt;
  if (attempt && checks.recordBlocked) {
    std::optional<std::int64_t> shown = *attempt >= 2 ? attempt : std::nullopt;
    checks.recordBlocked(request, client,
                         securityAudit::reasonDetail(securityAudit::blockAddedDetail(block->expiresAt), shown));
  }
  throw LocalHTTPError::forbidden(std::string(localHTTPCode::kRemotePeerBlocked));
}

asio::awaitable<LocalHTTPResponse> LocalHTTPFrontDoor::handleRequest(const LocalHTTPRequest& request) const {
  try {
    co_return co_await answer(request);
  } catch (const LocalHTTPError& error) {
    co_return errorResponse(error);
  } catch (const std::exception& error) {
    co_return internalFailureResponse(error.what());
  } catch (...) {
    co_return internalFailureResponse("unknown error");
  }
}

std::function<asio::awaitable<LocalHTTPResponse>(LocalHTTPRequest)> LocalHTTPFrontDoor::asHandler() const {
  return [this](LocalHTTPRequest request) { return handleOwned(this, std::move(request)); };
}

asio::awaitable<LocalHTTPResponse> LocalHTTPFrontDoor::answer(const LocalHTTPRequest& request) const {
  rejectBlockedPeer(request, options_.trustedProxies, options_.blockedPeers);
  if (request.method == "GET" && (request.path == "/" || request.path == "/index.html")) {
    co_return LocalHTTPResponse::make(200, options_.consolePage, "text/html; charset=utf-8", consoleSecurityHeaders());
  }
  if (request.method == "GET" && request.path == "/favicon.svg") {
    co_return LocalHTTPResponse::make(200, std::string(webConsoleIcon()), "image/svg+xml",
                                      {{"Cache-Control", "public, max-age=86400"}});
  }
  if (request.method == "OPTIONS") co_return LocalHTTPResponse::json(204, std::string());
  LocalRouteReply reply = co_await dispatcher_.routeRequest(request);
  co_return encodedReply(reply);
}

}  // namespace vantrel
