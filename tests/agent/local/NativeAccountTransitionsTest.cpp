#include <gtest/gtest.h>

#include "agent/local/NativeAccountTransitions.h"
#include "tests/agent/local/AccountTransitionFixture.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using Key = VantrelTokenKey;
using CredentialKind = VantrelControllerApproval::CredentialKind;
using Phase = PersistedNativeAccountSessionTransition::Phase;
namespace step = nativeAccountStep;

const std::string kUpdating(kNativeAccountUpdatingMessage);
const std::string kUnsecured(kNativeAccountUnsecuredMessage);

class NativeAccountTransitionsTest : public ::testing::Test {
 protected:
  NativeAccountTransitionsTest() { plane.start(); }

  void signIn(const std::string& owner, const std::string& token) {
    store.put(Key::accountOwnerId, owner);
    store.put(Key::authSessionToken, token);
  }
  std::optional<PersistedNativeAccountSessionTransition> storedRecord() {
    auto text = store.peek(Key::nativeAccountSessionTransition);
    if (!text) return std::nullopt;
    return json::decode<PersistedNativeAccountSessionTransition>(*text).value();
  }
  void storeRecord(const PersistedNativeAccountSessionTransition& record) {
    store.put(Key::nativeAccountSessionTransition, json::encode(record).value());
  }
  // The account is installed, nothing is pending and admission is open.
  void expectSettled(std::optional<std::string> owner, std::optional<std::string> token) {
    EXPECT_EQ(store.peek(Key::accountOwnerId), owner);
    EXPECT_EQ(store.peek(Key::authSessionToken), token);
    EXPECT_FALSE(store.peek(Key::nativeAccountSessionTransition));
    EXPECT_FALSE(t().transition());
    EXPECT_TRUE(t().isControllerAdmissionOpen());
    EXPECT_FALSE(t().recoveryStatusMessage());
  }
  NativeAccountTransitions& t() { return *plane.transitions; }
  static bool isRefusal(const NativeAccountTransitionFailure& failure) { return failure.isAuthorizationFailed(); }

  testing::FaultyTokenStore store;
  test::AccountTransitionPlane plane{store};
};

// ---- admission and leases ----

TEST_F(NativeAccountTransitionsTest, AdmissionStaysShutUntilRecoveryHasRun) {
  EXPECT_TRUE(t().isRecoveryPending());
  EXPECT_FALSE(t().isControllerAdmissionOpen());
  plane.recover();
  EXPECT_FALSE(t().isRecoveryPending());
  EXPECT_TRUE(t().isControllerAdmissionOpen());
  EXPECT_EQ(t().controllerAdmissionGeneration(), 1u);
  // The host hears the state and the generation it belongs to.
  ASSERT_EQ(plane.host.admissions.size(), 1u);
  EXPECT_EQ(plane.host.admissions.back(), std::pair(true, std::uint64_t{1}));
  // A second recovery changes nothing.
  plane.recover();
  EXPECT_EQ(t().controllerAdmissionGeneration(), 1u);
}

TEST_F(NativeAccountTransitionsTest, LeasesShutAdmissionAndOnlyTheNewestGenerationReachesTheHost) {
  plane.recover();
  const std::string first = t().acquireControllerAdmissionLease();
  const std::string second = t().acquireControllerAdmissionLease();
  EXPECT_NE(first, second);
  EXPECT_FALSE(t().isControllerAdmissionOpen());
  t().releaseControllerAdmissionLease(first);
  EXPECT_FALSE(t().isControllerAdmissionOpen());
  t().releaseControllerAdmissionLease(first);  // unknown now: no new generation
  EXPECT_EQ(t().controllerAdmissionGeneration(), 4u);
  t().releaseControllerAdmissionLease(second);
  EXPECT_TRUE(t().isControllerAdmissionOpen());
  EXPECT_EQ(t().controllerAdmissionGeneration(), 5u);
  plane.settle();
  // The updates queued for generations 2 to 4 were outdated when they ran.
  ASSERT_EQ(plane.host.admissions.size(), 2u);
  EXPECT_EQ(plane.host.admissions.back(), std::pair(true, std::uint64_t{5}));
}

// ---- commit ----

TEST_F(NativeAccountTransitionsTest, FirstSignInInstallsTheTrimmedAccountAndCountsAsAnOwnerChange) {
  const std::string pairingBucket = plane.bucket(CredentialKind::localPairingCode, "123456");
  store.put(Key::localPairingCode, "123456");
  plane.fillBucket(pairingBucket);
  plane.fillBucket(plane.ownerBucket("stranger"));

  auto committed = plane.commit("  vn_native_new \n", "\towner-b ");
  ASSERT_TRUE(committed.ok()) << committed.error().description();

  expectSettled("owner-b", "vn_native_new");
  EXPECT_EQ(plane.steps,
            (std::vector<std::string>{std::string(step::kPreparing), std::string(step::kPrepared),
                                      std::string(step::kCommitting), std::string(step::kApprovalsRemoved),
                                      std::string(step::kLocalAuthorizationReset),
                                      std::string(step::kCredentialsStored), std::string(step::kApprovalsReconciled),
                                      std::string(step::kReconciled), std::string(step::kFinished)}));
  // No previous account: the local authorization sessions end and its state
  // resets all the same.
  EXPECT_EQ(plane.terminated, (std::vector<std::string>{"native_account_replaced", "native_account_replaced"}));
  EXPECT_EQ(plane.host.resets, 1);
  EXPECT_EQ(plane.approvalChanges, 1);
  EXPECT_TRUE(plane.endedAll.empty());
  // Only the new owner's and the live credentials' buckets survive.
  EXPECT_TRUE(plane.hasBucket(pairingBucket));
  EXPECT_FALSE(plane.hasBucket(plane.ownerBucket("stranger")));
  EXPECT_EQ(plane.shown, std::vector<std::string>{kUpdating});
  EXPECT_EQ(plane.withdrawn, std::vector<std::string>{kUpdating});
}

TEST_F(NativeAccountTransitionsTest, ReplacingAnAccountForgetsTheOldOwnersApprovals) {
  signIn("owner-a", "token-a");
  plane.fillBucket(plane.ownerBucket("owner-a"));
  plane.fillBucket(plane.ownerBucket("owner-b"));

  auto handle = plane.prepare();
  ASSERT_TRUE(handle.ok());
  EXPECT_FALSE(t().isControllerAdmissionOpen());
  auto prepared = storedRecord();
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->id, handle->id);
  EXPECT_EQ(prepared->phase, Phase::prepared);
  EXPECT_EQ(prepared->previousOwnerId, "owner-a");
  EXPECT_EQ(prepared->previousAccessToken, "token-a");
  // Nothing changed for the account yet.
  EXPECT_EQ(store.peek(Key::authSessionToken), "token-a");

  ASSERT_TRUE(plane.commit("token-b", "owner-b", *handle).ok());
  expectSettled("owner-b", "token-b");
  EXPECT_FALSE(plane.hasBucket(plane.ownerBucket("owner-a")));
  EXPECT_TRUE(plane.hasBucket(plane.ownerBucket("owner-b")));
  EXPECT_EQ(plane.host.resets, 1);
}

TEST_F(NativeAccountTransitionsTest, SignInForTheSameOwnerKeepsLocalAuthorizationButStillPrunes) {
  signIn("owner-a", "token-a");
  plane.fillBucket(plane.ownerBucket("owner-a"));
  plane.fillBucket(plane.ownerBucket("someone-else"));

  ASSERT_TRUE(plane.commit("token-a2", "owner-a").ok());
  expectSettled("owner-a", "token-a2");
  EXPECT_TRUE(plane.terminated.empty());
  EXPECT_EQ(plane.host.resets, 0);
  EXPECT_TRUE(plane.hasBucket(plane.ownerBucket("owner-a")));
  EXPECT_FALSE(plane.hasBucket(plane.ownerBucket("someone-else")));
}

TEST_F(NativeAccountTransitionsTest, WithoutAHostTheStoredLocalAuthorizationStateIsReset) {
  plane.hostRunning = false;
  ASSERT_TRUE(plane.commit("token-b", "owner-b").ok());
  EXPECT_TRUE(store.peek(Key::localAuthorizationV2State).has_value());
  EXPECT_EQ(plane.host.resets, 0);
}

TEST_F(NativeAccountTransitionsTest, AHostStartedDuringTheResetIsResetToo) {
  plane.hostRunning = false;
  test::FakeLocalAuthorizationHost late;
  bool lateRunning = false;
  plane.onStep = [&](std::string_view s) {
    if (s == step::kLocalAuthorizationReset) lateRunning = true;
  };
  // Rewire the host lookup: none at first, the late one once the stored
  // state has been reset.
  NativeAccountTransitionHooks hooks;
  hooks.tokenStore = &store;
  hooks.clock = &plane.clock;
  hooks.executor = plane.io.get_executor();
  hooks.afterDurableStep = [&](std::string_view s) { plane.onStep(s); };
  hooks.localAuthorizationHost = [&]() -> std::optional<LocalAuthorizationHostAccess> {
    if (!lateRunning) return std::nullopt;
    return test::accessTo(late);
  };
  plane.transitions = std::make_shared<NativeAccountTransitions>(std::move(hooks));
  ASSERT_TRUE(plane.commit("token-b", "owner-b").ok());
  EXPECT_TRUE(store.peek(Key::localAuthorizationV2State).has_value());
  EXPECT_EQ(late.resets, 1);
}

// The currency check runs before the first write and again after the reset
// of local authorization; what was written before it failed stays.
TEST_F(NativeAccountTransitionsTest, AFailingCurrencyCheckStopsTheCommitWhereItIs) {
  signIn("owner-a", "token-a");
  int calls = 0;
  auto failOn = [&](int failing) {
    calls = 0;
    return [&calls, failing] { return ++calls != failing; };
  };

  auto first = plane.commit("token-b", "owner-b", std::nullopt, failOn(1));
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().as<NativeAccountCurrencyCheckFailure>());
  EXPECT_EQ(storedRecord()->phase, Phase::prepared);
  EXPECT_EQ(plane.host.resets, 0);

  auto second = plane.commit("token-b", "owner-b", std::nullopt, failOn(2));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(storedRecord()->phase, Phase::committing);
  EXPECT_EQ(plane.host.resets, 1);
  EXPECT_EQ(store.peek(Key::authSessionToken), "token-a");
  EXPECT_FALSE(t().isControllerAdmissionOpen());

  // The retry completes the same transition.
  ASSERT_TRUE(plane.commit("token-b", "owner-b").ok());
  expectSettled("owner-b", "token-b");
}

// ---- refusals ----

struct RefusalCase {
  const char* name;
  std::optional<Phase> leftover;  // a transition in memory before the call
  std::function<NativeAccountTransitionStatus(test::AccountTransitionPlane&, const std::string& leftoverId)> call;
};

const RefusalCase kRefusalCases[] = {
    {"commit with a blank token", std::nullopt, [](auto& p, auto&) { return p.commit(" \n\t", "owner-b"); }},
    {"commit with a blank owner", std::nullopt, [](auto& p, auto&) { return p.commit("token-b", "  "); }},
    {"commit with a handle but nothing prepared", std::nullopt,
     [](auto& p, auto&) { return p.commit("token-b", "owner-b", NativeAccountSessionTransitionHandle{"X"}); }},
    {"commit with the handle of another transition", Phase::prepared,
     [](auto& p, auto&) { return p.commit("token-b", "owner-b", NativeAccountSessionTransitionHandle{"other"}); }},
    {"commit with the handle of a preparing record", Phase::preparing,
     [](auto& p, const std::string& id) {
       return p.commit("token-b", "owner-b", NativeAccountSessionTransitionHandle{id});
     }},
    {"commit with a handle while another owner is incoming", Phase::committing,
     [](auto& p, const std::string& id) {
       return p.commit("token-c", "owner-c", NativeAccountSessionTransitionHandle{id});
     }},
    {"commit without handle while another owner is incoming", Phase::committing,
     [](auto& p, auto&) { return p.commit("token-c", "owner-c"); }},
    {"rollback with nothing prepared", std::nullopt,
     [](auto& p, auto&) { return p.rollback(NativeAccountSessionTransitionHandle{"X"}); }},
    {"rollback of a preparing record", Phase::preparing,
     [](auto& p, const std::string& id) { return p.rollback(NativeAccountSessionTransitionHandle{id}); }},
    {"rollback of a committing record", Phase::committing,
     [](auto& p, const std::string& id) { return p.rollback(NativeAccountSessionTransitionHandle{id}); }},
    {"rollback with the handle of another transition", Phase::prepared,
     [](auto& p, auto&) { return p.rollback(NativeAccountSessionTransitionHandle{"other"}); }},
};

TEST_F(NativeAccountTransitionsTest, RefusalsChangeNothing) {
  for (const RefusalCase& c : kRefusalCases) {
    SCOPED_TRACE(c.name);
    testing::FaultyTokenStore caseStore;
    caseStore.put(Key::accountOwnerId, "owner-a");
    caseStore.put(Key::authSessionToken, "token-a");
    std::string id = "LEFTOVER-ID";
    if (c.leftover) {
      PersistedNativeAccountSessionTransition record{1,         id,           *c.leftover, "owner-a",
                                                     "token-a", std::nullopt, std::nullopt};
      if (*c.leftover == Phase::preparing) record.previousOwnerId = record.previousAccessToken = std::nullopt;
      if (*c.leftover == Phase::committing) {
        record.incomingOwnerId = "owner-b";
        record.incomingAccessToken = "token-b";
      }
      caseStore.put(Key::nativeAccountSessionTransition, json::encode(record).value());
    }
    test::AccountTransitionPlane p(caseStore);
    p.start();
    p.recover();
    const int writes = caseStore.writes;
    const std::uint64_t generation = p.transitions->controllerAdmissionGeneration();

    auto outcome = c.call(p, id);
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().isAuthorizationFailed()) << outcome.error().description();
    EXPECT_EQ(caseStore.writes, writes);
    EXPECT_EQ(caseStore.peek(Key::authSessionToken), "token-a");
    EXPECT_FALSE(p.transitions->isOperationInProgress());
    // A leftover keeps admission shut; without one nothing was taken.
    EXPECT_EQ(p.transitions->isControllerAdmissionOpen(), !c.leftover);
    if (!c.leftover) {
      EXPECT_EQ(p.transitions->controllerAdmissionGeneration(), generation);
    }
  }
}

TEST_F(NativeAccountTransitionsTest, ASecondOperationWhileOneRunsIsRefused) {
  plane.recover();
  // Started while the commit waits for sessions to end.
  std::optional<NativeAccountTransitionStatus> nested;
  plane.onStep = [&](std::string_view s) {
    if (s != step::kCommitting) return;
    asio::co_spawn(plane.io, t().signOutNativeAccount({}),
                   [&](std::exception_ptr, NativeAccountTransitionStatus status) { nested.emplace(status); });
  };
  ASSERT_TRUE(plane.commit("token-b", "owner-b").ok());
  ASSERT_TRUE(nested);
  ASSERT_FALSE(nested->ok());
  EXPECT_TRUE(nested->error().isAuthorizationFailed());
  expectSettled("owner-b", "token-b");
}

// ---- rollback ----

struct RollbackCase {
  const char* name;
  std::optional<std::string> owner;
  std::optional<std::string> token;
};

const RollbackCase kRollbackCases[] = {
    {"an account was signed in", "owner-a", "token-a"},
    {"no account was signed in", std::nullopt, std::nullopt},
};

TEST_F(NativeAccountTransitionsTest, RollbackRestoresTheCapturedAccount) {
  for (const RollbackCase& c : kRollbackCases) {
    SCOPED_TRACE(c.name);
    testing::FaultyTokenStore caseStore;
    if (c.owner) caseStore.put(Key::accountOwnerId, *c.owner);
    if (c.token) caseStore.put(Key::authSessionToken, *c.token);
    test::AccountTransitionPlane p(caseStore);
    p.start();
    auto handle = p.prepare();
    ASSERT_TRUE(handle.ok());
    // Something else wrote the account meanwhile.
    caseStore.put(Key::accountOwnerId, "intruder");
    caseStore.put(Key::authSessionToken, "intruder-token");

    ASSERT_TRUE(p.rollback(*handle).ok());
    EXPECT_EQ(caseStore.peek(Key::accountOwnerId), c.owner);
    EXPECT_EQ(caseStore.peek(Key::authSessionToken), c.token);
    EXPECT_FALSE(caseStore.peek(Key::nativeAccountSessionTransition));
    EXPECT_TRUE(p.transitions->isControllerAdmissionOpen());
    EXPECT_FALSE(p.transitions->recoveryStatusMessage());
  }
}

TEST_F(NativeAccountTransitionsTest, PrepareWithHalfAnAccountStoredFailsAndKeepsAdmissionShut) {
  store.put(Key::accountOwnerId, "owner-a");
  auto handle = plane.prepare();
  ASSERT_FALSE(handle.ok());
  EXPECT_TRUE(isRefusal(handle.error()));
  EXPECT_EQ(storedRecord()->phase, Phase::preparing);
  EXPECT_FALSE(t().isControllerAdmissionOpen());
  // Once the account is whole again the same transition goes on.
  store.put(Key::authSessionToken, "token-a");
  auto again = plane.prepare();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, storedRecord()->id);
  EXPECT_EQ(storedRecord()->phase, Phase::prepared);
}

// ---- sign-out ----

TEST_F(NativeAccountTransitionsTest, SignOutForgetsEveryOwnerAndEndsEverySession) {
  // A commit for owner-c was interrupted after it recorded owner-b as the
  // previous owner; owner-a is what the store holds now.
  signIn("owner-a", "token-a");
  storeRecord({1, "PENDING", Phase::committing, "owner-b", "token-b", "owner-c", "token-c"});
  for (const char* owner : {"owner-a", "owner-b", "owner-c"}) plane.fillBucket(plane.ownerBucket(owner));
  const std::string directBucket = plane.bucket(CredentialKind::directAccessSecret, "direct-secret");
  store.put(Key::directAccessSecret, "direct-secret");
  plane.fillBucket(directBucket);

  std::optional<PersistedNativeAccountSessionTransition> recordAtHook;
  bool tokenGoneAtHook = false;
  ASSERT_TRUE(plane
                  .signOut([&] {
                    tokenGoneAtHook = !store.peek(Key::authSessionToken) && !store.peek(Key::accountOwnerId);
                    recordAtHook = storedRecord();
                  })
                  .ok());

  EXPECT_TRUE(tokenGoneAtHook);
  ASSERT_TRUE(recordAtHook);
  EXPECT_EQ(recordAtHook->id, "PENDING");
  EXPECT_EQ(recordAtHook->phase, Phase::committing);
  EXPECT_EQ(recordAtHook->previousOwnerId, "owner-a");  // the smallest
  EXPECT_FALSE(recordAtHook->incomingOwnerId);
  EXPECT_EQ(plane.endedAll, std::vector<std::string>{"native_account_logout"});
  EXPECT_EQ(plane.terminated, (std::vector<std::string>{"native_account_logout", "native_account_logout"}));
  EXPECT_EQ(plane.host.resets, 1);
  for (const char* owner : {"owner-a", "owner-b", "owner-c"}) EXPECT_FALSE(plane.hasBucket(plane.ownerBucket(owner)));
  EXPECT_TRUE(plane.hasBucket(directBucket));
  expectSettled(std::nullopt, std::nullopt);
}

TEST_F(NativeAccountTransitionsTest, SignOutWithNothingSignedInStillResetsLocalAuthorization) {
  ASSERT_TRUE(plane.signOut().ok());
  EXPECT_EQ(plane.endedAll, std::vector<std::string>{"native_account_logout"});
  EXPECT_EQ(plane.host.resets, 1);
  EXPECT_NE(std::find(plane.steps.begin(), plane.steps.end(), step::kFinished), plane.steps.end());
  expectSettled(std::nullopt, std::nullopt);
}

TEST_F(NativeAccountTransitionsTest, SignOutIsRefusedWhileASessionIsActive) {
  signIn("owner-a", "token-a");
  plane.recover();
  const std::uint64_t generation = t().controllerAdmissionGeneration();
  plane.sessionsActive = true;
  auto refused = plane.signOut();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(*refused.error().as<ControllerApprovalActionError>(), ControllerApprovalActionError::sessionActive);
  EXPECT_EQ(t().controllerAdmissionGeneration(), generation);
  expectSettled("owner-a", "token-a");
}

TEST_F(NativeAccountTransitionsTest, SessionStartingAfterTheLeaseGivesItBackWhenNothingWasPending) {
  signIn("owner-a", "token-a");
  plane.recover();
  // The first check passes; the second, after the lease, does not.
  int checks = 0;
  NativeAccountTransitionHooks hooks;
  hooks.tokenStore = &store;
  hooks.clock = &plane.clock;
  hooks.hasActiveSessions = [&] { return ++checks > 1; };
  plane.transitions = std::make_shared<NativeAccountTransitions>(std::move(hooks));
  plane.recover();
  auto refused = plane.signOut();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().as<ControllerApprovalActionError>());
  EXPECT_TRUE(t().isControllerAdmissionOpen());
  EXPECT_EQ(t().controllerAdmissionGeneration(), 3u);  // recovery, lease, release
}

TEST_F(NativeAccountTransitionsTest, OnlySignOutLeavesAnUnreadableRecord) {
  store.put(Key::nativeAccountSessionTransition, "{not json");
  plane.recover();
  EXPECT_TRUE(t().isTransitionUnreadable());
  EXPECT_FALSE(t().isControllerAdmissionOpen());
  EXPECT_EQ(t().recoveryStatusMessage(), std::string(kNativeAccountRecoveryUnreadableMessage));

  auto prepared = plane.prepare();
  ASSERT_FALSE(prepared.ok());
  EXPECT_TRUE(isRefusal(prepared.error()));
  auto committed = plane.commit("token-b", "owner-b");
  ASSERT_FALSE(committed.ok());
  EXPECT_TRUE(isRefusal(committed.error()));
  EXPECT_EQ(store.peek(Key::nativeAccountSessionTransition), "{not json");

  ASSERT_TRUE(plane.signOut().ok());
  EXPECT_FALSE(t().isTransitionUnreadable());
  expectSettled(std::nullopt, std::nullopt);
  ASSERT_TRUE(plane.commit("token-b", "owner-b").ok());
  expectSettled("owner-b", "token-b");
}

// ---- failures that keep the transition pending ----

TEST_F(NativeAccountTransitionsTest, ARecordThatCannotBeWrittenBlocksControllersAndSaysSo) {
  signIn("owner-a", "token-a");
  store.failWrites(Key::nativeAccountSessionTransition);
  auto committed = plane.commit("token-b", "owner-b");
  ASSERT_FALSE(committed.ok());
  EXPECT_TRUE(committed.error().as<TokenStoreError>());
  EXPECT_EQ(t().recoveryStatusMessage(), kUnsecured);
  EXPECT_EQ(plane.shown.back(), kUnsecured);
  EXPECT_FALSE(t().isControllerAdmissionOpen());
  EXPECT_EQ(store.peek(Key::authSessionToken), "token-a");

  store.failWrites(Key::nativeAccountSessionTransition, false);
  ASSERT_TRUE(plane.commit("token-b", "owner-b").ok());
  expectSettled("owner-b", "token-b");
  EXPECT_EQ(plane.withdrawn.back(), kUnsecured);
}

TEST_F(NativeAccountTransitionsTest, ALockedDownLedgerStopsCommitAndSignOutAtTheLedgerStep) {
  signIn("owner-a", "token-a");
  store.put(Key::controllerApprovalLockdown, "1");
  auto committed = plane.commit("token-b", "owner-b");
  ASSERT_FALSE(committed.ok());
  ASSERT_TRUE(committed.error().as<VantrelControllerApprovalError>());
  EXPECT_TRUE(committed.error().as<VantrelControllerApprovalError>()->isLedgerUnreadable());
  EXPECT_EQ(storedRecord()->phase, Phase::committing);
  EXPECT_FALSE(t().isControllerAdmissionOpen());

  auto signedOut = plane.signOut();
  ASSERT_FALSE(signedOut.ok());
  EXPECT_TRUE(signedOut.error().as<VantrelControllerApprovalError>());
  EXPECT_EQ(storedRecord()->phase, Phase::committing);
  EXPECT_FALSE(t().isControllerAdmissionOpen());

  ASSERT_TRUE(store.remove(Key::controllerApprovalLockdown).ok());
  ASSERT_TRUE(plane.signOut().ok());
  expectSettled(std::nullopt, std::nullopt);
}

TEST_F(NativeAccountTransitionsTest, ALocalAuthorizationResetFailureKeepsTheCommitPending) {
  plane.host.resetFailure = VantrelLocalAuthorizationHostError(TokenStoreError::io("disk full"));
  auto committed = plane.commit("token-b", "owner-b");
  ASSERT_FALSE(committed.ok());
  EXPECT_TRUE(committed.error().as<TokenStoreError>());
  EXPECT_EQ(storedRecord()->phase, Phase::committing);
  EXPECT_FALSE(store.peek(Key::authSessionToken));
  EXPECT_EQ(plane.approvalChanges, 0);
}

// ---- restarts ----

TEST_F(NativeAccountTransitionsTest, ACommittingRecordFromTheLastRunIsFinishedThroughItsHandle) {
  signIn("owner-a", "token-a");
  storeRecord({1, "LEFT-BEHIND", Phase::committing, "owner-a", "token-a", "owner-b", "token-b"});
  plane.recover();
  EXPECT_EQ(t().recoveryStatusMessage(), std::string(kNativeAccountRecoveryInterruptedMessage));
  EXPECT_FALSE(t().isControllerAdmissionOpen());

  auto handle = plane.prepare();
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle->id, "LEFT-BEHIND");
  EXPECT_EQ(storedRecord()->phase, Phase::committing);  // returned unchanged
  ASSERT_TRUE(plane.commit("token-b", "owner-b", *handle).ok());
  expectSettled("owner-b", "token-b");
}

// ---- HostAccount's closures ----

TEST_F(NativeAccountTransitionsTest, TheCoordinatorsClosuresPassItsOwnErrorsBack) {
  signIn("owner-a", "token-a");
  NativeAccountSessionTransitions closures = makeNativeAccountSessionTransitions(plane.transitions);

  auto handle = plane.run(closures.prepareCredentialTransition());
  ASSERT_TRUE(handle.ok());

  // The check's own error comes back as it was.
  NativeAccountSessionTransitions::Check stale = []() -> HostAccountStatus {
    return Unexpected{HostAccountError(AccountSignInError{})};
  };
  auto notCurrent = plane.run(closures.commit("token-b", "owner-b", *handle, stale));
  ASSERT_FALSE(notCurrent.ok());
  EXPECT_TRUE(notCurrent.error().accountSignInError());

  // A refusal is a transition failure with its text.
  auto refused = plane.run(closures.rollbackCredentialTransition(NativeAccountSessionTransitionHandle{"other"}));
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().transitionFailure());
  EXPECT_EQ(refused.error().description(), "Local authorization failed.");

  // A store error stays a store error.
  store.failWrites(Key::accountOwnerId);
  auto storeFailure = plane.run(closures.commit("token-b", "owner-b", *handle, {}));
  ASSERT_FALSE(storeFailure.ok());
  EXPECT_TRUE(storeFailure.error().tokenStoreError());
  store.failWrites(Key::accountOwnerId, false);

  ASSERT_TRUE(plane.run(closures.commit("token-b", "owner-b", *handle, {})).ok());
  bool completed = false;
  ASSERT_TRUE(plane.run(closures.signOut([&] { completed = true; })).ok());
  EXPECT_TRUE(completed);
  expectSettled(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace vantrel
