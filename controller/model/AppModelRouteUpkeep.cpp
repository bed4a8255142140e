// The session a revoked route leaves and the travel readiness report. Every
// host request goes over the local network or a saved route, never through
// the hosted coordinator.
#include <utility>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "core/model/ISO8601.h"
#include "core/model/MeshAccessPlan.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

bool isSavedRouteSessionRoute(const RemoteSession& session) {
  const auto found = session.metadata.find("route");
  const std::string* text = found == session.metadata.end() ? nullptr : found->second.asString();
  if (!text) return false;
  static constexpr std::string_view kNames[] = {"direct-internet",     "directInternet", "integrated-wireguard",
                                                "integratedWireGuard", "private-mesh",   "privateMesh"};
  for (auto name : kNames) {
    if (*text == name) return true;
  }
  return false;
}

}  // namespace

void VantrelAppModel::dropSavedRouteSession(const std::string& deviceId) {
  if (const auto& session = activeSession.peek();
      session && session->deviceId == deviceId && isSavedRouteSessionRoute(*session)) {
    activeSession.set(std::nullopt);
    latestScreenFrame.set(std::nullopt);
    latestScreenFrameData.set(std::nullopt);
  }
}

// ---- travel readiness ----

TravelReadinessCheck VantrelAppModel::connectionPolicyReadinessCheck() const {
  switch (connectionPolicy.peek()) {
    case VantrelConnectionPolicy::localOnly:
      return {"Policy", TravelReadinessStatus::warning,
              "Travel access needs the same Wi-Fi or another private network.", "wifi"};
    case VantrelConnectionPolicy::directPreferred:
      return {"Policy", TravelReadinessStatus::warning, "Private Mesh routes are preferred and TURN relay is blocked.",
              "point.3.connected.trianglepath.dotted"};
    case VantrelConnectionPolicy::relayAllowed: break;
  }
  return {"Policy", TravelReadinessStatus::warning, "Legacy relay setting is ignored. TURN relay is blocked.",
          "network.slash"};
}

asio::awaitable<DirectInfrastructureReadinessResult> VantrelAppModel::directInfrastructureReadiness(
    std::optional<LocalNetworkMac> mac) {
  auto self = shared_from_this();
  if (!mac) {
    co_return DirectInfrastructureReadinessResult{
        {{"Direct Setup Scan", TravelReadinessStatus::untested,
          "Run this while on the same Wi-Fi as the computer to check Private Mesh, IPv6, STUN, and direct security "
          "guardrails.",
          "checklist"}},
        std::nullopt};
  }
  auto blocked = [](const ModelError& error) {
    return DirectInfrastructureReadinessResult{
        {{"Direct Setup Scan", TravelReadinessStatus::blocked, error.localizedDescription(), "checklist"}},
        std::nullopt};
  };
  if (auto allowed = requireLegacyLocalPathAllowed(*mac); !allowed) co_return blocked(allowed.error());
  auto readiness = co_await fetchLocalDirectReadiness(*mac);
  if (!readiness) co_return blocked(readiness.error());
  co_return DirectInfrastructureReadinessResult{makeDirectInfrastructureReadinessChecks(*readiness),
                                                std::move(*readiness)};
}

asio::awaitable<ModelResult<DeviceDetailResponse>> VantrelAppModel::inspectLocalMac(LocalNetworkMac mac) {
  auto self = shared_from_this();
  if (auto allowed = requireLegacyLocalPathAllowed(mac); !allowed) co_return Unexpected{allowed.error()};
  auto routed = controlRouteForLocalMac(mac);
  if (!routed) co_return Unexpected{routed.error()};
  Result<DeviceDetailResponse, ControlPlaneError> detail =
      Unexpected{ControlPlaneError(VantrelAPIError::invalidResponse())};
  if (*routed) {
    // A host that must be updated is reached through its saved route.
    auto& [route, saved] = **routed;
    if (const auto& selected = selectedLocalMac.peek(); selected && selected->device.id == mac.device.id) {
      activeRouteLabel.set(std::string(shortTitle(saved.routeKind)));
    }
    detail = co_await route.api.deviceDetail(route.controllerToken, mac.device.id);
  } else {
    auto identity = controllerDeviceIdentity();
    auto token = localDirectAccessToken(mac, std::nullopt);
    if (!token) co_return Unexpected{token.error()};
    VantrelAPIClient client = routeClient(mac.baseURL, identity ? std::optional(*identity) : std::nullopt);
    detail = co_await client.deviceDetail(std::move(*token), mac.device.id);
  }
  if (!detail) co_return Unexpected{ModelError(detail.error())};
  if (auto trusted = checkTrustedDeviceKey(detail->device); !trusted) co_return Unexpected{trusted.error()};
  co_return std::move(*detail);
}

asio::awaitable<void> VantrelAppModel::runTravelReadinessCheck(std::optional<Device> given) {
  auto self = shared_from_this();
  using S = TravelReadinessStatus;
  if (isTravelReadinessRunning.peek()) co_return;
  isTravelReadinessRunning.set(true);
  const std::optional<Device> device = given ? given : selectedDevice.peek();
  std::optional<LocalNetworkMac> local = routes_.localHostFor(device ? std::optional(device->id) : std::nullopt);
  VantrelMeshAccessInputs inputs;
  inputs.connectionPolicy = connectionPolicy.peek();
  inputs.localNetworkReachable = local.has_value();
  std::vector<TravelReadinessCheck> checks;
  if (!local) {
    checks.push_back(
        {"Local Network", S::untested, "No local Mac is reachable from this network right now.", "wifi.slash"});
  } else if (auto inspected = co_await inspectLocalMac(*local); inspected) {
    checks.push_back({"Local Network", S::ready, "Ready on this Wi-Fi without the coordinator.", "wifi"});
    inputs.localPairingReady = true;
  } else {
    checks.push_back({"Local Network", S::blocked, inspected.error().localizedDescription(), "wifi.exclamationmark"});
  }
  auto direct = co_await directInfrastructureReadiness(local);
  checks.insert(checks.end(), direct.checks.begin(), direct.checks.end());
  if (const auto& r = direct.readiness) {
    const auto& s = r->security;
    inputs.directSecurityReady = r->directAccessTokenAvailable && r->requiresHTTPS &&
                                 s.localPairingRestrictedToLocalPeers && s.localDeviceMetadataRestrictedToLocalPeers &&
                                 s.directAccessUsesSeparateSecret && s.requiresOwnerApprovedControllerKey &&
                                 s.plainHTTPRejectedByController && s.publicDirectAccessRequiresHTTPSProxy &&
                                 s.failedAuthRateLimited;
    inputs.globalIPv6Available = !r->globalIPv6Addresses.empty();
    inputs.stunConfigured = !r->stunURLs.empty();
  }

  const auto mesh = device ? savedRoute(device->id, DirectAccessRouteKind::privateMesh) : std::nullopt;
  if (!mesh) {
    checks.push_back({"Private Mesh Route", S::untested, "No Private Mesh HTTPS profile is saved for this Mac yet.",
                      "point.3.connected.trianglepath.dotted"});
  } else {
    inputs.privateMeshProfileSaved = true;
    auto probed = co_await routes_.probeSavedRoute(*mesh);
    if (probed) {
      if (!(probed->detail.device == probed->route.device)) {
        storeSavedRoute(probed->route.withDevice(probed->detail.device, routes_.routeTimestamp()));
      }
      checks.push_back({"Private Mesh Route", S::ready,
                        "Private HTTPS mesh route is reachable without public router ports.",
                        "point.3.connected.trianglepath.dotted"});
      inputs.privateMeshHTTPSReachable = true;
      if (!direct.readiness) inputs.directSecurityReady = true;
    } else {
      checks.push_back({"Private Mesh Route", S::blocked, probed.error().localizedDescription(),
                        "point.3.filled.connected.trianglepath.dotted"});
    }
  }

  auto token = tokenStore_->read(VantrelTokenKey::controllerToken);
  if (!token) {
    checks.push_back({"Coordinator", S::blocked, ModelError(token.error()).localizedDescription(), "network.slash"});
  } else if (!*token || !device) {
    if (connectionPolicy.peek() == VantrelConnectionPolicy::directPreferred) {
      checks.push_back({"Coordinator", S::blocked, "Coordinator route is not offered for control.", "network.slash"});
    }
  } else if (auto detail = co_await api_.deviceDetail(**token, device->id); !detail) {
    checks.push_back({"Coordinator", S::blocked, ModelError(detail.error()).localizedDescription(), "network.slash"});
  } else if (detail->device.status == "online") {
    checks.push_back({"Coordinator", S::ready, "Paired Mac is online through the coordinator.", "network"});
    inputs.coordinatorReachable = true;
  } else {
    checks.push_back({"Coordinator", S::blocked, "Paired Mac reports " + detail->device.status + ".", "network"});
  }

  checks.push_back(connectionPolicyReadinessCheck());
  if (device) {
    const bool trusted = device->publicKey && !std::string(trimmedWhitespaceAndNewlines(*device->publicKey)).empty();
    checks.push_back(
        trusted
            ? TravelReadinessCheck{"Device Trust", S::ready,
                                   "Commands and fallback frames are encrypted to this computer's key.", "lock.shield"}
            : TravelReadinessCheck{"Device Trust", S::blocked, "The selected computer is missing a trusted public key.",
                                   "lock.slash"});
    inputs.deviceTrusted = trusted;
  }
  checks.insert(checks.begin(), makeAccessPlanReadinessCheck(VantrelMeshAccessPlan::make(inputs)));
  TravelReadinessReport report;
  report.title = travelReadinessTitle(checks);
  report.summary = travelReadinessSummary(checks);
  report.checkedAt = VantrelISO8601::format(deps_.clock->wallNow());
  report.checks = std::move(checks);
  travelReadinessReport.set(std::move(report));
  isTravelReadinessRunning.set(false);
}

}  // namespace vantrel
