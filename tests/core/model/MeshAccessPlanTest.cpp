#include <gtest/gtest.h>

#include <string>

#include "core/model/MeshAccessPlan.h"

namespace vantrel {
namespace {

using MeshStatus = VantrelMeshAccessStatus;
using Route = VantrelMeshAccessRoute;
using Policy = VantrelConnectionPolicy;
using Inputs = VantrelMeshAccessInputs;

// The texts the controller shows, one per rule.
const char* const kMeshSummary = "Private Mesh is reachable without public router ports or hosted relay.";
const char* const kTunnelSummary =
    "Private Mesh can use Vantrel's built-in WireGuard underlay without the external WireGuard app or hosted relay.";
const char* const kMeshNext =
    "Keep the Mac and iPhone signed in to the same private mesh; no public port forward is required for this route.";
const char* const kMeshRelayedNext =
    "The control route is private, but current media is relayed. Start a fresh session and verify the live media "
    "route from the target network.";
const char* const kTunnelNext =
    "Keep the Vantrel VPN profile installed and start it before using this private route away from home.";
const char* const kTunnelRelayedNext =
    "The control tunnel is ready, but current media is relayed. Restart the session and verify the live media route.";

const VantrelMeshAccessPlan kTrustBlocked{
    MeshStatus::blocked, Route::unavailable, "Trust Blocked",
    "This computer has no device key on record, so remote access should stay blocked.",
    "Pair the computer again from a trusted local network before enabling any remote route."};
const VantrelMeshAccessPlan kNoWorkingRoute{
    MeshStatus::blocked, Route::unavailable, "No Working Route",
    "No local, private mesh, or allowed fallback route is currently ready for this computer.",
    "Start on the same Wi-Fi as the Mac, complete local pairing, then save and test Private Mesh."};
const VantrelMeshAccessPlan kLocalOnly{
    MeshStatus::warning, Route::localNetwork, "Local Only Ready",
    "This iPhone can control the Mac on the current Wi-Fi, but that does not by itself work from a shop, cellular, "
    "or another house.",
    "Set up Private Mesh for no-public-port access away from this Wi-Fi."};
const VantrelMeshAccessPlan kCoordinatorOnly{
    MeshStatus::warning, Route::coordinatorDirect, "Coordinator Signaling Only",
    "Coordinator signaling is available and TURN relay is blocked by policy.",
    "This may work when ICE connects directly, but Private Mesh is the more predictable no-public-port path."};

VantrelMeshAccessPlan tunnelNeedsStart(Route route) {
  return {MeshStatus::warning, route, "Built-In Secure Tunnel Needs Start",
          "The built-in VPN profile is installed and trusted, but the private tunnel is not currently reachable.",
          "Start the built-in secure tunnel, then retest the HTTPS Vantrel URL inside that tunnel."};
}

// Building blocks for the rows.
Inputs trusted() {
  Inputs in;
  in.deviceTrusted = true;
  in.connectionPolicy = Policy::localOnly;
  return in;
}
Inputs localReady(Inputs in) {
  in.localNetworkReachable = true;
  in.localPairingReady = true;
  return in;
}
Inputs meshReady(Inputs in) {
  in.privateMeshProfileSaved = true;
  in.privateMeshHTTPSReachable = true;
  in.directSecurityReady = true;
  return in;
}
Inputs tunnelInstalled(Inputs in) {
  in.integratedWireGuardProfileSaved = true;
  in.integratedWireGuardTunnelInstalled = true;
  in.directSecurityReady = true;
  return in;
}
Inputs tunnelReady(Inputs in) {
  in = tunnelInstalled(in);
  in.integratedWireGuardTunnelActive = true;
  in.integratedWireGuardHTTPSReachable = true;
  return in;
}
Inputs relayed(Inputs in, std::optional<bool> value = true) {
  in.liveMediaUsesRelay = value;
  return in;
}
Inputs insecure(Inputs in) {
  in.directSecurityReady = false;
  return in;
}
Inputs coordinator(Inputs in, Policy policy = Policy::directPreferred) {
  in.coordinatorReachable = true;
  in.connectionPolicy = policy;
  return in;
}

struct PlanRow {
  const char* name;
  Inputs inputs;
  VantrelMeshAccessPlan expected;
};

std::vector<PlanRow> planRows() {
  Inputs nothing;
  nothing.connectionPolicy = Policy::localOnly;
  Inputs everythingButTrust = coordinator(relayed(tunnelReady(meshReady(localReady(trusted())))));
  everythingButTrust.deviceTrusted = false;
  Inputs onlyReachable = trusted();
  onlyReachable.localNetworkReachable = true;

  return {
      {"all false", nothing, kTrustBlocked},
      {"untrusted beats every ready route", everythingButTrust, kTrustBlocked},
      {"trusted alone", trusted(), kNoWorkingRoute},
      {"mesh, local-ready",
       meshReady(localReady(trusted())),
       {MeshStatus::ready, Route::localNetwork, "Local Now, Mesh Away", kMeshSummary, kMeshNext}},
      {"mesh, local-ready, relayed",
       relayed(meshReady(localReady(trusted()))),
       {MeshStatus::warning, Route::localNetwork, "Local Now, Mesh Away", kMeshSummary, kMeshRelayedNext}},
      {"mesh, local-ready, relay false",
       relayed(meshReady(localReady(trusted())), false),
       {MeshStatus::ready, Route::localNetwork, "Local Now, Mesh Away", kMeshSummary, kMeshNext}},
      {"mesh away",
       meshReady(trusted()),
       {MeshStatus::ready, Route::privateMesh, "Private Mesh Ready", kMeshSummary, kMeshNext}},
      {"mesh without security, local-ready", insecure(meshReady(localReady(trusted()))), kLocalOnly},
      {"mesh without security, coordinator", coordinator(insecure(meshReady(trusted()))), kCoordinatorOnly},
      {"mesh and tunnel: mesh wins",
       tunnelReady(meshReady(trusted())),
       {MeshStatus::ready, Route::privateMesh, "Private Mesh Ready", kMeshSummary, kMeshNext}},
      {"tunnel, local-ready",
       tunnelReady(localReady(trusted())),
       {MeshStatus::ready, Route::localNetwork, "Local Now, Secure Away", kTunnelSummary, kTunnelNext}},
      {"tunnel away, relayed",
       relayed(tunnelReady(trusted())),
       {MeshStatus::warning, Route::privateMesh, "Built-In Secure Tunnel Ready", kTunnelSummary, kTunnelRelayedNext}},
      {"tunnel active but not answering",
       [] {
         Inputs in = tunnelInstalled(trusted());
         in.integratedWireGuardTunnelActive = true;
         return in;
       }(),
       tunnelNeedsStart(Route::privateMesh)},
      {"tunnel installed, local-ready, relayed: relay ignored", relayed(tunnelInstalled(localReady(trusted()))),
       tunnelNeedsStart(Route::localNetwork)},
      {"tunnel installed without security, local-ready", insecure(tunnelInstalled(localReady(trusted()))), kLocalOnly},
      {"local-ready, relayed: relay ignored", relayed(localReady(trusted())), kLocalOnly},
      {"coordinator, direct preferred", coordinator(trusted()), kCoordinatorOnly},
      {"coordinator, legacy relay policy", coordinator(trusted(), Policy::relayAllowed), kNoWorkingRoute},
      {"coordinator, local only", coordinator(trusted(), Policy::localOnly), kNoWorkingRoute},
      {"direct preferred without coordinator",
       [] {
         Inputs in = trusted();
         in.connectionPolicy = Policy::directPreferred;
         return in;
       }(),
       kNoWorkingRoute},
      {"reachable but not paired", onlyReachable, kNoWorkingRoute},
      {"reachable but not paired, coordinator", coordinator(onlyReachable), kCoordinatorOnly},
  };
}

TEST(MeshAccessPlanTest, DecisionRows) {
  for (const auto& row : planRows()) {
    EXPECT_EQ(VantrelMeshAccessPlan::make(row.inputs), row.expected) << row.name;
  }
}

TEST(MeshAccessPlanTest, CarriedFactsNeverChangeThePlan) {
  for (const auto& row : planRows()) {
    for (int bits = 1; bits < 16; ++bits) {
      Inputs in = row.inputs;
      in.directProfileSaved = bits & 1;
      in.directHTTPSReachable = bits & 2;
      in.globalIPv6Available = bits & 4;
      in.stunConfigured = bits & 8;
      EXPECT_NE(in, row.inputs);
      EXPECT_EQ(VantrelMeshAccessPlan::make(in), row.expected) << row.name << " with carried facts " << bits;
    }
  }
}

TEST(MeshAccessPlanTest, NoInputsRecommendTheRelayAndBlockedMeansUnavailable) {
  const Policy policies[] = {Policy::localOnly, Policy::directPreferred, Policy::relayAllowed};
  const std::optional<bool> relays[] = {std::nullopt, false, true};
  for (int bits = 0; bits < (1 << 12); ++bits) {
    for (Policy policy : policies) {
      for (auto relay : relays) {
        auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
        Inputs in{bit(0), bit(1), false,  false,  bit(2), false,  false,  bit(3), policy,
                  bit(4), relay,  bit(5), bit(6), bit(7), bit(8), bit(9), bit(10)};
        if (!bit(11)) in.deviceTrusted = true;  // most of the space is trusted
        auto plan = VantrelMeshAccessPlan::make(in);
        ASSERT_NE(plan.recommendedRoute, Route::coordinatorRelay);
        ASSERT_EQ(plan.status == MeshStatus::blocked, plan.recommendedRoute == Route::unavailable);
      }
    }
  }
}

TEST(MeshAccessPlanTest, RouteAndStatusNames) {
  struct RouteRow {
    Route route;
    const char* raw;
    const char* title;
    const char* image;
  };
  const RouteRow routes[] = {
      {Route::localNetwork, "localNetwork", "Local Network", "wifi"},
      {Route::privateMesh, "privateMesh", "Private Mesh", "point.3.connected.trianglepath.dotted"},
      {Route::coordinatorDirect, "coordinatorDirect", "Coordinator Direct", "point.3.connected.trianglepath.dotted"},
      {Route::coordinatorRelay, "coordinatorRelay", "Coordinator Relay", "network"},
      {Route::unavailable, "unavailable", "Unavailable", "network.slash"},
  };
  for (const auto& row : routes) {
    EXPECT_EQ(rawValue(row.route), row.raw);
    EXPECT_EQ(title(row.route), row.title);
    EXPECT_EQ(systemImage(row.route), row.image);
  }
  EXPECT_EQ(rawValue(MeshStatus::ready), "ready");
  EXPECT_EQ(rawValue(MeshStatus::warning), "warning");
  EXPECT_EQ(rawValue(MeshStatus::blocked), "blocked");
}

}  // namespace
}  // namespace vantrel
