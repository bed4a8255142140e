// The admission's room-making under a full table: which connection, if any,
// is shed for a new arrival, and what is refused instead.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpAdmission.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Instant = HttpAdmission::Instant;

// What becomes of the arrival: admitted into room left, refused, or
// admitted in place of the held connection at that index.
constexpr int kRoomLeft = -1;
constexpr int kRefused = -2;

struct Held {
  std::string peer;
  std::chrono::milliseconds age;  // accepted this long before the arrival
  std::size_t headBytes = 0;
  bool headComplete = false;
};

// An open admission holding `held`, each accepted its age before `now`;
// `onCancel` hears which of them is closed.
std::unique_ptr<HttpAdmission> holding(std::size_t maximum, std::size_t perPeer, const std::vector<Held>& held,
                                       Instant now, std::function<void(std::size_t)> onCancel = {}) {
  HttpAdmissionLimits limits;
  limits.maximumConnections = maximum;
  limits.maximumConnectionsPerPeer = perPeer;
  auto admission = std::make_unique<HttpAdmission>(limits);
  admission->open();
  for (std::size_t i = 0; i < held.size(); ++i) {
    auto permit = admission->admitConnection(held[i].peer, now - held[i].age, [onCancel, i] {
      if (onCancel) onCancel(i);
    });
    EXPECT_TRUE(permit) << "held " << i;
    if (!permit) continue;
    admission->noteHeadBytes(*permit, held[i].headBytes);
    if (held[i].headComplete) admission->noteHeadComplete(*permit);
  }
  return admission;
}

struct AdmissionCase {
  const char* name;
  std::size_t maximum;
  std::size_t perPeer;
  std::vector<Held> held;  // in the order they were accepted
  std::string arrival;
  int outcome;
};

// Defaults: a stall is at least 100 ms old and below 1,024 head bytes a second.
const AdmissionCase kCases[] = {
    {"ShedsTheOldestStalled", 3, 9, {{"a", 8s, 1}, {"b", 6s, 2}, {"c", 5s}}, "l", 0},
    {"NeverShedsPastItsHead", 2, 9, {{"a", 8s, 40, true}, {"b", 6s}}, "l", 1},
    {"RefusesWhenAllArePastTheirHead", 2, 9, {{"a", 8s, 40, true}, {"b", 6s, 40, true}}, "l", kRefused},
    {"YoungIsNotYetStalled", 2, 9, {{"a", 90ms}, {"b", 50ms}}, "l", kRefused},
    {"AtTheMinimumRateIsNotStalled", 2, 9, {{"a", 1s, 1024}, {"b", 1s, 1023}}, "l", 1},
    {"ShedsFromThePeerHoldingMost", 4, 9, {{"x", 9s}, {"y", 8s}, {"y", 7s}, {"y", 6s}}, "l", 1},
    {"EqualPeersDoNotShedEachOther", 4, 9, {{"x", 9s}, {"x", 8s}, {"y", 7s}, {"y", 6s}}, "x", kRefused},
    {"ShedsFromAPeerTwoAhead", 4, 9, {{"x", 9s}, {"x", 8s}, {"x", 7s}, {"y", 6s}}, "y", 0},
    {"APeerWithNoneShedsFromOnes", 2, 9, {{"x", 9s}, {"y", 8s}}, "l", 0},
    {"AtItsOwnLimitShedsItsOwn", 9, 2, {{"z", 9s}, {"a", 8s}, {"a", 7s}}, "a", 1},
    {"AtItsOwnLimitWithNoneStalled", 9, 2, {{"z", 9s}, {"a", 8s, 40, true}, {"a", 50ms}}, "a", kRefused},
    {"RoomLeftShedsNothing", 4, 9, {{"a", 9s}, {"b", 8s}}, "l", kRoomLeft},
};

class HttpAdmissionShedTest : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(HttpAdmissionShedTest, ShedsOrRefuses) {
  const auto& c = GetParam();
  const Instant now = Instant{} + 24h;
  std::vector<int> cancelled(c.held.size(), 0);
  auto made = holding(c.maximum, c.perPeer, c.held, now, [&cancelled](std::size_t i) { ++cancelled[i]; });
  auto& admission = *made;

  int arrivalCancelled = 0;
  auto onCancel = [&] { ++arrivalCancelled; };
  const bool admitted = admission.admitConnection(c.arrival, now, onCancel).has_value();
  const bool shed = c.outcome >= 0;
  EXPECT_EQ(admitted, c.outcome != kRefused);
  for (std::size_t i = 0; i < c.held.size(); ++i) {
    EXPECT_EQ(cancelled[i], static_cast<int>(i) == c.outcome ? 1 : 0) << "held " << i;
  }
  EXPECT_EQ(admission.shedConnections(), shed ? 1u : 0u);
  EXPECT_EQ(admission.activeConnections(), c.held.size() + (admitted ? 1 : 0) - (shed ? 1 : 0));
  EXPECT_LE(admission.activeConnections(), c.maximum);
  EXPECT_EQ(arrivalCancelled, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpAdmissionShedTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NextShedCase {
  const char* name;
  std::size_t maximum;
  std::size_t perPeer;
  std::vector<Held> held;
  std::string arrival;
  std::optional<std::chrono::milliseconds> shedIn;  // from the arrival; none when no connection can stall
};

const NextShedCase kNextShedCases[] = {
    {"YoungStallAtTheMinimumAge", 2, 9, {{"a", 90ms}, {"b", 50ms}}, "l", 10ms},
    // 200 bytes are under the rate only once spread over more than 195 ms.
    {"HeadBytesPushTheStallBack", 2, 9, {{"a", 50ms, 200}, {"b", 20ms, 500}}, "l", 146ms},
    {"AlreadyStalledIsAMomentAway", 2, 9, {{"a", 1s}, {"b", 10ms}}, "l", 1ms},
    {"PastTheirHeadNeverStall", 2, 9, {{"a", 10ms, 40, true}, {"b", 10ms, 40, true}}, "l", std::nullopt},
    {"EqualPeersWaitForNothing", 4, 9, {{"x", 9ms}, {"x", 8ms}, {"y", 7ms}, {"y", 6ms}}, "x", std::nullopt},
    {"AtItsOwnLimitWaitsForItsOwn", 9, 2, {{"z", 99ms}, {"a", 8s, 40, true}, {"a", 50ms}}, "a", 50ms},
};

class HttpAdmissionNextShedTest : public ::testing::TestWithParam<NextShedCase> {};

// When an arrival refused now could find room by shedding, so that it may
// wait for that moment instead.
TEST_P(HttpAdmissionNextShedTest, SaysWhenAConnectionMayStall) {
  const auto& c = GetParam();
  const Instant now = Instant{} + 24h;
  auto made = holding(c.maximum, c.perPeer, c.held, now);
  auto& admission = *made;
  const auto at = admission.nextShedAt(c.arrival, now);
  ASSERT_EQ(at.has_value(), c.shedIn.has_value());
  if (at) EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*at - now), *c.shedIn);
  // At that moment the arrival finds its room.
  if (at && c.shedIn != 1ms) {
    EXPECT_FALSE(admission.admitConnection(c.arrival, *at - 1ms, [] {}));
    EXPECT_TRUE(admission.admitConnection(c.arrival, *at, [] {}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpAdmissionNextShedTest, ::testing::ValuesIn(kNextShedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Peers that reconnect whatever is shed settle instead of shedding one
// another for ever, and a newcomer still finds room among them.
TEST(HttpAdmissionTest, ReconnectingPeersSettleAndLeaveRoomForANewcomer) {
  HttpAdmissionLimits limits;
  limits.maximumConnections = 12;
  limits.maximumConnectionsPerPeer = 8;
  HttpAdmission admission(limits);
  admission.open();
  Instant now = Instant{} + 24h;
  std::vector<std::string> reconnect;
  const std::vector<std::string> peers = {"p1", "p2", "p3", "p4", "p5"};
  // Each peer asks for 8; a shed connection's peer asks again at once.
  for (const auto& peer : peers) {
    for (int i = 0; i < 8; ++i) reconnect.push_back(peer);
  }
  int attempts = 0;
  while (!reconnect.empty() && attempts < 10'000) {
    ++attempts;
    now += 1s;
    std::string peer = reconnect.back();
    reconnect.pop_back();
    admission.admitConnection(peer, now, [&reconnect, peer] { reconnect.push_back(peer); });
  }
  EXPECT_TRUE(reconnect.empty()) << "still shedding one another after " << attempts << " arrivals";
  EXPECT_LT(attempts, 200);
  EXPECT_EQ(admission.activeConnections(), 12u);

  now += 1s;
  EXPECT_TRUE(admission.admitConnection("legit", now, [] {}));
  EXPECT_EQ(admission.activeConnections(), 12u);
}

TEST(HttpAdmissionTest, StoppedRefusesAndCancelsEvenStalledConnections) {
  HttpAdmissionLimits limits;
  limits.maximumConnections = 1;
  HttpAdmission admission(limits);
  admission.open();
  const Instant start = Instant{} + 24h;
  int cancelled = 0;
  ASSERT_TRUE(admission.admitConnection("a", start, [&] { ++cancelled; }));
  admission.stop();
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(admission.admitConnection("b", start + 10s, [] {}));
  EXPECT_EQ(admission.shedConnections(), 0u);
}

// Large bodies take slots in turn: the waiting get them in arrival order as
// slots come back, a wait given up is skipped, and a stop grants none.
TEST(HttpAdmissionTest, LargeBodiesTakeTheirSlotsInTurn) {
  HttpAdmissionLimits limits;
  limits.maximumLargeBodies = 2;
  HttpAdmission admission(limits);
  admission.open();
  const Instant now = Instant{} + 24h;
  std::vector<HttpAdmission::ConnectionPermit> permits;
  for (int i = 0; i < 5; ++i) permits.push_back(*admission.admitConnection("peer-" + std::to_string(i), now, [] {}));
  std::vector<int> granted;
  auto take = [&](int i) { return admission.takeLargeBody(permits[i], [&granted, i] { granted.push_back(i); }); };
  EXPECT_TRUE(take(0));
  EXPECT_TRUE(take(1));
  EXPECT_TRUE(take(1));  // its own slot still
  EXPECT_FALSE(take(2));
  EXPECT_FALSE(take(3));
  EXPECT_FALSE(take(4));
  EXPECT_EQ(admission.activeLargeBodies(), 2u);

  admission.releaseLargeBody(permits[3]);  // gave up waiting
  admission.releaseLargeBody(permits[0]);
  EXPECT_EQ(granted, std::vector<int>{2});
  admission.releaseLargeBody(permits[1]);
  EXPECT_EQ(granted, (std::vector<int>{2, 4}));
  EXPECT_EQ(admission.activeLargeBodies(), 2u);
  admission.releaseLargeBody(permits[3]);  // neither held nor waiting
  EXPECT_EQ(admission.activeLargeBodies(), 2u);

  EXPECT_FALSE(take(0));
  admission.stop();
  admission.releaseLargeBody(permits[2]);
  EXPECT_EQ(granted, (std::vector<int>{2, 4}));
  EXPECT_EQ(admission.activeLargeBodies(), 0u);
}

}  // namespace
}  // namespace vantrel
