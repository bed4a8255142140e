#pragma once
// Which peers may use which local route or credential, and how a request's
// route is named in audit events, built on the address functions of
// PeerAddress.h.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host/PeerAddress.h"
#include "agent/local/LocalHTTPRequest.h"
#include "core/model/DirectAccess.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Environment.h"

namespace vantrel {

namespace localPeerCode {
inline constexpr std::string_view kLocalPairingCodePrefix = "local_pairing_code";
inline constexpr std::string_view kNotAllowedThroughProxySuffix = "_not_allowed_through_proxy";
inline constexpr std::string_view kNotAllowedFromPublicPeerSuffix = "_not_allowed_from_public_peer";
}  // namespace localPeerCode

// The trusted proxies of VANTREL_TRUSTED_PROXY_ADDRESSES, read once when
// the control plane is made.
TrustedProxyAddresses trustedProxyAddressesFromEnvironment(const EnvironmentLookup& environment);

// The peer inputs of one request: direct peer, "x-forwarded-for",
// "x-forwarded-proto" and the plane's trusted proxies.
struct LocalPeerView {
  std::string_view peer;
  std::optional<std::string_view> forwardedFor;
  std::optional<std::string_view> forwardedProto;
  const TrustedProxyAddresses& trusted;

  LocalPeerView(const LocalHTTPRequest& request, const TrustedProxyAddresses& trusted);

  std::string effectiveClient() const { return effectiveClientHost(peer, forwardedFor, trusted); }
  bool forwardedByTrustedProxy() const { return isForwardedByTrustedProxy(peer, forwardedFor, trusted); }
  bool localOrMeshOrigin() const { return isLocalOrMeshOrigin(peer, forwardedFor, forwardedProto, trusted); }
  bool localOrTrustedHTTPSProxyOrigin() const {
    return isLocalOrTrustedHTTPSProxyOrigin(peer, forwardedFor, forwardedProto, trusted);
  }
};

// Device metadata only for a direct peer of local scope: any
// "x-forwarded-for" header (even empty) or a non-local peer (mesh included)
// throws unauthorized "local_device_metadata_not_allowed_from_public_peer".
// No budget, no audit.
void requireLocalPeerForDeviceMetadata(const LocalHTTPRequest& request);

// The refusal code for a credential that works only for direct peers of
// local scope: prefix + "_not_allowed_through_proxy" when the request
// carries "x-forwarded-for" (any value), prefix + "_not_allowed_from_public_peer"
// when the peer is not local; absent when the peer may go on.
std::optional<std::string> localNetworkPeerRefusal(const LocalHTTPRequest& request, std::string_view prefix);

// Charges and audits a refusal: client address, refusal code. Supplied by
// the plane (failure budgets and audit store).
using LocalPeerRefusalRecorder = std::function<void(std::string_view clientAddress, std::string_view code)>;

// localNetworkPeerRefusal, and when it refuses: record(clientAddress, code),
// then throw unauthorized with the code.
void requireLocalNetworkPeer(const LocalHTTPRequest& request, std::string_view clientAddress, std::string_view prefix,
                             const LocalPeerRefusalRecorder& record);

// "private-mesh" when the effective client or the direct peer is of mesh
// scope; else "direct-internet" when forwarded by a trusted proxy; else
// "local-network".
std::string_view auditRouteName(const LocalHTTPRequest& request, const TrustedProxyAddresses& trusted);

// Controller paths whose successful authorization is audited: under
// "/v1/controllers/" but not the session polling paths.
bool isAuditedControllerPath(std::string_view path);

// The session travels over a direct route: metadata "route" is the string
// "direct-internet" or "private-mesh".
bool isRemoteRouteSession(const JSONObject& metadata);

// The security flags of the direct readiness report, from running the peer
// rules on fixed sample peers. `directAccessUsesSeparateSecret` is the
// plane's own answer (no valid secret stored, or one that differs from the
// pairing code).
DirectReadinessSecurity directReadinessSecuritySelfCheck(bool directAccessUsesSeparateSecret);

}  // namespace vantrel
