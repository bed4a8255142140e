#pragma once
// The top of request handling: blocked peers are refused before anything
// else (OPTIONS included), then the console page, its icon and CORS
// preflight are answered, and everything else goes to the route
// dispatcher. Route results and thrown errors become exactly one reply.
// Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host/PeerAddress.h"
#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalRouteTable.h"
#include "agent/local/WebConsolePage.h"
#include "core/model/SecurityAudit.h"

namespace vantrel {

// What the blocked-peer check asks of the audit store and the failure
// budgets; all called on the main actor.
struct LocalBlockedPeerChecks {
  // The active block of that client address (expired blocks dropped first).
  std::function<std::optional<SecurityBlock>(std::string_view client)> activeBlock;
  // Counts one blocked attempt of the client; the attempt number when this
  // one is to be audited.
  std::function<std::optional<std::int64_t>(std::string_view client)> countBlockedAttempt;
  // Records the "blocked" audit event for the request with that detail.
  std::function<void(const LocalHTTPRequest& request, std::string_view client, const std::string& detail)>
      recordBlocked;
};

// Returns, or throws forbidden "remote_peer_blocked" when the effective
// client is blocked; audits the attempts the budgets select, with detail
// "Blocked forever" / "Blocked until <expiry>" and " (attempt N)" from the
// second on.
void rejectBlockedPeer(const LocalHTTPRequest& request, const TrustedProxyAddresses& trusted,
                       const LocalBlockedPeerChecks& checks);

// Extra headers of the console page reply.
const std::map<std::string, std::string>& consoleSecurityHeaders();

class LocalHTTPFrontDoor {
 public:
  struct Options {
    TrustedProxyAddresses trustedProxies;
    LocalBlockedPeerChecks blockedPeers;
    // The embedded console page, UTF-8.
    std::string consolePage = std::string(webConsolePage());
  };

  // The dispatcher must outlive the front door.
  LocalHTTPFrontDoor(const LocalRouteDispatcher& dispatcher, Options options)
      : dispatcher_(dispatcher), options_(std::move(options)) {}

  // Exactly one reply; never throws.
  asio::awaitable<LocalHTTPResponse> handleRequest(const LocalHTTPRequest& request) const;

  // The front door as the listener's handler; the front door must outlive
  // the listener.
  std::function<asio::awaitable<LocalHTTPResponse>(LocalHTTPRequest)> asHandler() const;

 private:
  asio::awaitable<LocalHTTPResponse> answer(const LocalHTTPRequest& request) const;

  const LocalRouteDispatcher& dispatcher_;
  Options options_;
};

}  // namespace vantrel
