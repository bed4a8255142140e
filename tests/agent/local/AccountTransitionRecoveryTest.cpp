// What the next start makes of a stored account transition: the recovery
// table, and every account change stopped after each of its durable steps
// (the token-store folder copied at that moment is what a crash leaves).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/storage/FileTokenStore.h"
#include "tests/agent/local/AccountTransitionFixture.h"
#include "tests/support/FaultyTokenStore.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Key = VantrelTokenKey;
using Phase = PersistedNativeAccountSessionTransition::Phase;
using test::AccountTransitionScenario;
using test::StoredAccount;

const std::string kInterrupted(kNativeAccountRecoveryInterruptedMessage);
const std::string kUnreadable(kNativeAccountRecoveryUnreadableMessage);

std::string recordText(const PersistedNativeAccountSessionTransition& record) { return json::encode(record).value(); }

enum class Outcome { noTransition, pending, unreadable };

struct RecoveryCase {
  const char* name;
  std::optional<std::string> stored;  // the record's text
  StoredAccount account;
  Outcome outcome;
  bool recordKept;
  bool failRead = false;
  bool failRemove = false;
};

const RecoveryCase kRecoveryCases[] = {
    {"nothing stored", std::nullopt, {"owner-a", "token-a"}, Outcome::noTransition, false},
    {"finished sign-in: only the record was left",
     recordText({1, "T", Phase::authorizationReconciled, std::nullopt, std::nullopt, "owner-b", "token-b"}),
     {"owner-b", "token-b"},
     Outcome::noTransition,
     false},
    {"finished sign-out with both entries gone",
     recordText({1, "T", Phase::authorizationReconciled, "owner-a", std::nullopt, std::nullopt, std::nullopt}),
     {},
     Outcome::noTransition,
     false},
    {"reconciled, but the stored owner differs by white space",
     recordText({1, "T", Phase::authorizationReconciled, std::nullopt, std::nullopt, "owner-b", "token-b"}),
     {" owner-b", "token-b"},
     Outcome::pending,
     true},
    {"reconciled sign-out, but an account is stored",
     recordText({1, "T", Phase::authorizationReconciled, "owner-a", std::nullopt, std::nullopt, std::nullopt}),
     {"owner-a", "token-a"},
     Outcome::pending,
     true},
    {"reconciled with only an incoming owner never matches",
     recordText({1, "T", Phase::authorizationReconciled, std::nullopt, std::nullopt, "owner-b", std::nullopt}),
     {"owner-b", std::nullopt},
     Outcome::pending,
     true},
    {"prepared",
     recordText({1, "T", Phase::prepared, "owner-a", "token-a", std::nullopt, std::nullopt}),
     {"owner-a", "token-a"},
     Outcome::pending,
     true},
    {"committing",
     recordText({1, "T", Phase::committing, "owner-a", "token-a", "owner-b", "token-b"}),
     {"owner-b", "token-b"},
     Outcome::pending,
     true},
    {"version 2, otherwise valid", R"({"version":2,"id":"T","phase":"prepared"})", {}, Outcome::unreadable, true},
    {"unknown phase", R"({"version":1,"id":"T","phase":"finished"})", {}, Outcome::unreadable, true},
    {"no id", R"({"version":1,"phase":"prepared"})", {}, Outcome::unreadable, true},
    {"not JSON", "{\"version\":1,", {}, Outcome::unreadable, true},
    {"the record cannot be read", std::nullopt, {}, Outcome::unreadable, false, true},
    {"a finished record that cannot be deleted",
     recordText({1, "T", Phase::authorizationReconciled, std::nullopt, std::nullopt, "owner-b", "token-b"}),
     {"owner-b", "token-b"},
     Outcome::unreadable,
     true,
     false,
     true},
};

TEST(AccountTransitionRecoveryTest, WhatTheNextStartMakesOfTheStoredRecord) {
  for (const RecoveryCase& c : kRecoveryCases) {
    SCOPED_TRACE(c.name);
    testing::FaultyTokenStore store;
    test::storeAccount(store, c.account);
    if (c.stored) store.put(Key::nativeAccountSessionTransition, *c.stored);
    if (c.failRead) store.failReads(Key::nativeAccountSessionTransition);
    if (c.failRemove) store.failRemovals(Key::nativeAccountSessionTransition);
    test::AccountTransitionPlane plane(store);
    auto t = plane.start();
    EXPECT_FALSE(t->isControllerAdmissionOpen());

    plane.recover();
    EXPECT_FALSE(t->isRecoveryPending());
    EXPECT_EQ(t->controllerAdmissionGeneration(), 1u);
    EXPECT_EQ(t->isControllerAdmissionOpen(), c.outcome == Outcome::noTransition);
    EXPECT_EQ(t->transition().has_value(), c.outcome == Outcome::pending);
    EXPECT_EQ(t->isTransitionUnreadable(), c.outcome == Outcome::unreadable);
    const std::optional<std::string> message = c.outcome == Outcome::pending      ? std::optional(kInterrupted)
                                               : c.outcome == Outcome::unreadable ? std::optional(kUnreadable)
                                                                                  : std::nullopt;
    EXPECT_EQ(t->recoveryStatusMessage(), message);
    EXPECT_EQ(store.peek(Key::nativeAccountSessionTransition).has_value(), c.recordKept);
    // The host hears the outcome with the recovery's generation.
    ASSERT_FALSE(plane.host.admissions.empty());
    EXPECT_EQ(plane.host.admissions.back(), std::pair(c.outcome == Outcome::noTransition, std::uint64_t{1}));
  }
}

TEST(AccountTransitionRecoveryTest, EveryOperationWaitsForRecoveryFirst) {
  testing::FaultyTokenStore store;
  test::storeAccount(store, {"owner-a", "token-a"});
  store.put(Key::nativeAccountSessionTransition,
            recordText({1, "LEFT", Phase::prepared, "owner-a", "token-a", std::nullopt, std::nullopt}));
  test::AccountTransitionPlane plane(store);
  auto t = plane.start();
  // No recovery call of its own: rollback recovers, then finds its record.
  ASSERT_TRUE(plane.rollback(NativeAccountSessionTransitionHandle{"LEFT"}).ok());
  EXPECT_FALSE(t->isRecoveryPending());
  EXPECT_TRUE(t->isControllerAdmissionOpen());
  EXPECT_EQ(plane.withdrawn, std::vector<std::string>{kInterrupted});
}

TEST(AccountTransitionRecoveryTest, TwoWaitersApplyTheStoredStateOnce) {
  testing::FaultyTokenStore store;
  store.put(Key::nativeAccountSessionTransition,
            recordText({1, "LEFT", Phase::preparing, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  test::AccountTransitionPlane plane(store);
  auto t = plane.start();
  asio::co_spawn(plane.io, t->recoverNativeAccountTransition(), asio::detached);
  asio::co_spawn(plane.io, t->recoverNativeAccountTransition(), asio::detached);
  plane.settle();
  EXPECT_EQ(t->controllerAdmissionGeneration(), 1u);
  EXPECT_EQ(plane.shown, std::vector<std::string>{kInterrupted});
  ASSERT_TRUE(t->transition());
  EXPECT_EQ(t->transition()->id, "LEFT");
}

// ---- stopped after each durable step ----

using test::TemporaryFolder;

FileTokenStore openStore(const fs::path& folder) { return FileTokenStore::open(folder).value(); }

// Runs the scenario in `folder` and copies the folder after each durable
// step into `snapshots/<n>`; gives how many steps there were.
int runCopyingEachStep(AccountTransitionScenario scenario, const fs::path& folder, const fs::path& snapshots) {
  FileTokenStore store = openStore(folder);
  test::storeAccount(store, test::initialAccount(scenario));
  test::AccountTransitionPlane plane(store);
  auto t = plane.start();
  int count = 0;
  plane.onStep = [&](std::string_view) {
    ++count;
    fs::copy(folder, snapshots / std::to_string(count), fs::copy_options::recursive);
  };
  auto outcome = plane.run(test::runScenario(t, scenario));
  EXPECT_TRUE(outcome.ok()) << outcome.error().description();
  return count;
}

TEST(AccountTransitionRecoveryTest, AChangeStoppedAfterAnyDurableStepRecoversToAConsistentState) {
  for (AccountTransitionScenario scenario : test::kAllAccountTransitionScenarios) {
    TemporaryFolder temporary;
    const fs::path live = temporary.path() / "live";
    const fs::path snapshots = temporary.path() / "steps";
    fs::create_directories(live);
    fs::create_directories(snapshots);
    const int steps = runCopyingEachStep(scenario, live, snapshots);
    ASSERT_GE(steps, 2);

    int pending = 0;
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE(std::string(test::scenarioName(scenario)) + " stopped after step " + std::to_string(n));
      FileTokenStore store = openStore(snapshots / std::to_string(n));
      if (test::expectRecoversConsistently(store, scenario)) ++pending;
    }
    EXPECT_EQ(pending, steps - test::stepsLeavingNothingPending(scenario)) << test::scenarioName(scenario);
  }
}

}  // namespace
}  // namespace vantrel
