// Ending every session and the emergency stop, with recording ending hooks,
// a real ledger in a faulty memory store and the audit store on a temporary
// file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "agent/local/EmergencyStop.h"
#include "agent/local/OwnerApprovalActions.h"
#include "agent/local/SecurityAuditStore.h"
#include "core/concurrency/ManualClock.h"
#include "core/util/ISO8601.h"
#include "tests/agent/local/FakeEmergencyStopServices.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FaultyTokenStore.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::runAsync;
using Ids = std::vector<std::string>;

const std::string kSecret(43, 'Z');

class RecordingEndingHooks final : public LocalSessionEndingHooks {
 public:
  Ids stopped;
  std::vector<std::pair<std::string, std::string>> releases;  // id, reason

  asio::awaitable<void> stopPublishers(std::string sessionId) override {
    stopped.push_back(std::move(sessionId));
    co_return;
  }
  InputHoldRelease releaseHeldInput(const std::string& sessionId, const std::string& reason) override {
    releases.emplace_back(sessionId, reason);
    return {};
  }
  std::string currentOwnerId() override { return "owner-1"; }
  std::optional<std::string> hostPublicKey() override { return std::string("host-key"); }
  void scheduleFirstSessionReport(std::string, bool, bool, std::optional<std::string>, std::string) override {}
  void refreshRuntimeStatus() override {}
};

// Returns the ids it was given, as a host with those sessions would.
asio::awaitable<std::optional<Ids>> terminateV2(std::optional<Ids> ids) { co_return ids; }

class EmergencyStopTest : public ::testing::Test {
 protected:
  EmergencyStopTest() {
    SecurityAuditStore::Options options;
    options.storagePath = root_ / "security-audit.json";
    options.clock = &clock;
    audit = SecurityAuditStore::open(std::move(options));
    approvals = std::make_shared<OwnerApprovalActions>(store, *audit, nullptr, nullptr, clock);
    store.put(VantrelTokenKey::directAccessSecret, kSecret);
    services_ = std::make_unique<testing::FakeEmergencyStopServices>(
        store, *audit, clock,
        [this](std::string reason) {
          if (services_->passReasons.size() == 2)
            for (const auto& id : arriveBeforeSecondPass) startSession(id);
          return endAllSessions(ending(), std::move(reason));
        },
        [this] { return approvals->revokeAllControllerApprovals(); });
  }
  ~EmergencyStopTest() override {
    // A failed wipe leaves the process-wide lockdown set; clear it for the
    // tests that follow.
    store.failWrites(VantrelTokenKey::controllerApprovals, false);
    (void)approvals->ledger().revokeAll();
    audit->waitForPendingWrites();
  }

  void startSession(const std::string& id) {
    const std::string now = VantrelISO8601::format(clock.wallNow());
    ASSERT_TRUE(table.registerSession(
        RemoteSession{id, "owner-1", "local-controller-x", "local-mac-y", "active", "hybrid", {}, now, now, {}}));
  }

  AllSessionsEnding ending() {
    AllSessionsEnding context{&table, &endingHooks, &clock, {}};
    if (v2Sessions) {
      context.terminateLocalAuthorizationV2 = [ids = *v2Sessions](std::string) {
        return terminateV2(std::optional<Ids>(ids));
      };
    }
    return context;
  }

  SecurityEmergencyStopResponse stop(bool revokeDirectAccess, bool endActiveSessions,
                                     std::optional<std::string> reason = std::nullopt) {
    EmergencyStopRequest request{revokeDirectAccess, endActiveSessions, std::move(reason), "192.168.1.40:5123",
                                 "local-network"};
    return runAsync(emergencyStop(*services_, std::move(request)));
  }

  // A key approved under some bucket, so a wipe has something to remove.
  void approveAKey() {
    VantrelControllerApproval::Bucket bucket;
    bucket.approved.push_back({"key", "aa", "2026-01-01T00:00:00.000Z", "10.0.0.2", "2026-01-01T00:00:00.000Z", {}});
    ASSERT_TRUE(approvals->ledger().saveLedger({{"localPairingCode-abc", bucket}}).ok());
  }

  ManualClock clock;
  testing::FaultyTokenStore store;
  std::unique_ptr<SecurityAuditStore> audit;
  std::shared_ptr<OwnerApprovalActions> approvals;
  LocalSessionTable table;
  RecordingEndingHooks endingHooks;
  std::optional<Ids> v2Sessions;
  Ids arriveBeforeSecondPass;
  std::unique_ptr<testing::FakeEmergencyStopServices> services_;

 private:
  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
};

TEST_F(EmergencyStopTest, EndAllSessionsEndsLocalOnesInIdOrderThenTheOthers) {
  for (const char* id : {"local_session_C", "local_session_A", "local_session_B"}) startSession(id);
  v2Sessions = Ids{"v2-1", "v2-2"};

  auto ended = runAsync(endAllSessions(ending(), "host_app_quit"));
  EXPECT_EQ(ended, (Ids{"local_session_A", "local_session_B", "local_session_C", "v2-1", "v2-2"}));
  EXPECT_EQ(endingHooks.stopped, (Ids{"local_session_A", "local_session_B", "local_session_C"}));
  EXPECT_EQ(table.activeCount(), 0u);
  EXPECT_EQ(table.lookup("local_session_B")->status, "ended");
  for (const auto& [id, reason] : endingHooks.releases) EXPECT_EQ(reason, "host_app_quit") << id;
  // Each local session once through its ending, each other session once here.
  EXPECT_EQ(endingHooks.releases.size(), 5u);
  EXPECT_EQ(endingHooks.releases.back(), (std::pair<std::string, std::string>{"v2-2", "host_app_quit"}));
}

TEST_F(EmergencyStopTest, EndAllSessionsWithoutALocalAuthorizationHostGivesTheLocalIds) {
  startSession("local_session_A");
  EXPECT_EQ(runAsync(endAllSessions(ending(), "native_account_logout")), Ids{"local_session_A"});
  v2Sessions = Ids{};
  EXPECT_TRUE(runAsync(endAllSessions(ending(), "native_account_logout")).empty());
}

TEST_F(EmergencyStopTest, WithBothFlagsOffOnlyTheStopIsAudited) {
  startSession("local_session_A");
  approveAKey();
  auto response = stop(false, false);

  EXPECT_TRUE(response.endedSessionIds.empty());
  EXPECT_TRUE(services_->passReasons.empty());
  EXPECT_TRUE(services_->leasesTaken.empty());
  EXPECT_TRUE(table.isLive("local_session_A"));
  EXPECT_TRUE(response.directAccessTokenAvailable);
  EXPECT_EQ(approvals->ledger().approvedControllers("localPairingCode-abc").size(), 1u);
  EXPECT_EQ(response.executedAt, VantrelISO8601::format(clock.wallNow()));
  ASSERT_EQ(response.audit.events.size(), 1u);
  const auto& event = response.audit.events.front();
  EXPECT_EQ(event.outcome, "emergency_stop");
  EXPECT_EQ(event.detail, "Ended active sessions and revoked Direct access");
  EXPECT_EQ(event.path, "/v1/controllers/security/emergency-stop");
  EXPECT_EQ(event.method, "POST");
  EXPECT_EQ(event.remoteAddress, "192.168.1.40");
  EXPECT_EQ(event.route, "local-network");
}

TEST_F(EmergencyStopTest, RevokingDirectAccessEndsSessionsInTwoPassesAndEmptiesTheLedger) {
  startSession("local_session_B");
  startSession("local_session_A");
  arriveBeforeSecondPass = {"local_session_0"};
  v2Sessions = Ids{"v2-1"};  // returned by both passes
  approveAKey();

  auto response = stop(true, false);

  EXPECT_EQ(services_->passReasons, (Ids{"security_emergency_stop", "security_emergency_stop"}));
  EXPECT_EQ(response.endedSessionIds, (Ids{"local_session_0", "local_session_A", "local_session_B", "v2-1"}));
  EXPECT_EQ(table.activeCount(), 0u);
  EXPECT_EQ(table.lookup("local_session_0")->status, "ended");
  EXPECT_FALSE(response.directAccessTokenAvailable);
  EXPECT_EQ(store.peek(VantrelTokenKey::directAccessSecret), std::nullopt);
  auto ledger = approvals->ledger().loadLedger();
  ASSERT_TRUE(ledger.ok());
  EXPECT_TRUE(ledger->empty());
  EXPECT_FALSE(VantrelControllerApproval::unreadableLatchIsSet());
  EXPECT_EQ(services_->admissionClosedDuringPasses, (std::vector<bool>{true, true}));
  EXPECT_EQ(services_->leasesTaken, Ids{"lease-0"});
  EXPECT_EQ(services_->leasesReleased, Ids{"lease-0"});
  EXPECT_EQ(response.audit.events.front().outcome, "emergency_stop");
  EXPECT_EQ(response.audit.events.front().detail, "Ended active sessions and revoked Direct access");
}

TEST_F(EmergencyStopTest, AGivenReasonEndsTheSessionsAndIsTheAuditDetail) {
  startSession("local_session_A");
  auto response = stop(false, true, "Emergency stop from Mac status window");

  EXPECT_EQ(services_->passReasons, Ids{"Emergency stop from Mac status window"});
  EXPECT_EQ(response.endedSessionIds, Ids{"local_session_A"});
  EXPECT_EQ(table.lookup("local_session_A")->status, "ended");
  ASSERT_FALSE(endingHooks.releases.empty());
  EXPECT_EQ(endingHooks.releases[0].second, "Emergency stop from Mac status window");
  // Direct access is kept when only sessions end.
  EXPECT_TRUE(response.directAccessTokenAvailable);
  EXPECT_EQ(response.audit.events.front().detail, "Emergency stop from Mac status window");
  EXPECT_EQ(services_->leasesReleased, services_->leasesTaken);
  ASSERT_EQ(services_->leasesTaken.size(), 1u);
}

TEST_F(EmergencyStopTest, ASecretThatCannotBeDeletedIsReportedAsStillAvailable) {
  store.failRemovals(VantrelTokenKey::directAccessSecret);
  auto response = stop(true, true);
  EXPECT_TRUE(response.directAccessTokenAvailable);
  EXPECT_EQ(response.audit.events.front().outcome, "emergency_stop");
}

TEST_F(EmergencyStopTest, ALedgerThatCannotBeEmptiedFailsClosed) {
  approveAKey();
  startSession("local_session_A");
  store.failWrites(VantrelTokenKey::controllerApprovals);

  auto response = stop(true, true, "Emergency lockdown from Mac menu");

  ASSERT_EQ(response.audit.events.size(), 1u);
  const auto& event = response.audit.events.front();
  EXPECT_EQ(event.outcome, "emergency_stop_controller_revocation_failed_closed");
  EXPECT_EQ(event.detail, "Controller approval persistence failed; admission remains locked.");
  EXPECT_EQ(response.endedSessionIds, Ids{"local_session_A"});
  // The lease is kept: admission stays closed.
  EXPECT_EQ(services_->leasesTaken.size(), 1u);
  EXPECT_TRUE(services_->leasesReleased.empty());
  // A controller that comes later is refused by the ledger as well.
  auto admission = approvals->ledger().admit("localPairingCode-abc", "key", "10.0.0.2");
  ASSERT_TRUE(admission.ok());
  EXPECT_EQ(admission->decision.kind(), VantrelControllerApprovalDecision::Kind::ledgerUnreadable);
}

}  // namespace
}  // namespace vantrel
