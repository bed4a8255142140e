// What the status window says about this machine: a route card, the
// heartbeat row and the readiness panel follow what the machine has, not
// what a fully set-up one would.
#include <gtest/gtest.h>

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/status/StatusWindowModel.h"

namespace vantrel {
namespace {

StatusWindowInputs listeningInputs() {
  StatusWindowInputs in;
  in.permissions.screenCaptureGranted = true;
  in.permissions.accessibilityGranted = true;
  in.permissions.localNetworkConfigured = true;
  in.localStatus.isRunning = true;
  in.localStatus.port = 57852;
  in.localStatus.pairingCode = "48217730";
  in.agentStatus.connection = AgentConnectionState::online("Desk");
  in.now = std::chrono::system_clock::now();
  return in;
}

StatusWindowModel rendered(const StatusWindowInputs& in) {
  StatusWindowModel model = initialStatusWindowModel(in.localFirstMode, "Version 1.2.3");
  renderStatusWindowAgent(model, in);
  renderStatusWindowLocal(model, in);
  renderStatusWindowSecurity(model, in);
  renderStatusWindowReadiness(model, in);
  return model;
}

TEST(StatusWindowModelTest, PrivateMeshIsReadyOnlyWithTheToolInstalled) {
  const struct {
    bool installed;
    const char* badge;
    const char* valueStart;
  } cases[] = {
      {true, "Ready", "Use Tailscale Serve"},
      {false, "Not Installed", "Tailscale is not installed on this computer."},
  };
  for (const auto& c : cases) {
    StatusWindowInputs in = listeningInputs();
    in.privateMeshToolInstalled = c.installed;
    const StatusWindowModel model = rendered(in);
    EXPECT_EQ(model.label("meshRouteBadge").text, c.badge);
    EXPECT_TRUE(model.label("meshRouteValue").text.starts_with(c.valueStart)) << model.label("meshRouteValue").text;
    // The local route does not depend on the mesh tool.
    EXPECT_EQ(model.label("localRouteBadge").text, "Ready");
  }
}

TEST(StatusWindowModelTest, NoHeartbeatIsAwaitedWithTheCloudAgentOff) {
  const struct {
    bool localFirst;
    const char* heartbeat;
  } cases[] = {
      {false, "Waiting for first heartbeat."},
      {true, "Off: the cloud agent is not running; Local Network needs no heartbeat."},
  };
  for (const auto& c : cases) {
    StatusWindowInputs in = listeningInputs();
    in.localFirstMode = c.localFirst;
    EXPECT_EQ(rendered(in).label("heartbeatValue").text, c.heartbeat) << c.localFirst;
  }
}

TEST(StatusWindowModelTest, TheOwnersOwnLockdownLeavesTheHostReady) {
  SecurityAuditEvent stop;
  stop.id = "e1";
  stop.remoteAddress = "mac-menu";
  stop.route = "mac-agent";
  stop.outcome = "emergency_stop";
  stop.detail = "Emergency lockdown from Mac menu";
  StatusWindowInputs in = listeningInputs();
  in.securitySnapshot = SecurityAuditResponse{};
  in.securitySnapshot->events = {stop};
  EXPECT_EQ(rendered(in).label("readinessTitleLabel").text, "Ready for local control");

  // A peer's failed attempt beside it is one to review.
  SecurityAuditEvent failed = stop;
  failed.id = "e2";
  failed.remoteAddress = "192.0.2.7";
  failed.route = "local-network";
  failed.outcome = "auth_failed";
  failed.detail.reset();
  in.securitySnapshot->events.push_back(failed);
  EXPECT_EQ(rendered(in).label("readinessTitleLabel").text, "Security attention");
}

}  // namespace
}  // namespace vantrel
