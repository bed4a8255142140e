#include "agent/local/AuthenticationFailureBudget.h"

#include <gtest/gtest.h>

#include "core/concurrency/ManualClock.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

class AuthFailureBudgetsTest : public ::testing::Test {
 protected:
  ManualClock clock;
  LocalAuthFailureBudgets budgets = LocalAuthFailureBudgets::standard();
  const AuthFailureKey pairing{"192.168.1.20", AuthFailureScope::pairingCode};
  const AuthFailureKey direct{"192.168.1.20", AuthFailureScope::directAccessController};
  const AuthFailureKey otherHost{"192.168.1.21", AuthFailureScope::pairingCode};
};

TEST_F(AuthFailureBudgetsTest, TwelveFailuresPerWindowPerHostAndScope) {
  const auto first = clock.now();
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(budgets.hasBudget(pairing, clock.now())) << i;
    budgets.recordFailure(pairing, clock.now());
    clock.advance(1s);
  }
  EXPECT_FALSE(budgets.hasBudget(pairing, clock.now()));
  // Asking again records nothing, so refusals do not extend the refusal.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(budgets.hasBudget(pairing, clock.now()));
  EXPECT_TRUE(budgets.hasBudget(direct, clock.now()));
  EXPECT_TRUE(budgets.hasBudget(otherHost, clock.now()));

  // 300 s after the oldest failure it has aged out: one more try.
  clock.advance(first + 300s - clock.now() - 1ns);
  EXPECT_FALSE(budgets.hasBudget(pairing, clock.now()));
  clock.advance(2ns);
  EXPECT_TRUE(budgets.hasBudget(pairing, clock.now()));
  budgets.recordFailure(pairing, clock.now());
  EXPECT_FALSE(budgets.hasBudget(pairing, clock.now()));
  // The failure list never holds more than one window plus the new one.
  EXPECT_LE(budgets.entries.at(pairing).failures.size(), 12u);
}

TEST_F(AuthFailureBudgetsTest, LadderAuditsPowersOfTwoAndRestartsAfterAQuietWindow) {
  const auto sig = authFailedSignature("invalid_local_pairing_code");
  std::vector<std::int64_t> audited;
  for (int i = 0; i < 9; ++i) {
    if (auto n = budgets.nextAuditAttempt(pairing, sig, clock.now())) audited.push_back(*n);
    clock.advance(1s);
  }
  EXPECT_EQ(audited, (std::vector<std::int64_t>{1, 2, 4, 8}));
  // Another signature of the same key has its own ladder.
  EXPECT_EQ(budgets.nextAuditAttempt(pairing, rateLimitedSignature("too_many_auth_failures"), clock.now()), 1);
  clock.advance(300s);
  EXPECT_EQ(budgets.nextAuditAttempt(pairing, sig, clock.now()), 1);
  EXPECT_EQ(auditDetailForAttempt("invalid_local_pairing_code", 1), "invalid_local_pairing_code");
  EXPECT_EQ(auditDetailForAttempt("invalid_local_pairing_code", 4), "invalid_local_pairing_code (attempt 4)");
}

TEST_F(AuthFailureBudgetsTest, SuccessClearsFailuresButKeepsItsOwnLadder) {
  for (int i = 0; i < 12; ++i) budgets.recordFailure(pairing, clock.now());
  (void)budgets.nextAuditAttempt(pairing, authFailedSignature("x"), clock.now());
  EXPECT_EQ(budgets.nextAuditAttempt(pairing, AuthAuditSignature::success(), clock.now()), 1);
  budgets.clearFailures(pairing);
  EXPECT_TRUE(budgets.hasBudget(pairing, clock.now()));
  EXPECT_EQ(budgets.nextAuditAttempt(pairing, AuthAuditSignature::success(), clock.now()), 2);
  // The failure ladder was dropped, so the same failure is a first again.
  EXPECT_EQ(budgets.nextAuditAttempt(pairing, authFailedSignature("x"), clock.now()), 1);

  // An entry with nothing but failures disappears.
  budgets.recordFailure(direct, clock.now());
  budgets.clearFailures(direct);
  EXPECT_FALSE(budgets.entries.contains(direct));
}

TEST_F(AuthFailureBudgetsTest, SweepRunsAboveThresholdAtMostOncePerInterval) {
  for (int i = 0; i < 512; ++i)
    budgets.recordFailure({"10.0.0." + std::to_string(i), AuthFailureScope::pairingCode}, clock.now());
  EXPECT_FALSE(budgets.lastSweptAt);
  clock.advance(301s);
  budgets.recordFailure({"fresh-1", AuthFailureScope::pairingCode}, clock.now());  // 513 entries: sweeps
  ASSERT_TRUE(budgets.lastSweptAt);
  EXPECT_EQ(budgets.entries.size(), 1u);

  for (int i = 0; i < 512; ++i)
    budgets.recordFailure({"10.1.0." + std::to_string(i), AuthFailureScope::pairingCode}, clock.now());
  // Above the threshold again, but the last sweep was less than 1 s ago.
  EXPECT_EQ(budgets.entries.size(), 513u);
  clock.advance(301s);
  const auto swept = *budgets.lastSweptAt;
  budgets.lastSweptAt = clock.now() - 500ms;
  budgets.recordFailure({"fresh-2", AuthFailureScope::pairingCode}, clock.now());
  EXPECT_EQ(budgets.entries.size(), 514u);
  clock.advance(500ms);
  budgets.recordFailure({"fresh-3", AuthFailureScope::pairingCode}, clock.now());
  EXPECT_EQ(budgets.entries.size(), 2u);  // fresh-2 and fresh-3 are inside the window
  EXPECT_GT(*budgets.lastSweptAt, swept);
}

TEST(LocalPairingLockoutTest, HundredthWrongCodeLocksOnceAndOnlyResetUnlocks) {
  LocalPairingLockout lockout;
  int lockSteps = 0;
  for (int i = 0; i < 99; ++i) lockSteps += lockout.recordWrongPairingCode();
  EXPECT_FALSE(lockout.isLocked());
  EXPECT_TRUE(lockout.recordWrongPairingCode());
  EXPECT_TRUE(lockout.isLocked());
  EXPECT_FALSE(lockout.recordWrongPairingCode());  // the 101st changes nothing
  EXPECT_EQ(lockout.failures(), 100);
  EXPECT_EQ(lockSteps, 0);
  lockout.noteSuccessfulPairing();  // a success never lifts the lock
  EXPECT_TRUE(lockout.isLocked());
  lockout.reset();
  EXPECT_FALSE(lockout.isLocked());
  EXPECT_EQ(lockout.failures(), 0);
  lockout.recordWrongPairingCode();
  lockout.noteSuccessfulPairing();
  EXPECT_EQ(lockout.failures(), 0);
  EXPECT_EQ(LocalPairingLockout::lockedOutAuditDetail(),
            "Local pairing disabled after 100 wrong pairing codes. Reset the local pairing code to turn it back on.");
}

// The attack the per-peer forgiveness stops: a paired device polling with the
// right code between a guesser's wrong ones.
TEST(LocalPairingLockoutTest, ASuccessForgivesOnlyItsOwnPeersWrongCodes) {
  LocalPairingLockout lockout;
  for (int i = 0; i < 99; ++i) lockout.recordWrongPairingCode("198.51.100." + std::to_string(i % 7));
  lockout.noteSuccessfulPairing("192.168.1.20");
  EXPECT_EQ(lockout.failures(), 99);
  EXPECT_TRUE(lockout.recordWrongPairingCode("198.51.100.9"));
  EXPECT_TRUE(lockout.isLocked());

  lockout.reset();
  for (int i = 0; i < 30; ++i) lockout.recordWrongPairingCode("192.168.1.20");
  for (int i = 0; i < 5; ++i) lockout.recordWrongPairingCode("198.51.100.1");
  lockout.noteSuccessfulPairing("192.168.1.20");
  EXPECT_EQ(lockout.failures(), 5);
  lockout.noteSuccessfulPairing("192.168.1.20");  // nothing left to forgive
  EXPECT_EQ(lockout.failures(), 5);
}

// Wrong codes counted from a reset, then what the next step sees. Every
// wrong code counts one, whoever sent it and however slowly; a success takes
// back only its own peer's.
struct LockoutBoundaryCase {
  const char* name;
  int wrongBefore;
  const char* successFrom;  // a pairing succeeds from this peer after the first wrong code, or none
  bool locked;
  std::int64_t failures;
};
const LockoutBoundaryCase kLockoutBoundary[] = {
    {"NinetyNineStayOpen", 99, nullptr, false, 99},
    {"HundredLock", 100, nullptr, true, 100},
    {"HundredAndOneCountNoFurther", 101, nullptr, true, 100},
    {"TheGuessersOwnSuccessTakesBackItsFirstCode", 100, "198.51.100.1", false, 99},
    {"AnotherPeersSuccessTakesBackNothing", 100, "192.168.1.20", true, 100},
};
class LocalPairingLockoutBoundaryTest : public ::testing::TestWithParam<LockoutBoundaryCase> {};
TEST_P(LocalPairingLockoutBoundaryTest, CountsEveryWrongCodeFromTheLastReset) {
  const LockoutBoundaryCase& c = GetParam();
  LocalPairingLockout lockout;
  // A count left over from before the reset must not count.
  for (int i = 0; i < 42; ++i) lockout.recordWrongPairingCode("198.51.100.1");
  lockout.reset();
  int lockSteps = 0;
  for (int i = 0; i < c.wrongBefore; ++i) {
    lockSteps += lockout.recordWrongPairingCode("198.51.100.1");
    if (i == 0 && c.successFrom) lockout.noteSuccessfulPairing(c.successFrom);
  }
  EXPECT_EQ(lockout.isLocked(), c.locked);
  EXPECT_EQ(lockout.failures(), c.failures);
  EXPECT_EQ(lockSteps, c.locked ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(Boundary, LocalPairingLockoutBoundaryTest, ::testing::ValuesIn(kLockoutBoundary),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
