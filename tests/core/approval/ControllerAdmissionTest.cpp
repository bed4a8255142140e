#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/approval/ControllerApproval.h"
#include "core/approval/KeyFingerprint.h"
#include "core/concurrency/ManualClock.h"
#include "core/storage/FileTokenStore.h"
#include "tests/support/FaultyTokenStore.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

using enum VantrelTokenKey;
using testing::FaultyTokenStore;
using Approval = VantrelControllerApproval;
using Decision = VantrelControllerApprovalDecision;
using DecisionKind = Decision::Kind;
using Error = VantrelControllerApprovalError;

constexpr const char* kLegacy = "legacyPin-imported";

VantrelControllerRecord record(const std::string& key) {
  return {key, keyFingerprint(key), "2026-01-01T00:00:00.000Z", "10.0.0.2", std::nullopt, std::nullopt};
}

std::string key(int n) { return "KEY-" + std::to_string(n); }

class AdmissionTest : public ::testing::Test {
 protected:
  ~AdmissionTest() override {
    if (Approval::unreadableLatchIsSet()) {
      MemoryTokenStore clean;
      EXPECT_TRUE(Approval(clean).revokeAll());
    }
  }

  void seed(const Approval::Buckets& buckets) { ASSERT_TRUE(approval.saveLedger(buckets)); }

  DecisionKind decide(std::string_view credential, std::string_view k) {
    auto decided = approval.decision(credential, k);
    EXPECT_TRUE(decided) << decided.error().description();
    return decided ? decided->kind() : DecisionKind::ledgerUnreadable;
  }

  FaultyTokenStore store;
  ManualClock clock;
  Approval approval{store, clock};
};

// One ledger, many keys: each row names the rule it exercises.
struct EvaluationCase {
  const char* credential;
  const char* key;
  DecisionKind expected;
  const char* reason;
};
const EvaluationCase kEvaluations[] = {
    {"c1", "A", DecisionKind::approved, "approved in its bucket"},
    {"c1", " A\n", DecisionKind::approved, "matched in trimmed form"},
    {"c1", "P", DecisionKind::awaitingOwnerApproval, "pending in its bucket"},
    {"c1", "R", DecisionKind::refused, "revoked in its bucket"},
    {"c1", "AR", DecisionKind::refused, "revocation wins over approval"},
    {"c1", "L", DecisionKind::approved, "legacy approval counts for every credential"},
    {"c2", "L", DecisionKind::approved, "legacy approval, other credential"},
    {"c1", "LR", DecisionKind::refused, "legacy revocation wins over an approval elsewhere"},
    {"c1", "LP", DecisionKind::unknown, "legacy pending counts for no other credential"},
    {kLegacy, "LP", DecisionKind::awaitingOwnerApproval, "legacy pending in the legacy bucket"},
    {"c2", "A", DecisionKind::unknown, "approval is per credential"},
    {"c2", "R", DecisionKind::unknown, "revocation is per credential"},
    {"c1", "a", DecisionKind::unknown, "keys compare exactly"},
    {"absent-bucket", "X", DecisionKind::unknown, "missing bucket"},
};

TEST_F(AdmissionTest, EvaluationRules) {
  Approval::Bucket c1;
  c1.approved = {record("A"), record("AR"), record("LR")};
  c1.pending = {record("P")};
  c1.revoked = {record("R"), record("AR")};
  Approval::Bucket legacy;
  legacy.approved = {record("L")};
  legacy.revoked = {record("LR")};
  legacy.pending = {record("LP")};
  seed({{"c1", c1}, {kLegacy, legacy}});

  int writes = store.writes;
  for (const auto& row : kEvaluations) {
    auto decided = approval.decision(row.credential, row.key);
    ASSERT_TRUE(decided) << row.reason;
    std::string trimmed = *Approval::trimmedPublicKey(row.key);
    EXPECT_EQ(decided->kind(), row.expected) << row.reason;
    EXPECT_EQ(decided->fingerprint(), keyFingerprint(trimmed)) << row.reason;
  }
  EXPECT_EQ(store.writes, writes) << "decisions write nothing";
}

struct ReasonCase {
  Decision decision;
  std::optional<std::string_view> reason;
};
const ReasonCase kReasons[] = {
    {Decision::approved("f"), std::nullopt},
    {Decision::awaitingOwnerApproval("f"), "controller_key_awaiting_owner_approval"},
    {Decision::unknown("f"), "controller_key_refused"},
    {Decision::refused("f"), "controller_key_refused"},
    {Decision::queueFull("f"), "controller_approval_queue_full"},
    {Decision::ledgerUnreadable(), "controller_approvals_unreadable"},
};

TEST_F(AdmissionTest, ReasonCodes) {
  for (const auto& row : kReasons) EXPECT_EQ(row.decision.reason(), row.reason);
  EXPECT_EQ(Decision::ledgerUnreadable().fingerprint(), std::nullopt);
  EXPECT_NE(Decision::unknown("f"), Decision::refused("f"));
  EXPECT_NE(Decision::unknown("f"), Decision::unknown("g"));
}

TEST_F(AdmissionTest, BlankKeysFailWithTheCredentialIdBeforeAnythingIsRead) {
  store.failReads(controllerApprovals);
  store.failReads(controllerApprovalLockdown);
  const auto expected = VantrelKeyPinningError::missingPublicKey("cred-1");
  auto decided = approval.decision("cred-1", "   ");
  ASSERT_FALSE(decided);
  EXPECT_EQ(*decided.error().as<VantrelKeyPinningError>(), expected);
  auto admitted = approval.admit("cred-1", "\n", "addr");
  ASSERT_FALSE(admitted);
  EXPECT_EQ(*admitted.error().as<VantrelKeyPinningError>(), expected);
  auto required = approval.requireApprovedController<int>("cred-1", "", [] { return Result<int, Error>(1); });
  ASSERT_FALSE(required);
  EXPECT_EQ(*required.error().as<VantrelKeyPinningError>(), expected);
}

TEST_F(AdmissionTest, AnUnknownKeyIsQueuedOnceInItsTrimmedForm) {
  EXPECT_EQ(decide("c", "  KEY-A\n"), DecisionKind::unknown);
  EXPECT_EQ(store.writes, 0);

  auto first = approval.admit("c", "  KEY-A\n", "192.168.1.20");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Approval::Admission{Decision::awaitingOwnerApproval(keyFingerprint("KEY-A")), true}));
  auto pending = approval.pendingControllers("c");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], (VantrelControllerRecord{"KEY-A", keyFingerprint("KEY-A"), "2026-01-01T00:00:00.000Z",
                                                 "192.168.1.20", std::nullopt, std::nullopt}));

  auto second = approval.admit("c", "KEY-A", "elsewhere");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->recorded);
  EXPECT_EQ(second->decision.kind(), DecisionKind::awaitingOwnerApproval);
  EXPECT_EQ(approval.pendingControllers("c").size(), 1u);
}

TEST_F(AdmissionTest, TheQueueHoldsEightKeysPerCredential) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(approval.admit("c", key(i), "a")->recorded);
  int writes = store.writes;
  auto ninth = approval.admit("c", key(8), "a");
  ASSERT_TRUE(ninth);
  EXPECT_EQ(*ninth, (Approval::Admission{Decision::queueFull(keyFingerprint(key(8))), false}));
  EXPECT_EQ(store.writes, writes);
  EXPECT_TRUE(approval.admit("other", key(8), "a")->recorded);
}

TEST_F(AdmissionTest, ConcurrentAdmissionsCannotOverfillTheQueue) {
  std::atomic<int> recorded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Approval own(store, clock);
      for (int i = 0; i < 6; ++i)
        if (own.admit("c", key(t * 100 + i), "a")->recorded) ++recorded;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(recorded, 8);
  EXPECT_EQ(approval.pendingControllers("c").size(), 8u);
}

TEST_F(AdmissionTest, ApproveMovesAPendingKeyWithTimeAndLabel) {
  ASSERT_TRUE(approval.admit("c", "K", "addr"));
  clock.setWallTime(Clock::WallTime{} + std::chrono::milliseconds(1'767'312'000'250));
  auto approved = approval.approve("c", keyFingerprint("K"), "Laptop");
  ASSERT_TRUE(approved);
  EXPECT_TRUE(*approved);
  EXPECT_TRUE(approval.pendingControllers("c").empty());
  auto list = approval.approvedControllers("c");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].approvedAt, std::optional<std::string>("2026-01-02T00:00:00.250Z"));
  EXPECT_EQ(list[0].firstSeenAt, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(list[0].label, std::optional<std::string>("Laptop"));
  EXPECT_EQ(decide("c", "K"), DecisionKind::approved);

  int writes = store.writes;
  EXPECT_FALSE(*approval.approve("c", keyFingerprint("K"), "again")) << "no longer pending";
  EXPECT_FALSE(*approval.approve("c", "00:11", std::nullopt));
  EXPECT_FALSE(*approval.approve("no-bucket", keyFingerprint("K"), std::nullopt));
  EXPECT_EQ(store.writes, writes);
}

TEST_F(AdmissionTest, AFullApprovedListKeepsTheKeyPending) {
  Approval::Bucket bucket;
  for (int i = 0; i < 16; ++i) bucket.approved.push_back(record(key(i)));
  bucket.pending = {record("WAITING")};
  seed({{"c", bucket}});
  int writes = store.writes;
  EXPECT_FALSE(*approval.approve("c", keyFingerprint("WAITING"), std::nullopt));
  EXPECT_EQ(store.writes, writes);
  EXPECT_EQ(decide("c", "WAITING"), DecisionKind::awaitingOwnerApproval);
}

TEST_F(AdmissionTest, RefuseAndRevokeTurnTheKeyAway) {
  ASSERT_TRUE(approval.admit("c", "PENDING", "a"));
  ASSERT_TRUE(approval.admit("c", "APPROVED", "a"));
  ASSERT_TRUE(*approval.approve("c", keyFingerprint("APPROVED"), "kept label"));

  EXPECT_FALSE(*approval.revoke("c", keyFingerprint("PENDING"))) << "revoke looks only at approved keys";
  EXPECT_FALSE(*approval.refuse("c", keyFingerprint("APPROVED"))) << "refuse looks only at pending keys";
  EXPECT_TRUE(*approval.refuse("c", keyFingerprint("PENDING")));
  EXPECT_TRUE(*approval.revoke("c", keyFingerprint("APPROVED")));

  EXPECT_EQ(decide("c", "PENDING"), DecisionKind::refused);
  EXPECT_EQ(decide("c", "APPROVED"), DecisionKind::refused);
  auto revoked = approval.revokedControllers("c");
  ASSERT_EQ(revoked.size(), 2u);
  EXPECT_EQ(revoked[1].label, std::optional<std::string>("kept label")) << "moved unchanged";
  EXPECT_FALSE(approval.admit("c", "PENDING", "a")->recorded);
}

TEST_F(AdmissionTest, TheRevokedListKeepsTheLastThirtyTwo) {
  Approval::Bucket bucket;
  for (int i = 0; i < 33; ++i) bucket.approved.push_back(record(key(i)));
  seed({{"c", bucket}});
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(*approval.revoke("c", keyFingerprint(key(i))));
  auto revoked = approval.revokedControllers("c");
  ASSERT_EQ(revoked.size(), 32u);
  EXPECT_EQ(revoked.front().publicKey, key(1));
  EXPECT_EQ(revoked.back().publicKey, key(32));
  EXPECT_EQ(decide("c", key(0)), DecisionKind::unknown);
}

TEST_F(AdmissionTest, ForgetRevokedLetsTheKeyBeAdmittedAgain) {
  ASSERT_TRUE(approval.admit("c", "K", "a"));
  ASSERT_TRUE(*approval.refuse("c", keyFingerprint("K")));
  int writes = store.writes;
  EXPECT_FALSE(*approval.forgetRevoked("c", keyFingerprint("OTHER")));
  EXPECT_EQ(store.writes, writes);
  EXPECT_TRUE(*approval.forgetRevoked("c", keyFingerprint("K")));
  EXPECT_EQ(decide("c", "K"), DecisionKind::unknown);
  EXPECT_TRUE(approval.admit("c", "K", "a")->recorded);
}

TEST_F(AdmissionTest, ImportedKeysAreApprovedForEveryCredential) {
  std::vector<std::string> keys{" OLD-1\n", "", "   ", "OLD-2", "OLD-1"};
  for (int i = 0; i < 20; ++i) keys.push_back(key(i));
  auto imported = approval.importLegacyPins(keys);
  ASSERT_TRUE(imported);
  EXPECT_EQ(*imported, 22u) << "blanks and repeats skipped, no limit of 16";
  auto list = approval.approvedControllers(kLegacy);
  ASSERT_EQ(list.size(), 22u);
  EXPECT_EQ(list[0], (VantrelControllerRecord{"OLD-1", keyFingerprint("OLD-1"), "2026-01-01T00:00:00.000Z", "unknown",
                                              "2026-01-01T00:00:00.000Z", "Approved before owner approval existed"}));
  EXPECT_EQ(decide("any-credential", "OLD-1"), DecisionKind::approved);
  EXPECT_EQ(decide("another", "OLD-2"), DecisionKind::approved);

  int writes = store.writes;
  EXPECT_EQ(*approval.importLegacyPins(keys), 0u);
  EXPECT_EQ(store.writes, writes);

  // A key revoked in the legacy bucket is refused everywhere, approved elsewhere or not.
  ASSERT_TRUE(approval.admit("c", "OLD-2", "a"));  // approved through legacy: not queued
  Approval::Bucket bucket;
  bucket.approved = {record("OLD-2")};
  auto buckets = *approval.loadLedger();
  buckets["c"] = bucket;
  seed(buckets);
  ASSERT_TRUE(*approval.revoke(kLegacy, keyFingerprint("OLD-2")));
  EXPECT_EQ(decide("c", "OLD-2"), DecisionKind::refused);
  EXPECT_EQ(*approval.importLegacyPins({"OLD-2"}), 0u) << "a revoked legacy key is not imported again";
}

TEST_F(AdmissionTest, RequireApprovedControllerRunsOnlyForApprovedKeys) {
  ASSERT_TRUE(approval.importLegacyPins({"GOOD"}));
  ASSERT_TRUE(approval.admit("c", "WAITING", "a"));
  int runs = 0;
  std::function<Result<std::string, Error>()> operation = [&] {
    ++runs;
    return Result<std::string, Error>(std::string("done"));
  };

  auto ran = approval.requireApprovedController("c", " GOOD ", operation);
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, std::optional<std::string>("done"));
  EXPECT_EQ(*approval.requireApprovedController("c", "WAITING", operation), std::nullopt);
  EXPECT_EQ(*approval.requireApprovedController("c", "STRANGER", operation), std::nullopt);
  EXPECT_EQ(runs, 1);

  auto failed = approval.requireApprovedController<int>(
      "c", "GOOD", [] { return Result<int, Error>(Unexpected{Error::caller("session refused", 42)}); });
  ASSERT_FALSE(failed);
  const auto* callerError = failed.error().as<Approval::CallerError>();
  ASSERT_NE(callerError, nullptr);
  EXPECT_EQ(failed.error().description(), "session refused");
  EXPECT_EQ(std::any_cast<int>(callerError->payload), 42);
}

// Runs `body` on another thread; a hang is reported as a failure instead of
// stalling the whole run.
template <class Body>
void expectFinishes(Body body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "ledger operation deadlocked\n");
    std::_Exit(1);
  }
  done.get();
}

TEST_F(AdmissionTest, LedgerChangesInsideTheLedgerLockFailInsteadOfDeadlocking) {
  ASSERT_TRUE(approval.importLegacyPins({"GOOD"}));
  expectFinishes([&] {
    bool innerFailedAsReentrant = false;
    auto outer = approval.requireApprovedController<int>("c", "GOOD", [&]() -> Result<int, Error> {
      // Reads take no ledger lock and still work in here.
      EXPECT_EQ(approval.decision("c", "GOOD")->kind(), DecisionKind::approved);
      auto inner = approval.admit("c", "NEW", "a");
      if (inner) return 0;
      innerFailedAsReentrant = inner.error().as<Approval::ReentrantLedgerLockError>() != nullptr;
      return Unexpected{inner.error()};
    });
    EXPECT_TRUE(innerFailedAsReentrant);
    ASSERT_FALSE(outer);
    EXPECT_NE(outer.error().as<Approval::ReentrantLedgerLockError>(), nullptr);
    EXPECT_FALSE(outer.error().description().empty());

    auto viaPrecondition = approval.refuse("c", "ff", [&]() -> Status<Error> {
      auto id = approval.credentialIdentity(Approval::CredentialKind::localPairingCode, "123");
      if (!id) return Unexpected{id.error()};
      return {};
    });
    ASSERT_FALSE(viaPrecondition);
    EXPECT_NE(viaPrecondition.error().as<Approval::ReentrantLedgerLockError>(), nullptr);
  });
  // The lock was released: ordinary changes go on working.
  EXPECT_TRUE(approval.admit("c", "NEW", "a")->recorded);
}

TEST_F(AdmissionTest, AFailingPreconditionStopsOwnerActionsBeforeTheLedgerIsRead) {
  ASSERT_TRUE(approval.admit("c", "K", "a"));
  store.failReads(controllerApprovals);
  store.failReads(controllerApprovalLockdown);
  Approval::Precondition busy = [] { return Status<Error>(Unexpected{Error::caller("A session is active.")}); };
  const std::string f = keyFingerprint("K");
  const Result<bool, Error> results[] = {
      approval.approve("c", f, std::nullopt, busy),
      approval.refuse("c", f, busy),
      approval.revoke("c", f, busy),
  };
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(), "A session is active.");
  }
}

TEST_F(AdmissionTest, UnderLockdownEveryKeyIsTurnedAwayAndEveryChangeFails) {
  ASSERT_TRUE(approval.importLegacyPins({"GOOD"}));
  ASSERT_TRUE(approval.admit("c", "WAITING", "a"));
  store.put(controllerApprovalLockdown, "1");
  int writes = store.writes;
  const std::string f = keyFingerprint("WAITING");

  EXPECT_EQ(approval.decision("c", "GOOD")->kind(), DecisionKind::ledgerUnreadable);
  EXPECT_EQ(*approval.admit("c", "NEW", "a"), (Approval::Admission{Decision::ledgerUnreadable(), false}));
  bool ran = false;
  auto required = approval.requireApprovedController<int>("c", "GOOD", [&] {
    ran = true;
    return Result<int, Error>(1);
  });
  EXPECT_EQ(*required, std::nullopt);
  EXPECT_FALSE(ran);

  const Error errors[] = {
      approval.approve("c", f, std::nullopt).error(),
      approval.refuse("c", f).error(),
      approval.revoke(kLegacy, keyFingerprint("GOOD")).error(),
      approval.forgetRevoked("c", f).error(),
      approval.importLegacyPins({"X"}).error(),
  };
  for (const auto& error : errors) EXPECT_TRUE(error.isLedgerUnreadable()) << error.description();
  EXPECT_EQ(store.writes, writes);
}

TEST_F(AdmissionTest, AnUnreadableMarkerFailsDecisionsClosedAndChangesWithTheReadError) {
  ASSERT_TRUE(approval.importLegacyPins({"GOOD"}));
  store.failReads(controllerApprovalLockdown);
  EXPECT_EQ(decide("c", "GOOD"), DecisionKind::ledgerUnreadable);
  EXPECT_EQ(approval.admit("c", "NEW", "a")->decision, Decision::ledgerUnreadable());
  auto forgot = approval.forgetRevoked("c", "f");
  ASSERT_FALSE(forgot);
  EXPECT_NE(forgot.error().as<TokenStoreError>(), nullptr);
}

TEST_F(AdmissionTest, AnAdmissionThatCannotBeSavedRaisesTheStoreError) {
  store.failWrites(controllerApprovals);
  auto admitted = approval.admit("c", "K", "a");
  ASSERT_FALSE(admitted);
  EXPECT_EQ(*admitted.error().as<TokenStoreError>(), TokenStoreError::io("write failed"));
  store.failWrites(controllerApprovals, false);
  EXPECT_EQ(decide("c", "K"), DecisionKind::unknown);
}

// The agent decides through its own store while the owner approves and
// revokes through another one on the same folder, as the owner's tool does
// from its own process: each decision follows the owner's latest word, also
// after the agent's reads had time to settle and be kept.
TEST(OwnerDecisionsOnDiskTest, NextDecisionSeesTheOwnersChange) {
  test::TemporaryFolder folder;
  auto agentStore = FileTokenStore::open(folder.path());
  auto ownerStore = FileTokenStore::open(folder.path());
  ASSERT_TRUE(agentStore.ok() && ownerStore.ok());
  Approval agent(*agentStore);
  Approval owner(*ownerStore);
  auto bucket = agent.credentialIdentity(Approval::CredentialKind::localPairingCode, "12345678");
  ASSERT_TRUE(bucket.ok());
  ASSERT_EQ(owner.credentialIdentity(Approval::CredentialKind::localPairingCode, "12345678").value(), *bucket);
  ASSERT_TRUE(agent.admit(*bucket, key(1), "10.0.0.2").ok());

  // A file's time stamp moves in clock ticks: only time passing settles it.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); };
  const auto decided = [&] { return agent.decision(*bucket, key(1)).value().kind(); };
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "after settling" : "at once");
    if (settled) settle();
    EXPECT_EQ(decided(), DecisionKind::awaitingOwnerApproval);
    ASSERT_TRUE(owner.approve(*bucket, keyFingerprint(key(1)), "owner").value());
    EXPECT_EQ(decided(), DecisionKind::approved);
    if (settled) settle();
    EXPECT_EQ(decided(), DecisionKind::approved);
    ASSERT_TRUE(owner.revoke(*bucket, keyFingerprint(key(1))).value());
    EXPECT_EQ(decided(), DecisionKind::refused);
    // Back in the queue for the next round.
    ASSERT_TRUE(owner.forgetRevoked(*bucket, keyFingerprint(key(1))).value());
    ASSERT_TRUE(agent.admit(*bucket, key(1), "10.0.0.2").ok());
  }
}

}  // namespace
}  // namespace vantrel
