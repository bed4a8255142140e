#include "agent/local/LocalPeerPolicy.h"

#include "agent/local/LocalHTTPResponse.h"
#include "core/model/SecurityAudit.h"

namespace vantrel {

TrustedProxyAddresses trustedProxyAddressesFromEnvironment(const EnvironmentLookup& environment) {
  auto value = environment ? environment("VANTREL_TRUSTED_PROXY_ADDRESSES") : std::nullopt;
  if (!value) return {};
  return parseTrustedProxyAddresses(std::string_view(*value));
}

LocalPeerView::LocalPeerView(const LocalHTTPRequest& request, const TrustedProxyAddresses& trustedProxies)
    : peer(request.remotePeer),
      forwardedFor(request.headerView("x-forwarded-for")),
      forwardedProto(request.headerView("x-forwarded-proto")),
      trusted(trustedProxies) {}

void requireLocalPeerForDeviceMetadata(const LocalHTTPRequest& request) {
  if (request.hasHeader("x-forwarded-for") || hostNetworkScope(request.remotePeer) != PeerNetworkScope::local) {
    throw LocalHTTPError::unauthorized(std::string(localHTTPCode::kLocalDeviceMetadataNotAllowedFromPublicPeer));
  }
}

std::optional<std::string> localNetworkPeerRefusal(const LocalHTTPRequest& request, std::string_view prefix) {
  if (request.hasHeader("x-forwarded-for")) {
    return std::string(prefix) + std::string(localPeerCode::kNotAllowedThroughProxySuffix);
  }
  if (hostNetworkScope(request.remotePeer) != PeerNetworkScope::local) {
    return std::string(prefix) + std::string(localPeerCode::kNotAllowedFromPublicPeerSuffix);
  }
  return std::nullopt;
}

void requireLocalNetworkPeer(const LocalHTTPRequest& request, std::string_view clientAddress, std::string_view prefix,
                             const LocalPeerRefusalRecorder& record) {
  auto code = localNetworkPeerRefusal(request, prefix);
  if (!code) return;
  if (record) record(clientAddress, *code);
  throw LocalHTTPError::unauthorized(std::move(*code));
}

std::string_view auditRouteName(const LocalHTTPRequest& request, const TrustedProxyAddresses& trusted) {
  LocalPeerView view(request, trusted);
  if (hostNetworkScope(view.effectiveClient()) == PeerNetworkScope::mesh ||
      hostNetworkScope(view.peer) == PeerNetworkScope::mesh) {
    return securityAudit::route::kPrivateMesh;
  }
  if (view.forwardedByTrustedProxy()) return securityAudit::route::kDirectInternet;
  return securityAudit::route::kLocalNetwork;
}

bool isAuditedControllerPath(std::string_view path) {
  if (!path.starts_with("/v1/controllers/")) return false;
  for (std::string_view polling : {"/signals", "/screen/latest", "/commands"}) {
    if (path.find(polling) != std::string_view::npos) return false;
  }
  return true;
}

bool isRemoteRouteSession(const JSONObject& metadata) {
  auto found = metadata.find("route");
  if (found == metadata.end()) return false;
  const std::string* route = found->second.asString();
  return route && (*route == securityAudit::route::kDirectInternet || *route == securityAudit::route::kPrivateMesh);
}

DirectReadinessSecurity directReadinessSecuritySelfCheck(bool directAccessUsesSeparateSecret) {
  const TrustedProxyAddresses sampleProxy = parseTrustedProxyAddresses("192.0.2.10");
  const TrustedProxyAddresses none;
  bool localOnly = hostNetworkScope("203.0.113.9:44321") != PeerNetworkScope::local &&
                   hostNetworkScope("100.64.0.1") != PeerNetworkScope::local &&
                   hostNetworkScope("192.168.1.5:57852") == PeerNetworkScope::local;
  bool plainHTTPRejected = !isLocalOrTrustedHTTPSProxyOrigin("192.0.2.10:8443", "203.0.113.9", "http", sampleProxy) &&
                           !isLocalOrMeshOrigin("192.0.2.10:8443", "100.64.0.1", "http", sampleProxy);
  bool publicNeedsHTTPSProxy = !isLocalOrTrustedHTTPSProxyOrigin("203.0.113.9:44321", "203.0.113.9", "https", none) &&
                               isLocalOrTrustedHTTPSProxyOrigin("192.0.2.10:8443", "203.0.113.9", "https", sampleProxy);
  bool rateLimited = normalizedPeerHost("203.0.113.9:1111") == normalizedPeerHost("203.0.113.9:2222") &&
                     effectiveClientHost("203.0.113.9:44321", "10.0.0.1", none) == "203.0.113.9";

  DirectReadinessSecurity security;
  security.localPairingRestrictedToLocalPeers = localOnly;
  security.localDeviceMetadataRestrictedToLocalPeers = localOnly;
  security.directAccessUsesSeparateSecret = directAccessUsesSeparateSecret;
  security.requiresPinnedDeviceKey = false;
  security.controllerKeyTrustedOnFirstUse = false;
  security.requiresOwnerApprovedControllerKey = true;
  security.plainHTTPRejectedByController = plainHTTPRejected;
  security.publicDirectAccessRequiresHTTPSProxy = publicNeedsHTTPSProxy;
  security.failedAuthRateLimited = rateLimited;
  return security;
}

}  // namespace vantrel
