// The owner's approve, refuse and revoke actions against a real ledger in a
// memory store, with the audit store on a temporary file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "agent/local/OwnerApprovalActions.h"
#include "agent/local/SecurityAuditStore.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/util/ISO8601.h"
#include "tests/agent/local/FakeOwnerApprovalContext.h"
#include "tests/support/FaultyTokenStore.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using CredentialKind = VantrelControllerApproval::CredentialKind;
using ActionError = ControllerApprovalActionError;

const std::string kValidSecret(43, 'a');

class OwnerApprovalActionsTest : public ::testing::Test {
 protected:
  OwnerApprovalActionsTest() {
    SecurityAuditStore::Options options;
    options.storagePath = root_ / "security-audit.json";
    options.clock = &clock;
    audit = SecurityAuditStore::open(std::move(options));
    actions = std::make_shared<OwnerApprovalActions>(store, *audit, tracker, context, clock);
  }
  ~OwnerApprovalActionsTest() override { audit->waitForPendingWrites(); }

  std::string bucketFor(const std::string& code) {
    return *actions->ledger().credentialIdentity(CredentialKind::localPairingCode, code);
  }
  std::string pairingBucket() { return bucketFor("123456"); }

  // A key waiting in the pairing code's bucket; its fingerprint.
  std::string waitingKey(const std::string& key) {
    auto admitted = actions->ledger().admit(pairingBucket(), key, "192.168.1.9");
    EXPECT_TRUE(admitted.ok());
    return VantrelControllerApproval::fingerprint(key);
  }

  ActionError failureKind(const OwnerApprovalActions::Outcome& outcome) {
    EXPECT_FALSE(outcome.ok());
    return outcome.error().kind;
  }

  ManualClock clock;
  testing::FaultyTokenStore store;
  std::unique_ptr<SecurityAuditStore> audit;
  std::shared_ptr<LocalAuthorizationV2SessionTracker> tracker = std::make_shared<LocalAuthorizationV2SessionTracker>();
  std::shared_ptr<testing::FakeOwnerApprovalContext> context = std::make_shared<testing::FakeOwnerApprovalContext>();
  std::shared_ptr<OwnerApprovalActions> actions;

 private:
  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
};

std::vector<CredentialKind> kindsOf(const std::vector<ApprovalCredential>& credentials) {
  std::vector<CredentialKind> kinds;
  for (const auto& c : credentials) kinds.push_back(c.kind);
  return kinds;
}

struct CredentialCase {
  const char* why;
  std::optional<std::string> memoryCode;
  std::optional<std::string> storedCode;
  std::optional<std::string> secret;
  std::optional<std::string> owner;
  std::vector<CredentialKind> expected;
};

const CredentialCase kCredentialCases[] = {
    {"nothing stored: legacy only", {}, {}, {}, {}, {CredentialKind::legacyPin}},
    {"code in memory", "123456", {}, {}, {}, {CredentialKind::localPairingCode, CredentialKind::legacyPin}},
    {"code only in the store", {}, "654321", {}, {}, {CredentialKind::localPairingCode, CredentialKind::legacyPin}},
    {"empty stored code", {}, "", {}, {}, {CredentialKind::legacyPin}},
    {"secret of 43 characters",
     {},
     {},
     kValidSecret,
     {},
     {CredentialKind::directAccessSecret, CredentialKind::legacyPin}},
    {"secret of 42 characters is absent", {}, {}, std::string(42, 'a'), {}, {CredentialKind::legacyPin}},
    {"secret with '+' is absent", {}, {}, std::string(42, 'a') + "+", {}, {CredentialKind::legacyPin}},
    {"secret with '/' is absent", {}, {}, "/" + std::string(43, 'a'), {}, {CredentialKind::legacyPin}},
    {"empty owner id is absent", {}, {}, {}, "", {CredentialKind::legacyPin}},
    {"all four in order",
     "123456",
     {},
     kValidSecret,
     "owner-1",
     {CredentialKind::localPairingCode, CredentialKind::directAccessSecret, CredentialKind::accountOwner,
      CredentialKind::legacyPin}},
};

TEST_F(OwnerApprovalActionsTest, CredentialsComeFromTheLiveSourcesInOrder) {
  for (const auto& c : kCredentialCases) {
    for (auto key :
         {VantrelTokenKey::localPairingCode, VantrelTokenKey::directAccessSecret, VantrelTokenKey::accountOwnerId})
      (void)store.remove(key);
    context->code = c.memoryCode;
    if (c.storedCode) store.put(VantrelTokenKey::localPairingCode, *c.storedCode);
    if (c.secret) store.put(VantrelTokenKey::directAccessSecret, *c.secret);
    if (c.owner) store.put(VantrelTokenKey::accountOwnerId, *c.owner);
    auto credentials = actions->currentApprovalCredentials();
    EXPECT_EQ(kindsOf(credentials), c.expected) << c.why;
    EXPECT_EQ(credentials.back().id, "legacyPin-imported") << c.why;
    EXPECT_EQ(actions->liveApprovalCredentialIdentities().size(), c.expected.size() - 1) << c.why;
  }
}

TEST_F(OwnerApprovalActionsTest, ReadErrorsDropOnlyTheirCredential) {
  store.put(VantrelTokenKey::accountOwnerId, "owner-1");
  store.put(VantrelTokenKey::directAccessSecret, kValidSecret);
  store.failReads(VantrelTokenKey::directAccessSecret);
  EXPECT_EQ(kindsOf(actions->currentApprovalCredentials()),
            (std::vector<CredentialKind>{CredentialKind::localPairingCode, CredentialKind::accountOwner,
                                         CredentialKind::legacyPin}));
}

TEST_F(OwnerApprovalActionsTest, ApproveThenRevokeChangesTheLedgerAuditsAndNotifies) {
  const std::string first = waitingKey("key-one");
  const std::string second = waitingKey("key-two");
  const std::string bucket = pairingBucket();

  auto pending = actions->pendingControllerSummaries();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0], (PendingControllerSummary{bucket, "local pairing code", first,
                                                  VantrelISO8601::format(clock.wallNow()), "192.168.1.9"}));

  ASSERT_TRUE(actions->approveControllerKey(bucket, first).ok());
  EXPECT_EQ(context->approvalChanges, 1);
  auto approved = actions->approvedControllerSummaries();
  ASSERT_EQ(approved.size(), 1u);
  EXPECT_EQ(approved[0].fingerprint, first);
  EXPECT_EQ(approved[0].label, std::nullopt);
  auto event = audit->events().front();
  EXPECT_EQ(event.outcome, "controller_key_approved");
  EXPECT_EQ(event.detail, "Owner approved controller key " + first + ".");
  EXPECT_EQ(event.path, "/v1/local/controller-approvals/approve");
  EXPECT_EQ(event.method, "POST");
  EXPECT_EQ(event.remoteAddress, "mac-menu");
  EXPECT_EQ(event.route, "mac-agent");
  EXPECT_EQ(event.controllerId, std::nullopt);
  EXPECT_EQ(event.sessionId, std::nullopt);

  ASSERT_TRUE(actions->revokeControllerKey(bucket, first).ok());
  EXPECT_EQ(context->approvalChanges, 2);
  EXPECT_TRUE(actions->approvedControllerSummaries().empty());
  EXPECT_EQ(actions->ledger().revokedControllers(bucket).size(), 1u);
  // The other key of the bucket is untouched.
  ASSERT_EQ(actions->pendingControllerSummaries().size(), 1u);
  EXPECT_EQ(actions->pendingControllerSummaries()[0].fingerprint, second);
  EXPECT_EQ(audit->events().front().outcome, "controller_key_revoked");
  EXPECT_EQ(audit->events().front().detail,
            "Owner revoked controller key " + first + ". Other controllers are unaffected.");

  ASSERT_TRUE(actions->refuseControllerKey(bucket, second).ok());
  EXPECT_EQ(audit->events().front().outcome, "controller_key_refused_by_owner");
  EXPECT_EQ(audit->events().front().detail, "Owner refused controller key " + second + ".");
  EXPECT_TRUE(actions->pendingControllerSummaries().empty());
  EXPECT_EQ(context->approvalChanges, 3);
}

TEST_F(OwnerApprovalActionsTest, ApprovingPrunesBucketsOfOldCredentials) {
  context->code = "111111";
  const std::string stale = bucketFor("111111");
  ASSERT_TRUE(actions->ledger().admit(stale, "old-key", "10.0.0.1").ok());
  context->code = "123456";
  const std::string fresh = waitingKey("new-key");
  ASSERT_TRUE(actions->approveControllerKey(pairingBucket(), fresh).ok());
  auto buckets = actions->ledger().loadLedger();
  ASSERT_TRUE(buckets.ok());
  EXPECT_FALSE(buckets->contains(stale));
  EXPECT_TRUE(buckets->contains(pairingBucket()));
}

TEST_F(OwnerApprovalActionsTest, ActionsOnTheWrongListAreNotFoundAndChangeNothing) {
  const std::string bucket = pairingBucket();
  const std::string approvedKey = waitingKey("approved-key");
  ASSERT_TRUE(actions->approveControllerKey(bucket, approvedKey).ok());
  const std::string pendingKey = waitingKey("pending-key");
  const auto eventsBefore = audit->events().size();
  const int changesBefore = context->approvalChanges;

  struct Case {
    const char* why;
    std::function<OwnerApprovalActions::Outcome()> act;
  };
  const Case cases[] = {
      {"refusing an approved key", [&] { return actions->refuseControllerKey(bucket, approvedKey); }},
      {"revoking a pending key", [&] { return actions->revokeControllerKey(bucket, pendingKey); }},
      {"approving an approved key", [&] { return actions->approveControllerKey(bucket, approvedKey); }},
      {"unknown fingerprint", [&] { return actions->approveControllerKey(bucket, "00:11"); }},
      {"unknown bucket", [&] { return actions->approveControllerKey("localPairingCode-x", pendingKey); }},
  };
  for (const auto& c : cases) EXPECT_EQ(failureKind(c.act()), ActionError::notFound) << c.why;
  EXPECT_EQ(audit->events().size(), eventsBefore);
  EXPECT_EQ(context->approvalChanges, changesBefore);
  EXPECT_EQ(actions->pendingControllerSummaries().size(), 1u);
  EXPECT_EQ(actions->approvedControllerSummaries().size(), 1u);
}

TEST_F(OwnerApprovalActionsTest, TheSeventeenthApprovalOfABucketIsNotFoundAndStaysPending) {
  const std::string bucket = pairingBucket();
  for (int i = 0; i < 16; ++i) {
    // The pending queue holds 8, so approve as we go.
    ASSERT_TRUE(actions->approveControllerKey(bucket, waitingKey("key-" + std::to_string(i))).ok()) << i;
  }
  const std::string extra = waitingKey("key-16");
  EXPECT_EQ(failureKind(actions->approveControllerKey(bucket, extra)), ActionError::notFound);
  ASSERT_EQ(actions->pendingControllerSummaries().size(), 1u);
  EXPECT_EQ(actions->pendingControllerSummaries()[0].fingerprint, extra);
}

// Waiting keys never expire: once someone with the pairing code fills the
// queue, only the owner's refusal lets a real controller wait again.
TEST_F(OwnerApprovalActionsTest, RefusingAllWaitingKeysLetsARealControllerIn) {
  const std::string bucket = pairingBucket();
  for (int i = 0; i < 8; ++i) waitingKey("squatter-" + std::to_string(i));
  auto full = actions->ledger().admit(bucket, "real-controller", "192.168.1.30");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->decision.kind(), VantrelControllerApprovalDecision::Kind::queueFull);

  context->localSessions = true;
  ASSERT_FALSE(actions->refuseAllPendingControllers().ok());
  EXPECT_EQ(actions->pendingControllerSummaries().size(), 8u);
  context->localSessions = false;

  auto refused = actions->refuseAllPendingControllers();
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(*refused, 8u);
  EXPECT_TRUE(actions->pendingControllerSummaries().empty());
  EXPECT_EQ(actions->ledger().revokedControllers(bucket).size(), 8u);
  EXPECT_EQ(audit->events().size(), 8u);
  EXPECT_EQ(audit->events().front().outcome, "controller_key_refused_by_owner");
  // A squatter stays refused; the real controller now waits for approval.
  auto squatter = actions->ledger().admit(bucket, "squatter-0", "192.168.1.9");
  ASSERT_TRUE(squatter.ok());
  EXPECT_EQ(squatter->decision.kind(), VantrelControllerApprovalDecision::Kind::refused);
  auto real = actions->ledger().admit(bucket, "real-controller", "192.168.1.30");
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->decision.kind(), VantrelControllerApprovalDecision::Kind::awaitingOwnerApproval);
  ASSERT_TRUE(actions->approveControllerKey(bucket, VantrelControllerApproval::fingerprint("real-controller")).ok());
  EXPECT_EQ(*actions->refuseAllPendingControllers(), 0u);
}

TEST_F(OwnerApprovalActionsTest, AnyActiveSessionBlocksEveryAction) {
  const std::string bucket = pairingBucket();
  const std::string key = waitingKey("key");
  struct Case {
    const char* why;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a local session", [this] { context->localSessions = true; }},
      {"a local authorization session", [this] { tracker->update("v2-session", false); }},
      {"the host controlled from outside", [this] { context->external = true; }},
  };
  for (const auto& c : cases) {
    context->localSessions = context->external = false;
    tracker->update("v2-session", true);
    c.arrange();
    EXPECT_TRUE(actions->hasActiveSessions()) << c.why;
    EXPECT_EQ(failureKind(actions->approveControllerKey(bucket, key)), ActionError::sessionActive) << c.why;
    EXPECT_EQ(failureKind(actions->refuseControllerKey(bucket, key)), ActionError::sessionActive) << c.why;
    EXPECT_EQ(failureKind(actions->revokeControllerKey(bucket, key)), ActionError::sessionActive) << c.why;
  }
  EXPECT_EQ(actions->pendingControllerSummaries().size(), 1u);
  EXPECT_TRUE(audit->events().empty());
  EXPECT_EQ(context->approvalChanges, 0);
}

TEST_F(OwnerApprovalActionsTest, ASessionOpenedAfterTheFirstCheckStillBlocksTheChange) {
  const std::string key = waitingKey("key");
  auto racing = std::make_shared<testing::FakeOwnerApprovalContext>();
  racing->sessionOpenFromAsk = 2;  // opens between the two checks
  OwnerApprovalActions raced(store, *audit, tracker, racing, clock);
  EXPECT_EQ(failureKind(raced.approveControllerKey(pairingBucket(), key)), ActionError::sessionActive);
  EXPECT_EQ(racing->sessionAsks, 2);
  EXPECT_EQ(actions->pendingControllerSummaries().size(), 1u);
  EXPECT_TRUE(audit->events().empty());
}

TEST_F(OwnerApprovalActionsTest, ALedgerInLockdownRefusesWithItsOwnError) {
  const std::string key = waitingKey("key");
  store.put(VantrelTokenKey::controllerApprovalLockdown, "1");
  auto outcome = actions->approveControllerKey(pairingBucket(), key);
  ASSERT_EQ(failureKind(outcome), ActionError::ledgerUnreadable);
  ASSERT_TRUE(outcome.error().ledgerError.has_value());
  EXPECT_TRUE(outcome.error().ledgerError->isLedgerUnreadable());
  EXPECT_TRUE(audit->events().empty());
  EXPECT_EQ(context->approvalChanges, 0);
}

TEST_F(OwnerApprovalActionsTest, ApprovedRowsWithoutApprovalTimeShowFirstSeen) {
  VantrelControllerApproval::Bucket bucket;
  bucket.approved.push_back({"legacy-key", "aa:bb", "2025-01-02T03:04:05.000Z", "mac-agent", std::nullopt, "old"});
  ASSERT_TRUE(actions->ledger().saveLedger({{"legacyPin-imported", bucket}}).ok());
  context->code.reset();
  auto rows = actions->approvedControllerSummaries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (ApprovedControllerSummary{"legacyPin-imported", "pre-approval pin", "aa:bb", "old",
                                                "2025-01-02T03:04:05.000Z"}));
}

TEST_F(OwnerApprovalActionsTest, LegacyImportCountsEachDistinctKeyOnce) {
  store.put(VantrelTokenKey::pinnedControllerPublicKeys, R"({"peer-a":"K1","peer-b":"K2"})");
  store.put(VantrelTokenKey::enrolledControllerPublicKeys, R"({"acct":["K2","K3"],"other":["K1"]})");
  EXPECT_EQ(actions->importLegacyControllerKeys(), 3u);
  EXPECT_EQ(actions->ledger().approvedControllers("legacyPin-imported").size(), 3u);
  ASSERT_EQ(audit->events().size(), 1u);
  const auto& event = audit->events().front();
  EXPECT_EQ(event.outcome, "controller_key_legacy_import");
  EXPECT_EQ(event.detail, "Carried 3 previously trusted controller key(s) forward as approved.");
  EXPECT_EQ(event.remoteAddress, "mac-agent");
  EXPECT_EQ(event.route, "mac-agent");
  EXPECT_EQ(event.path, "/v1/local/controller-approvals/import");
  EXPECT_EQ(context->approvalChanges, 1);

  // Nothing new: no event, no notice.
  EXPECT_EQ(actions->importLegacyControllerKeys(), 0u);
  EXPECT_EQ(audit->events().size(), 1u);
  EXPECT_EQ(context->approvalChanges, 1);
}

TEST_F(OwnerApprovalActionsTest, LegacyImportSkipsWhatDoesNotDecode) {
  store.put(VantrelTokenKey::pinnedControllerPublicKeys, R"({"peer-a":7})");
  store.put(VantrelTokenKey::enrolledControllerPublicKeys, R"({"acct":["K9"]})");
  EXPECT_EQ(actions->importLegacyControllerKeys(), 1u);
  store.put(VantrelTokenKey::enrolledControllerPublicKeys, "not json");
  EXPECT_EQ(actions->importLegacyControllerKeys(), 0u);
}

TEST_F(OwnerApprovalActionsTest, SessionObserverTracksAtOnceAndReleasesOnTheMainExecutor) {
  IoContextMainExecutor main;
  auto effects = std::make_shared<LocalAuthorizationV2SessionEffects>();
  std::vector<std::pair<std::string, std::string>> released;
  int refreshes = 0;
  effects->releaseSession = [&](const std::string& id, std::string_view reason) {
    released.emplace_back(id, std::string(reason));
  };
  effects->refreshRuntimeStatus = [&] { ++refreshes; };
  auto observer = makeLocalAuthorizationV2SessionObserver(tracker, effects, main);

  observer("v2-a", false);
  EXPECT_TRUE(actions->hasActiveSessions());
  EXPECT_EQ(failureKind(actions->approveControllerKey(pairingBucket(), waitingKey("k"))), ActionError::sessionActive);
  observer("v2-a", true);
  EXPECT_FALSE(actions->hasActiveSessions());
  EXPECT_TRUE(released.empty());
  main.poll();
  EXPECT_EQ(released,
            (std::vector<std::pair<std::string, std::string>>{{"v2-a", "local_authorization_v2_session_ended"}}));
  EXPECT_EQ(refreshes, 2);

  // The plane went away before the posted work ran.
  observer("v2-b", true);
  effects.reset();
  main.poll();
  EXPECT_EQ(released.size(), 1u);
  EXPECT_EQ(refreshes, 2);
}

TEST_F(OwnerApprovalActionsTest, ApprovalObserverAuditsTheWaitingKeyWhileTheActionsLive) {
  IoContextMainExecutor main;
  auto observer = OwnerApprovalActions::makeApprovalObserver(actions, main);
  observer({"local-controller-abc", "localPairingCode-1", "ab:cd", "192.168.1.20:5000"});
  EXPECT_TRUE(audit->events().empty());
  main.poll();
  ASSERT_EQ(audit->events().size(), 1u);
  const auto& event = audit->events().front();
  EXPECT_EQ(event.outcome, "controller_key_pending_approval");
  EXPECT_EQ(event.detail, "Controller key ab:cd is waiting for owner approval on this account.");
  EXPECT_EQ(event.remoteAddress, "192.168.1.20");
  EXPECT_EQ(event.route, "local-network-v2");
  EXPECT_EQ(event.path, "/v2/authorization/exchange");
  EXPECT_EQ(event.controllerId, "local-controller-abc");
  EXPECT_EQ(context->approvalChanges, 1);

  observer({"local-controller-abc", "localPairingCode-1", "ab:cd", "192.168.1.20"});
  actions.reset();
  main.poll();
  EXPECT_EQ(audit->events().size(), 1u);
}

}  // namespace
}  // namespace vantrel
