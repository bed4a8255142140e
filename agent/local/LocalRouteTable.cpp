#include "agent/local/LocalRouteTable.h"

#include "agent/local/LocalPeerPolicy.h"
#include "core/identity/Digest.h"
#include "core/util/Bytes.h"

namespace vantrel {

namespace {

using R = LocalRoute;
using Peer = LocalRoutePeerRule;
using Auth = LocalRouteAuthorization;

constexpr LocalRouteRow kTable[] = {
    {R::webPair, "POST", "/v1/web/pair", false, Peer::none, Auth::webPairing},
    {R::localDevice, "GET", "/v1/local/device", false, Peer::localDirectPeerOnly, Auth::none},
    {R::localDiagnostics, "GET", "/v1/local/diagnostics", false, Peer::localDirectPeerOnly, Auth::none},
    {R::localUpdate, "GET", "/v1/local/update", false, Peer::none, Auth::controller},
    {R::localUpdateInstall, "POST", "/v1/local/update/install", false, Peer::none, Auth::controller},
    {R::accountDirectAccess, "POST", "/v1/local/account-direct-access", false, Peer::none, Auth::sameAccountProof},
    {R::accountDirectReadiness, "POST", "/v1/local/account-direct-readiness", false, Peer::none,
     Auth::sameAccountProof},
    {R::localAccount, "GET", "/v1/local/account", false, Peer::localDirectPeerOnly, Auth::none},
    {R::controllerDevices, "GET", "/v1/controllers/devices", false, Peer::none, Auth::controller},
    {R::controllerDevice, "GET", "v1/controllers/devices/{id}", true, Peer::none, Auth::controller},
    {R::directAccess, "GET", "/v1/local/direct-access", false, Peer::none, Auth::controller},
    {R::directAccessRotate, "POST", "/v1/local/direct-access/rotate", false, Peer::none, Auth::controller},
    {R::directAccessRevoke, "POST", "/v1/local/direct-access/revoke", false, Peer::none, Auth::controller},
    {R::securityEvents, "GET", "/v1/controllers/security/events", false, Peer::none, Auth::controller},
    {R::securityBlocks, "POST", "/v1/controllers/security/blocks", false, Peer::none, Auth::controller},
    {R::securityBlocksRemove, "POST", "/v1/controllers/security/blocks/remove", false, Peer::none, Auth::controller},
    {R::securityRetention, "POST", "/v1/controllers/security/retention", false, Peer::none, Auth::controller},
    {R::securityRetentionConditional, "POST", "/v1/controllers/security/retention/conditional", false, Peer::none,
     Auth::controller},
    {R::securityEmergencyStop, "POST", "/v1/controllers/security/emergency-stop", false, Peer::none, Auth::controller},
    {R::directReadiness, "GET", "/v1/local/direct-readiness", false, Peer::none, Auth::controller},
    {R::phoneViewerOpenMirroring, "POST", "/v1/local/phone-viewer/open-mirroring", false, Peer::phoneHostModeOn,
     Auth::controller},
    {R::phoneHostSnapshot, "GET", "/v1/controllers/phone-host/snapshot", false, Peer::phoneHostModeOn,
     Auth::controller},
    {R::phoneHostStart, "POST", "/v1/controllers/phone-host/start", false, Peer::phoneHostModeOn, Auth::controller},
    {R::phoneHostFrames, "POST", "/v1/controllers/phone-host/frames", false, Peer::phoneHostModeOn, Auth::controller},
    {R::phoneHostFrameLatest, "GET", "/v1/controllers/phone-host/frame/latest", false, Peer::phoneHostModeOn,
     Auth::controller},
    {R::phoneHostStop, "POST", "/v1/controllers/phone-host/stop", false, Peer::phoneHostModeOn, Auth::controller},
    {R::createSession, "POST", "/v1/controllers/sessions", false, Peer::none, Auth::controller},
    {R::controllerSession, "GET", "v1/controllers/sessions/{id}", true, Peer::none, Auth::controller},
    {R::controllerEndSession, "POST", "v1/controllers/sessions/{id}/end", true, Peer::none, Auth::controller},
    {R::controllerSessionTransport, "GET", "v1/controllers/sessions/{id}/transport", true, Peer::none,
     Auth::controller},
    {R::agentSessionTransport, "GET", "v1/agent/sessions/{id}/transport", true, Peer::none, Auth::localAgentToken},
    {R::agentEndSession, "POST", "v1/agent/sessions/{id}/end", true, Peer::none, Auth::localAgentToken},
    {R::controllerSignals, "GET", "v1/controllers/sessions/{id}/signals", true, Peer::none, Auth::controller},
    {R::agentSignals, "GET", "v1/agent/sessions/{id}/signals", true, Peer::none, Auth::localAgentToken},
    {R::controllerPostSignal, "POST", "v1/controllers/sessions/{id}/signals", true, Peer::none, Auth::controller},
    {R::agentPostSignal, "POST", "v1/agent/sessions/{id}/signals", true, Peer::none, Auth::localAgentToken},
    {R::controllerLatestScreen, "GET", "v1/controllers/sessions/{id}/screen/latest", true, Peer::none,
     Auth::controller},
    {R::controllerPostCommand, "POST", "v1/controllers/sessions/{id}/commands", true, Peer::none, Auth::controller},
    {R::controllerCommand, "GET", "v1/controllers/commands/{id}", true, Peer::none, Auth::controller},
};

static_assert(std::size(kTable) == static_cast<std::size_t>(LocalRoute::controllerCommand) + 1);

std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) components.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

// Matches a pattern against path components; the "{id}" component, or none.
// The pattern is walked in place: every request tries most rows.
std::optional<std::string> matchPattern(std::string_view pattern, const std::vector<std::string>& components) {
  std::string id;
  std::size_t index = 0;
  while (!pattern.empty()) {
    const std::size_t slash = pattern.find('/');
    const std::string_view piece = pattern.substr(0, slash);
    pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
    if (piece.empty()) continue;
    if (index == components.size()) return std::nullopt;
    const std::string& component = components[index++];
    if (piece == "{id}") {
      id = component;
    } else if (piece != component) {
      return std::nullopt;
    }
  }
  if (index != components.size()) return std::nullopt;
  return id;
}

}  // namespace

std::span<const LocalRouteRow> localRouteTable() { return kTable; }

const LocalRouteRow& localRouteRow(LocalRoute route) { return kTable[static_cast<std::size_t>(route)]; }

std::optional<LocalRouteMatch> matchLocalRoute(std::string_view method, std::string_view path) {
  auto components = pathComponents(path);
  for (const auto& row : kTable) {
    if (row.method != method) continue;
    if (!row.isPattern) {
      if (row.path == path) return LocalRouteMatch{row.route, std::move(components), {}};
      continue;
    }
    if (auto id = matchPattern(row.path, components)) {
      return LocalRouteMatch{row.route, std::move(components), std::move(*id)};
    }
  }
  return std::nullopt;
}

void requireLocalAgentToken(const LocalHTTPRequest& request, std::string_view token) {
  const std::string* authorization = request.header("authorization");
  std::string expected = "Bearer " + std::string(token);
  if (token.empty() || !authorization ||
      !constantTimeEquals(bytesFromString(*authorization), bytesFromString(expected))) {
    throw LocalHTTPError::unauthorized(std::string(localHTTPCode::kInvalidLocalAgentToken));
  }
}

void LocalRouteDispatcher::setHandler(LocalRoute route, LocalRouteHandler handler) {
  handlers_[static_cast<std::size_t>(route)] = std::move(handler);
}

asio::awaitable<LocalRouteReply> LocalRouteDispatcher::routeRequest(const LocalHTTPRequest& request) const {
  if (policy_ && policy_->protocolFloor() >= 2 && request.path.starts_with("/v1/")) {
    throw LocalHTTPError::upgradeRequired(std::string(localHTTPCode::kUpdateRequired));
  }
  auto match = matchLocalRoute(request.method, request.path);
  if (!match) throw LocalHTTPError::notFound(std::string(localHTTPCode::kRouteNotFound));

  switch (localRouteRow(match->route).peerRule) {
    case LocalRoutePeerRule::none: break;
    case LocalRoutePeerRule::localDirectPeerOnly: requireLocalPeerForDeviceMetadata(request); break;
    case LocalRoutePeerRule::phoneHostModeOn:
      if (!policy_ || !policy_->phoneHostModeEnabled()) {
        throw LocalHTTPError::notFound(std::string(localHTTPCode::kPhoneHostModeDisabled));
      }
      break;
  }
  const LocalRouteHandler& handler = handlers_[static_cast<std::size_t>(match->route)];
  if (!handler) throw LocalHTTPError::notFound(std::string(localHTTPCode::kRouteNotFound));
  co_return co_await handler(request, *match);
}

}  // namespace vantrel
