// The controller model's security monitor against a scripted host: which
// route may reach it, the audit kept only for the host still selected, the
// retention change and its one retry after the host's policy moved, and the
// lockdown's effects on saved routes and the session.
#include "controller/model/SecurityPart.h"

#include <gtest/gtest.h>

#include "core/json/Json.h"
#include "tests/controller/FakeCommandChannel.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {
namespace {

constexpr const char* kRouteText = "Security Monitor is available from the Local or Private Mesh route for this Mac.";

Device auditedHost(const std::string& id, bool conditionalRetention = false) {
  Device device;
  device.id = id;
  device.name = "Studio";
  if (conditionalRetention) device.capabilities["conditionalSecurityRetention"] = JSONValue::boolean(true);
  return device;
}

SecurityAuditResponse audit(std::optional<SecurityRetentionPolicy> retention) {
  SecurityAuditResponse out;
  out.generatedAt = "2026-01-01T00:00:00.000Z";
  out.retention = retention;
  return out;
}

template <class T>
std::string encoded(const T& value) {
  return *json::encode(value);
}

// The route, the selection and the lockdown's partners, as the model's parts
// would give them.
class FakeSecuritySite : public SessionRoute, public SavedRouteForgetting, public SessionTeardown {
 public:
  explicit FakeSecuritySite(ObservationRegistrar& registrar) : registrar_(registrar) { setHostId("mac-1"); }

  std::shared_ptr<testing::ScriptedHttpTransport> transport = std::make_shared<testing::ScriptedHttpTransport>();
  ControlRouteKind kind = ControlRouteKind::localNetwork;
  ObservationRegistrar& registrar_;
  Observable<std::optional<Device>> device{registrar_, "selectedDevice", auditedHost("mac-1")};
  Observable<std::optional<LocalNetworkMac>> localHost{registrar_, "selectedLocalMac", {}};
  Observable<std::optional<DirectInternetMac>> savedRoute{registrar_, "selectedDirectMac", {}};
  std::vector<std::string> forgotten;
  int tornDown = 0;

  // The host chosen on the local network; absent: none.
  void setHostId(const std::optional<std::string>& id) {
    std::optional<LocalNetworkMac> mac;
    if (id) {
      mac.emplace();
      mac->device.id = *id;
    }
    localHost.set(mac);
  }
  SecuritySelection selection() { return {device, localHost, savedRoute}; }

  ModelResult<ControlRoute> controlRoute() override {
    return ControlRoute{VantrelAPIClient("http://127.0.0.1:9", transport), "route-token", kind, std::nullopt};
  }
  asio::awaitable<bool> runLocalNetworkFallback(ModelError, Device) override { co_return false; }
  void forgetSavedRoutesOf(const std::string& deviceId) override { forgotten.push_back(deviceId); }
  void tearDownActiveSession() override { ++tornDown; }
};

class SecurityPartTest : public ::testing::Test {
 protected:
  FakeCommandChannel status;  // only its registrar and last message
  FakeSecuritySite site{status.registrar};
  SecurityPart security{status.registrar, site, site.selection(), site, site, status.lastMessage};
};

TEST_F(SecurityPartTest, OnlyALocalOrSavedRouteToTheSelectedHostReachesTheMonitor) {
  struct Case {
    const char* name;
    ControlRouteKind kind;
    std::optional<std::string> hostId;
  };
  const Case cases[] = {
      {"hosted coordinator", ControlRouteKind::coordinator, "mac-1"},
      {"no host chosen by route", ControlRouteKind::localNetwork, std::nullopt},
      {"route to another host", ControlRouteKind::privateRoute, "mac-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.kind = c.kind;
    site.setHostId(c.hostId);
    runAsync(security.refreshSecurityMonitor());
    EXPECT_EQ(status.lastMessage(), kRouteText);
    EXPECT_TRUE(site.transport->requests.empty());
    EXPECT_FALSE(security.isSecurityMonitorRunning());
  }

  site.kind = ControlRouteKind::privateRoute;
  site.setHostId("mac-1");
  const auto answer = audit(SecurityRetentionPolicy{800, 90});
  site.transport->reply(200, encoded(answer));
  runAsync(security.refreshSecurityMonitor());
  EXPECT_EQ(status.lastMessage(), "Security monitor refreshed");
  EXPECT_EQ(security.securityAuditResponse(), answer);
  EXPECT_EQ(security.securityAuditDeviceID(), "mac-1");
  EXPECT_EQ(security.selectedDeviceSecurityAudit(), answer);
  site.device.set(auditedHost("mac-2"));
  EXPECT_FALSE(security.selectedDeviceSecurityAudit());

  // A failed block names the address; the audit stays as it was.
  site.device.set(auditedHost("mac-1"));
  site.transport->reply(500, R"({"error":"internal"})");
  runAsync(security.blockSecurityPeer("192.0.2.7", 3600));
  EXPECT_EQ(status.lastMessage()->rfind("Could not block 192.0.2.7: ", 0), 0u) << *status.lastMessage();
  EXPECT_EQ(security.securityAuditResponse(), answer);
}

TEST_F(SecurityPartTest, RetentionChangeRetriesOnceAfterTheHostsPolicyMoved) {
  const SecurityRetentionPolicy stale{800, 90}, moved{2000, 90}, updated{5000, 90};
  site.device.set(auditedHost("mac-1", true));
  security.systemScreenCaptureActive.set(std::nullopt);
  security.securityAuditDeviceID.set("mac-1");
  security.securityAuditResponse.set(audit(stale));
  site.transport->reply(409, R"({"error":"retention_policy_changed"})");
  site.transport->reply(200, encoded(audit(moved)));
  site.transport->reply(200, encoded(audit(updated)));
  runAsync(security.increaseSecurityRetention(RetentionControlAxis::maxEvents));
  ASSERT_EQ(site.transport->requests.size(), 3u);
  EXPECT_EQ(status.lastMessage(), "Security log retention updated");
  EXPECT_EQ(security.securityAuditResponse(), audit(updated));

  // Moved again on the retry: the change is left to a trusted device.
  security.securityAuditResponse.set(audit(stale));
  site.transport->reply(409, R"({"error":"retention_policy_changed"})");
  site.transport->reply(200, encoded(audit(moved)));
  site.transport->reply(409, R"({"error":"retention_policy_changed"})");
  runAsync(security.increaseSecurityRetention(RetentionControlAxis::maxEvents));
  EXPECT_EQ(site.transport->requests.size(), 6u);
  EXPECT_EQ(status.lastMessage(), "Use a trusted device to continue.");

  // A host without conditional changes is refused while the screen may be seen.
  site.device.set(auditedHost("mac-1", false));
  runAsync(security.increaseSecurityRetention(RetentionControlAxis::maxEvents));
  EXPECT_EQ(site.transport->requests.size(), 6u);
  EXPECT_EQ(status.lastMessage(), "Use a trusted device to continue.");

  // Unseen, the change goes as asked.
  security.systemScreenCaptureActive.set(false);
  site.transport->reply(200, encoded(audit(updated)));
  runAsync(security.updateSecurityRetention(5000, 90, std::nullopt));
  EXPECT_EQ(site.transport->requests.size(), 7u);
  EXPECT_EQ(status.lastMessage(), "Security log retention updated");
  EXPECT_FALSE(security.isSecurityMonitorRunning());
}

TEST_F(SecurityPartTest, LockdownForgetsTheHostsRoutesAndEndsTheSession) {
  SecurityEmergencyStopResponse stop;
  stop.executedAt = "2026-01-01T00:00:00.000Z";
  stop.endedSessionIds = {"s1", "s2"};
  stop.audit = audit(std::nullopt);
  site.transport->reply(500, R"({"error":"internal"})");
  runAsync(security.lockDownDirectAccess());
  EXPECT_EQ(status.lastMessage()->rfind("Could not lock down Direct access: ", 0), 0u);
  EXPECT_TRUE(site.forgotten.empty());
  EXPECT_EQ(site.tornDown, 0);

  site.transport->reply(200, encoded(stop));
  runAsync(security.lockDownDirectAccess());
  EXPECT_EQ(site.forgotten, std::vector<std::string>{"mac-1"});
  EXPECT_EQ(site.tornDown, 1);
  EXPECT_EQ(status.lastMessage(),
            "Direct access locked down. 2 active session(s) ended and the Mac token was revoked.");
  EXPECT_EQ(security.securityAuditResponse(), stop.audit);
  EXPECT_FALSE(security.isSecurityMonitorRunning());
}

TEST_F(SecurityPartTest, TheAuditAndItsPartsShowOnlyForTheHostTheyBelongTo) {
  SecurityAuditResponse full = audit(SecurityRetentionPolicy{800, 90});
  full.events.push_back(SecurityAuditEvent{"e-1", "2026-01-01T00:00:00.000Z", "192.0.2.7", "local", "GET",
                                           "/v1/local/device", "denied", std::nullopt});
  full.blocks.push_back(SecurityBlock{"192.0.2.7", "2026-01-01T00:00:00.000Z", std::nullopt, "manual"});
  full.logPath = "/var/log/vantrel/security.jsonl";
  struct Case {
    const char* name;
    std::optional<std::string> selected;  // absent: no host selected
    std::optional<std::string> auditFor;
    bool shown;
  };
  const Case cases[] = {
      {"the selected host's audit", "mac-1", "mac-1", true},
      {"another host's audit", "mac-2", "mac-1", false},
      {"no host selected, audit of none", std::nullopt, std::nullopt, true},
      {"no host selected, audit of a host", std::nullopt, "mac-1", false},
      {"host selected, audit of none", "mac-1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.device.set(c.selected ? std::optional<Device>(auditedHost(*c.selected)) : std::nullopt);
    security.securityAuditDeviceID.set(c.auditFor);
    security.securityAuditResponse.set(full);
    EXPECT_EQ(security.selectedDeviceSecurityAudit(), c.shown ? std::optional(full) : std::nullopt);
    EXPECT_EQ(security.selectedSecurityAuditEvents(), c.shown ? full.events : std::vector<SecurityAuditEvent>{});
    EXPECT_EQ(security.selectedSecurityBlocks(), c.shown ? full.blocks : std::vector<SecurityBlock>{});
    EXPECT_EQ(security.selectedSecurityAuditLogPath(), c.shown ? full.logPath : std::nullopt);
    EXPECT_EQ(security.selectedSecurityRetention(), c.shown ? full.retention : std::nullopt);
  }
  // No audit at all: empty parts, whatever is selected.
  site.device.set(auditedHost("mac-1"));
  security.securityAuditDeviceID.set("mac-1");
  security.securityAuditResponse.set(std::nullopt);
  EXPECT_TRUE(security.selectedSecurityAuditEvents().empty());
  EXPECT_FALSE(security.selectedSecurityRetention());
}

}  // namespace
}  // namespace vantrel::test
