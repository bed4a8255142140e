#include "core/model/MeshAccessPlan.h"

namespace vantrel {

std::string_view rawValue(VantrelMeshAccessStatus status) {
  switch (status) {
    case VantrelMeshAccessStatus::ready: return "ready";
    case VantrelMeshAccessStatus::warning: return "warning";
    case VantrelMeshAccessStatus::blocked: break;
  }
  return "blocked";
}

namespace {

struct RouteRow {
  std::string_view raw;
  std::string_view title;
  std::string_view systemImage;
};

constexpr RouteRow kRoutes[] = {
    {"localNetwork", "Local Network", "wifi"},
    {"privateMesh", "Private Mesh", "point.3.connected.trianglepath.dotted"},
    {"coordinatorDirect", "Coordinator Direct", "point.3.connected.trianglepath.dotted"},
    {"coordinatorRelay", "Coordinator Relay", "network"},
    {"unavailable", "Unavailable", "network.slash"},
};

const RouteRow& rowOf(VantrelMeshAccessRoute route) { return kRoutes[static_cast<int>(route)]; }

VantrelMeshAccessPlan plan(VantrelMeshAccessStatus status, VantrelMeshAccessRoute route, std::string_view title,
                           std::string_view summary, std::string_view nextAction) {
  return VantrelMeshAccessPlan{status, route, std::string(title), std::string(summary), std::string(nextAction)};
}

}  // namespace

std::string_view rawValue(VantrelMeshAccessRoute route) { return rowOf(route).raw; }
std::string_view title(VantrelMeshAccessRoute route) { return rowOf(route).title; }
std::string_view systemImage(VantrelMeshAccessRoute route) { return rowOf(route).systemImage; }

VantrelMeshAccessPlan VantrelMeshAccessPlan::make(const VantrelMeshAccessInputs& in) {
  using Status = VantrelMeshAccessStatus;
  using Route = VantrelMeshAccessRoute;

  const bool localReady = in.localNetworkReachable && in.localPairingReady;
  const bool mediaRelayed = in.liveMediaUsesRelay.value_or(false);
  const Status readyUnlessRelayed = mediaRelayed ? Status::warning : Status::ready;
  const Route localOrMesh = localReady ? Route::localNetwork : Route::privateMesh;

  if (!in.deviceTrusted) {
    return plan(Status::blocked, Route::unavailable, "Trust Blocked",
                "This computer has no device key on record, so remote access should stay blocked.",
                "Pair the computer again from a trusted local network before enabling any remote route.");
  }
  if (in.privateMeshProfileSaved && in.privateMeshHTTPSReachable && in.directSecurityReady) {
    return plan(readyUnlessRelayed, localOrMesh, localReady ? "Local Now, Mesh Away" : "Private Mesh Ready",
                "Private Mesh is reachable without public router ports or hosted relay.",
                mediaRelayed ? "The control route is private, but current media is relayed. Start a fresh session and "
                               "verify the live media route from the target network."
                             : "Keep the Mac and iPhone signed in to the same private mesh; no public port forward is "
                               "required for this route.");
  }
  const bool tunnelInstalled =
      in.integratedWireGuardProfileSaved && in.integratedWireGuardTunnelInstalled && in.directSecurityReady;
  if (tunnelInstalled && in.integratedWireGuardTunnelActive && in.integratedWireGuardHTTPSReachable) {
    return plan(readyUnlessRelayed, localOrMesh, localReady ? "Local Now, Secure Away" : "Built-In Secure Tunnel Ready",
                "Private Mesh can use Vantrel's built-in WireGuard underlay without the external WireGuard app or "
                "hosted relay.",
                mediaRelayed ? "The control tunnel is ready, but current media is relayed. Restart the session and "
                               "verify the live media route."
                             : "Keep the Vantrel VPN profile installed and start it before using this private route "
                               "away from home.");
  }
  if (tunnelInstalled) {
    return plan(Status::warning, localOrMesh, "Built-In Secure Tunnel Needs Start",
                "The built-in VPN profile is installed and trusted, but the private tunnel is not currently reachable.",
                "Start the built-in secure tunnel, then retest the HTTPS Vantrel URL inside that tunnel.");
  }
  if (localReady) {
    return plan(Status::warning, Route::localNetwork, "Local Only Ready",
                "This iPhone can control the Mac on the current Wi-Fi, but that does not by itself work from a shop, "
                "cellular, or another house.",
                "Set up Private Mesh for no-public-port access away from this Wi-Fi.");
  }
  if (in.coordinatorReachable && in.connectionPolicy == VantrelConnectionPolicy::directPreferred) {
    return plan(Status::warning, Route::coordinatorDirect, "Coordinator Signaling Only",
                "Coordinator signaling is available and TURN relay is blocked by policy.",
                "This may work when ICE connects directly, but Private Mesh is the more predictable no-public-port "
                "path.");
  }
  return plan(Status::blocked, Route::unavailable, "No Working Route",
              "No local, private mesh, or allowed fallback route is currently ready for this computer.",
              "Start on the same Wi-Fi as the Mac, complete local pairing, then save and test Private Mesh.");
}

}  // namespace vantrel
