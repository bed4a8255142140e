#include "core/localauth/Ceremonies.h"

#include <gtest/gtest.h>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;

Clock::WallTime wallAt(double secondsSince1970) {
  return Clock::WallTime(duration_cast<Clock::WallTime::duration>(std::chrono::duration<double>(secondsSince1970)));
}

class CeremonyTest : public ::testing::Test {
 protected:
  LocalAuthorizationCeremonyIssuer issuer;
  LocalAuthorizationConsumedCeremonyTable consumed;
  const Bytes random = Bytes(16, 0xA5);

  LocalAuthorizationCeremonyIssuer::Issued issueAt(double seconds) {
    auto issued = issuer.issue(random, wallAt(seconds));
    EXPECT_TRUE(issued);
    return *issued;
  }
};

TEST_F(CeremonyTest, IdCarriesTheTruncatedExpiryAndChallengeIsItsMAC) {
  auto issued = issueAt(1'000.7);
  EXPECT_EQ(issued.ceremonyId.size(), 41u);
  EXPECT_EQ(issued.challenge.size(), 43u);
  EXPECT_EQ(issued.expiresAt, wallAt(1'060));
  Bytes raw{0, 0, 0, 0, 0, 0, 0x04, 0x24};  // 1060 big-endian
  raw.insert(raw.end(), random.begin(), random.end());
  EXPECT_EQ(issued.ceremonyId, "ceremony_" + base64URLEncodedString(raw));

  // Lives until the whole second before now + 60, and not on it.
  EXPECT_EQ(issuer.verify(issued.ceremonyId, issued.challenge, wallAt(1'059.999)), wallAt(1'060));
  EXPECT_FALSE(issuer.verify(issued.ceremonyId, issued.challenge, wallAt(1'060)));
}

TEST_F(CeremonyTest, IssueRefusesOtherRandomCountsAndOutOfRangeDates) {
  struct Case {
    Bytes random;
    double now;
    const char* reason;
  };
  const Case cases[] = {
      {Bytes(15, 1), 1'000, "15 random bytes"},
      {Bytes(17, 1), 1'000, "17 random bytes"},
      {Bytes(16, 1), -60, "expiry at the epoch itself"},
      {Bytes(16, 1), -1'000, "expiry before 1970"},
  };
  for (const auto& c : cases) {
    auto issued = issuer.issue(c.random, wallAt(c.now));
    ASSERT_FALSE(issued) << c.reason;
    EXPECT_EQ(issued.error(), VantrelLocalAuthorizationError::authorizationFailed) << c.reason;
  }
}

TEST_F(CeremonyTest, VerifyRefusesForgedOrMismatchedPairs) {
  auto issued = issueAt(5'000);
  auto other = issuer.issue(Bytes(16, 0x11), wallAt(5'000));
  ASSERT_TRUE(other);
  std::string changedId = issued.ceremonyId;
  changedId.back() = changedId.back() == 'A' ? 'B' : 'A';
  std::string shortId = issued.ceremonyId.substr(0, issued.ceremonyId.size() - 4);
  struct Case {
    std::string id;
    std::string challenge;
    const char* reason;
  };
  const Case cases[] = {
      {"Ceremony_" + issued.ceremonyId.substr(9), issued.challenge, "prefix in another case"},
      {changedId, issued.challenge, "one character of the id changed"},
      {issued.ceremonyId, other->challenge, "another ceremony's challenge"},
      {shortId, issued.challenge, "id not 24 bytes"},
      {issued.ceremonyId, issued.challenge + "A", "challenge not base64url"},
      {issued.ceremonyId, "", "empty challenge"},
  };
  for (const auto& c : cases) EXPECT_FALSE(issuer.verify(c.id, c.challenge, wallAt(5'001))) << c.reason;

  // Another secret (a restart or a full reset) knows none of the old ceremonies.
  LocalAuthorizationCeremonyIssuer reset;
  EXPECT_FALSE(reset.verify(issued.ceremonyId, issued.challenge, wallAt(5'001)));
  EXPECT_TRUE(issuer.verify(issued.ceremonyId, issued.challenge, wallAt(5'001)));
}

TEST_F(CeremonyTest, CheckRefusesConsumedCeremoniesUntilTheTableForgetsThem) {
  auto issued = issueAt(2'000);
  auto expiry = checkCeremony(issuer, consumed, issued.ceremonyId, issued.challenge, wallAt(2'010));
  ASSERT_TRUE(expiry);
  EXPECT_FALSE(consumed.isConsumed(issued.ceremonyId)) << "the check consumes nothing";

  consumed.consume(issued.ceremonyId, *expiry);
  auto again = checkCeremony(issuer, consumed, issued.ceremonyId, issued.challenge, wallAt(2'011));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), VantrelLocalAuthorizationError::authorizationFailed);

  consumed.pruneExpired(wallAt(2'059));
  EXPECT_TRUE(consumed.isConsumed(issued.ceremonyId));
  consumed.pruneExpired(wallAt(2'060));
  EXPECT_FALSE(consumed.isConsumed(issued.ceremonyId));
}

TEST(ConsumedCeremonyTableTest, AFullTableRefusesNewIdsUntilEntriesExpire) {
  LocalAuthorizationConsumedCeremonyTable table;
  for (int i = 0; i < 1024; ++i) table.consume("ceremony_" + std::to_string(i), wallAt(100));
  EXPECT_EQ(table.count(), 1024u);
  EXPECT_FALSE(table.hasRoom("ceremony_new"));
  EXPECT_TRUE(table.hasRoom("ceremony_7")) << "an id already held always has room";
  table.consume("ceremony_new", wallAt(200));
  EXPECT_FALSE(table.isConsumed("ceremony_new"));

  table.pruneExpired(wallAt(100));
  EXPECT_EQ(table.count(), 0u);
  EXPECT_TRUE(table.hasRoom("ceremony_new"));
  table.consume("ceremony_new", wallAt(200));
  EXPECT_TRUE(table.isConsumed("ceremony_new"));
  table.removeAll();
  EXPECT_EQ(table.count(), 0u);
  EXPECT_EQ(table.limit(), 1024u);
}

class RedemptionBudgetTest : public ::testing::Test {
 protected:
  LocalAuthorizationRedemptionBudget budget;
  const Clock::Instant start = Clock::Instant{} + 10'000s;

  void spendMany(const std::string& peer, int count, Clock::Instant at) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(budget.canSpend(peer, at)) << peer << " spend " << i;
      budget.spend(peer, at);
    }
  }
};

TEST_F(RedemptionBudgetTest, TwelveSpendsBlockAPeerForExactlyTheWindow) {
  budget.spend("10.0.0.2", start);
  spendMany("10.0.0.2", 11, start + 10s);
  EXPECT_FALSE(budget.canSpend("10.0.0.2", start + 299s));
  EXPECT_TRUE(budget.canSpend("10.0.0.3", start + 299s)) << "other peers keep their share";
  // A time equal to the cutoff no longer counts.
  EXPECT_TRUE(budget.canSpend("10.0.0.2", start + 300s));
}

TEST_F(RedemptionBudgetTest, ThirtyTwoSpendsAcrossPeersBlockEveryPeer) {
  spendMany("a", 12, start);
  spendMany("b", 12, start + 1s);
  spendMany("c", 8, start + 2s);
  EXPECT_FALSE(budget.canSpend("d", start + 3s));
  EXPECT_FALSE(budget.canSpend("c", start + 3s));
  EXPECT_TRUE(budget.canSpend("d", start + 300s)) << "the oldest twelve left the window";
}

TEST_F(RedemptionBudgetTest, ForgettingAPeerFreesItsShareAndRefusedSpendsStay) {
  spendMany("a", 11, start);
  spendMany("b", 11, start);
  // a's twelfth redemption was authorized: its record goes.
  budget.spend("a", start + 1s);
  budget.forgetPeer("a");
  EXPECT_EQ(budget.recordedSpends("a"), 0u);
  EXPECT_TRUE(budget.canSpend("a", start + 2s));
  // b's twelfth was refused: it stays counted.
  budget.spend("b", start + 1s);
  EXPECT_FALSE(budget.canSpend("b", start + 2s));
  EXPECT_FALSE(budget.canSpend("b", start + 299s));
}

TEST_F(RedemptionBudgetTest, SpendAndPruneDropTimesThatLeftTheWindow) {
  spendMany("a", 3, start);
  spendMany("b", 1, start + 100s);
  budget.spend("a", start + 300s);
  EXPECT_EQ(budget.recordedSpends("a"), 1u) << "a spend drops the peer's own stale times";
  budget.prune(start + 400s);
  EXPECT_EQ(budget.recordedSpends("b"), 0u);
  EXPECT_EQ(budget.peerCount(), 1u);
  budget.prune(start + 600s);
  EXPECT_EQ(budget.peerCount(), 0u);
}

}  // namespace
}  // namespace vantrel
