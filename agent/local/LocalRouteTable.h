#pragma once
// The /v1 route table of the local API and its dispatcher: routes are tried
// in table order, the first whose method and path match wins; no match is
// 404 "route_not_found" (a wrong method included); a protocol floor of 2 or
// more answers every "/v1/" request 426 "update_required" before anything
// else. Handlers plug in per route; authorization and body decoding belong
// to them. Include only from async code (asio coroutine types).

#include <array>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"

namespace vantrel {

// One per row of the table, in matching order.
enum class LocalRoute {
  webPair,
  localDevice,
  localDiagnostics,
  localUpdate,
  localUpdateInstall,
  accountDirectAccess,
  accountDirectReadiness,
  localAccount,
  controllerDevices,
  controllerDevice,
  directAccess,
  directAccessRotate,
  directAccessRevoke,
  securityEvents,
  securityBlocks,
  securityBlocksRemove,
  securityRetention,
  securityRetentionConditional,
  securityEmergencyStop,
  directReadiness,
  phoneViewerOpenMirroring,
  phoneHostSnapshot,
  phoneHostStart,
  phoneHostFrames,
  phoneHostFrameLatest,
  phoneHostStop,
  createSession,
  controllerSession,
  controllerEndSession,
  controllerSessionTransport,
  agentSessionTransport,
  agentEndSession,
  controllerSignals,
  agentSignals,
  controllerPostSignal,
  agentPostSignal,
  controllerLatestScreen,
  controllerPostCommand,
  controllerCommand,
};

// What the dispatcher checks before the handler runs.
enum class LocalRoutePeerRule {
  none,
  localDirectPeerOnly,  // requireLocalPeerForDeviceMetadata
  phoneHostModeOn,      // else 404 "phone_host_mode_disabled", before any authorization
};

// How the handler proves the caller (done by the handler).
enum class LocalRouteAuthorization { none, webPairing, controller, sameAccountProof, localAgentToken };

struct LocalRouteRow {
  LocalRoute route;
  std::string_view method;
  // An exact path ("/v1/local/device"), or components with "{id}" for one
  // variable component ("v1/controllers/sessions/{id}").
  std::string_view path;
  bool isPattern;
  LocalRoutePeerRule peerRule;
  LocalRouteAuthorization authorization;
};

std::span<const LocalRouteRow> localRouteTable();
const LocalRouteRow& localRouteRow(LocalRoute route);

struct LocalRouteMatch {
  LocalRoute route;
  std::vector<std::string> components;  // path split at "/", empty pieces dropped
  std::string id;                       // the "{id}" component, empty for exact routes
};

// The first row that matches, or none.
std::optional<LocalRouteMatch> matchLocalRoute(std::string_view method, std::string_view path);

// "Bearer " + token in the "authorization" header, compared in constant
// time; else unauthorized "invalid_local_agent_token".
void requireLocalAgentToken(const LocalHTTPRequest& request, std::string_view token);

using LocalRouteHandler =
    std::function<asio::awaitable<LocalRouteReply>(const LocalHTTPRequest& request, const LocalRouteMatch& match)>;

// The host's settings the dispatcher reads before it routes a request.
class LocalRoutePolicy {
 public:
  virtual ~LocalRoutePolicy() = default;
  // The persisted local authorization protocol floor.
  virtual int protocolFloor() = 0;
  virtual bool phoneHostModeEnabled() = 0;
};

class LocalRouteDispatcher {
 public:
  // A route without a handler answers like an unknown one.
  void setHandler(LocalRoute route, LocalRouteHandler handler);
  // Without a policy the floor is 1 and phone host mode is off.
  void setPolicy(std::shared_ptr<LocalRoutePolicy> policy) { policy_ = std::move(policy); }

  // The reply of the matched route; throws LocalHTTPError (or whatever the
  // handler throws).
  asio::awaitable<LocalRouteReply> routeRequest(const LocalHTTPRequest& request) const;

 private:
  std::shared_ptr<LocalRoutePolicy> policy_;
  std::array<LocalRouteHandler, static_cast<std::size_t>(LocalRoute::controllerCommand) + 1> handlers_;
};

}  // namespace vantrel
