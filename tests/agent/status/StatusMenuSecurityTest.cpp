// The security section: the monitor line and its notifications, the
// "Controllers" submenu, blocks, the route access log and the log items.
#include <fstream>

#include "tests/agent/status/StatusMenuControllerFixture.h"

namespace vantrel::test {
namespace {

using I = StatusMenuItem;
using namespace std::chrono_literals;

class StatusMenuSecurityTest : public StatusMenuControllerFixture {};

TEST_F(StatusMenuSecurityTest, TheSecurityLineNotifiesEachNotableEventOnce) {
  start();
  EXPECT_EQ(item(I::securitySummary).title, "Security Monitor: 0 blocked, no events");
  audit_->record("203.0.113.9", "local-network", "GET", "/v1/controllers/devices", "auth_failed", std::nullopt);
  settle();
  EXPECT_EQ(item(I::securitySummary).title, "Security Monitor: 0 blocked, latest 203.0.113.9 auth_failed");
  EXPECT_TRUE(desktop_.notifications.empty());
  EXPECT_FALSE(controller_->lastNotifiedSecurityEventId());

  auto event = audit_->record("198.51.100.7", "direct-internet", "GET", "/v1/x", "public_access_denied", std::nullopt);
  settle();
  ASSERT_EQ(desktop_.notifications.size(), 1u);
  EXPECT_EQ(desktop_.notifications[0].title, "Vantrel Security");
  EXPECT_EQ(desktop_.notifications[0].body, "public access denied on retired Direct Internet from 198.51.100.7");
  EXPECT_EQ(desktop_.notifications[0].identifier, event.id);
  controller_->applySecuritySnapshot(audit_->response(100));
  EXPECT_EQ(desktop_.notifications.size(), 1u);
  EXPECT_TRUE(item(I::blockLastPeerOneHour).enabled);
  controller_->perform(I::blockLastPeerOneHour);
  settle();
  EXPECT_TRUE(item(I::securitySummary).title.starts_with("Security Monitor: 1 blocked, latest 198.51.100.7"));
}

TEST_F(StatusMenuSecurityTest, TheControllersSubmenuApprovesRefusesAndRevokesByIndex) {
  plane_.pending = {{"cred-1", "local pairing code", "AA:BB", "2026-01-01T00:00:00.000Z", "192.168.1.20"}};
  plane_.approved = {{"cred-1", "local pairing code", "CC:DD", std::string("Phone"), "2026-01-01T00:00:00.000Z"}};
  start();
  EXPECT_EQ(item(I::controllers).title, "Controllers (1 waiting)");
  const auto& entries = controller_->menu().controllers;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].title,
            "Approve AA:BB (local pairing code, first seen 2026-01-01T00:00:00.000Z from 192.168.1.20)");
  EXPECT_EQ(entries[3].title, "Revoke CC:DD (Phone, local pairing code)");
  controller_->performControllersEntry(0);
  controller_->performControllersEntry(1);
  controller_->performControllersEntry(3);
  controller_->performControllersEntry(2);  // a separator
  EXPECT_EQ(plane_.calls.back(), "revoke:cred-1:CC:DD");
  EXPECT_EQ(plane_.count("approve:cred-1:AA:BB"), 1u);
  EXPECT_EQ(plane_.count("refuse:cred-1:AA:BB"), 1u);

  // While a session is active the plane refuses and the menu explains it.
  plane_.approvalFailure = ControllerApprovalActionError::sessionActive;
  controller_->performControllersEntry(0);
  ASSERT_EQ(desktop_.alerts.size(), 1u);
  EXPECT_EQ(desktop_.alerts[0].alert.message,
            "A controller is using this Mac right now. Vantrel cannot tell a click sent by that controller apart from "
            "one you make, so approving or revoking a controller is unavailable until the session ends.");
  // Another failure only rebuilds the submenu from the plane.
  plane_.approvalFailure = ControllerApprovalActionError::notFound;
  plane_.pending.clear();
  controller_->performControllersEntry(0);
  EXPECT_EQ(item(I::controllers).title, "Controllers (1 approved)");
  // The plane's callback rebuilds it too, hiding details during a session.
  plane_.sessionsActive = true;
  plane_.onApprovalsChange();
  settle();
  EXPECT_EQ(controller_->menu().controllers.front().title, "End the active session to approve or revoke a controller");
}

TEST_F(StatusMenuSecurityTest, SeveralWaitingControllersAreRefusedAtOnce) {
  plane_.pending = {{"cred-1", "local pairing code", "AA:BB", "2026-01-01T00:00:00.000Z", "192.168.1.20"},
                    {"cred-1", "local pairing code", "EE:FF", "2026-01-01T00:00:01.000Z", "192.168.1.21"}};
  start();
  const auto& entries = controller_->menu().controllers;
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[4].title, "Refuse All 2 Waiting Controllers");
  EXPECT_TRUE(entries[4].enabled);
  controller_->performControllersEntry(4);
  EXPECT_EQ(plane_.calls.back(), "refuseAll::");

  // Hidden like the others while a session is active.
  plane_.sessionsActive = true;
  plane_.onApprovalsChange();
  settle();
  EXPECT_FALSE(controller_->menu().controllers[6].enabled);
  EXPECT_EQ(controller_->menu().controllers[6].title, "Refuse All 2 Waiting Controllers");
}

TEST_F(StatusMenuSecurityTest, TheRouteAccessLogBecomesAuditEvents) {
  const auto log = dir_.path() / "home-direct-access.json";
  std::ofstream(log) << R"({"request":{"uri":"/v1/old"},"status":200})"
                     << "\n";
  start();
  std::ofstream(log, std::ios::app)
      << R"({"request":{"client_ip":"203.0.113.5","uri":"/v1/local/device"},"status":200})"
      << "\n"
      << R"({"request":{"remote_ip":"203.0.113.6","uri":"/"},"status":404})"
      << "\n";
  advance(5s);
  auto events = audit_->response(100).events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].outcome, "public_access_denied");
  EXPECT_EQ(events[0].remoteAddress, "203.0.113.6");
  EXPECT_EQ(events[1].outcome, "public_access_seen");
  EXPECT_EQ(events[1].detail, std::optional<std::string>("Caddy status 200"));
  ASSERT_EQ(desktop_.notifications.size(), 1u);
  EXPECT_EQ(desktop_.notifications[0].body, "public access denied on retired Direct Internet from 203.0.113.6");
}

TEST_F(StatusMenuSecurityTest, OpenLogsRevealTheFileOrOpenTheNewFolder) {
  start();
  controller_->perform(I::openCaddyAccessLog);
  ASSERT_EQ(desktop_.openedFolders.size(), 1u);
  EXPECT_EQ(desktop_.openedFolders[0], dir_.path().string());
  audit_->record("a", "local-network", "GET", "/", "x", std::nullopt);
  audit_->waitForPendingWrites();
  controller_->perform(I::openSecurityLog);
  ASSERT_EQ(desktop_.revealed.size(), 1u);
  EXPECT_EQ(desktop_.revealed[0], audit_->storagePath().string());
}

}  // namespace
}  // namespace vantrel::test
