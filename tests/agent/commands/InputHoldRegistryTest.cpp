#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "agent/commands/InputHoldRegistry.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "core/concurrency/ManualClock.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

struct TimeoutCase {
  const char* value;  // nullptr: unset
  double seconds;
};

const TimeoutCase kTimeouts[] = {
    {nullptr, 20}, {"", 20},       {"  \n", 20},  {"0", 0},    {"2", 5},    {"-7", 5},
    {"1e3", 300},  {"12.5", 12.5}, {" 45\n", 45}, {"abc", 20}, {"12s", 20}, {"inf", 20},
    {"nan", 20},   {"300.5", 300}, {"5", 5},      {"+30", 30}, {"-0", 0},
};

TEST(InputHoldTimeoutTest, ReadsTheVariableWithItsDefaultsAndClamp) {
  for (const auto& row : kTimeouts) {
    std::map<std::string, std::string, std::less<>> values;
    if (row.value) values.emplace(std::string(kInputHoldTimeoutVariable), row.value);
    EXPECT_EQ(inputHoldTimeoutSeconds(environmentFrom(values)), row.seconds) << (row.value ? row.value : "unset");
  }
}

TEST(InputHoldReleaseTest, LogSummaryCountsEachList) {
  InputHoldRelease release{"r", {"left", "right"}, {"shift"}, {}};
  EXPECT_EQ(release.logSummary(), "buttons=2 keys=1 errors=0");
}

class InputHoldRegistryTest : public ::testing::Test {
 protected:
  bool press(const char* button, const std::optional<std::string>& session) {
    std::lock_guard guard(registry_.lock());
    return registry_.bookMouseButton(button, true, {1, 2}, false, session);
  }

  ManualClock clock_;
  RecordingInputHoldSender sender_;
  InputHoldRegistry registry_{sender_, clock_, 20};
};

TEST_F(InputHoldRegistryTest, ReleaseLiftsNewestPressFirstAndForgetsTheSession) {
  ASSERT_TRUE(press("left", "s1"));
  ASSERT_TRUE(press("right", "s1"));
  ASSERT_TRUE(press("left", "s1"));  // already held: booked once
  ASSERT_TRUE(registry_.postKey("shift", true, "s1"));
  ASSERT_TRUE(registry_.postKey("a", true, "s1"));
  sender_.events.clear();

  auto release = registry_.release({"s1"}, "session_ended", true);
  EXPECT_EQ(release, (InputHoldRelease{"session_ended", {"right", "left"}, {"a", "shift"}, {}}));
  EXPECT_EQ(sender_.events, (Strings{"mouse_up:1@(3,4)", "mouse_up:0@(3,4)", "key_up:a", "key_up:shift"}));
  EXPECT_TRUE(registry_.heldButtons().empty());
  EXPECT_TRUE(registry_.heldKeys().empty());
  EXPECT_TRUE(registry_.lastActivity().empty());
}

TEST_F(InputHoldRegistryTest, FailedReleaseStaysBookedForTheNextTry) {
  ASSERT_TRUE(press("center", "s1"));
  ASSERT_TRUE(registry_.postKey("f13", true, "s1"));
  sender_.failingButtons = {2};
  sender_.unknownKeys = {"f13"};

  auto first = registry_.release({"s1"}, "stale_input_hold", false);
  EXPECT_EQ(first.errors, (Strings{"mouse_up_failed:center", "key_up_failed:f13"}));
  EXPECT_FALSE(first.releasedAny());
  EXPECT_EQ(registry_.heldButtons().at("s1"), Strings{"center"});

  sender_.failingButtons.clear();
  sender_.unknownKeys.clear();
  auto second = registry_.release({"s1"}, "stale_input_hold", false);
  EXPECT_EQ(second.buttons, Strings{"center"});
  EXPECT_EQ(second.keys, Strings{"f13"});
}

TEST_F(InputHoldRegistryTest, MarkedReleaseRefusesLaterPressesUnlikeAStaleOne) {
  ASSERT_TRUE(press("left", "gone"));
  registry_.release({"gone"}, "session_vanished", true);
  sender_.events.clear();
  EXPECT_FALSE(press("left", "gone"));
  EXPECT_FALSE(registry_.postKey("shift", true, "gone"));
  EXPECT_TRUE(sender_.events.empty()) << "a refused press posts nothing";

  ASSERT_TRUE(press("left", "idle"));
  registry_.release({"idle"}, "stale_input_hold", false);
  EXPECT_TRUE(press("left", "idle"));
}

TEST_F(InputHoldRegistryTest, ReleasedSessionsKeepOnlyTheLatest64) {
  for (int i = 0; i < 65; ++i) registry_.release({"s" + std::to_string(i)}, "session_ended", true);
  EXPECT_EQ(registry_.releasedSessions().size(), 64u);
  EXPECT_TRUE(press("left", "s0")) << "pushed out by 64 later releases";
  EXPECT_FALSE(press("left", "s1"));
  EXPECT_FALSE(press("left", "s64"));
}

TEST_F(InputHoldRegistryTest, SessionIdleForExactlyTheTimeoutIsStale) {
  ASSERT_TRUE(press("left", "s1"));
  ASSERT_TRUE(press("left", std::nullopt));
  clock_.advance(19s);
  EXPECT_TRUE(registry_.staleHoldSessionIds(registry_.now()).empty());
  clock_.advance(1s);
  EXPECT_EQ(registry_.staleHoldSessionIds(registry_.now()),
            (std::vector<InputHoldRegistry::SessionKey>{std::nullopt, "s1"}));

  // Activity refreshes a holding session only.
  registry_.record("s1");
  EXPECT_EQ(registry_.staleHoldSessionIds(registry_.now()), (std::vector<InputHoldRegistry::SessionKey>{std::nullopt}));
}

TEST_F(InputHoldRegistryTest, RecordForASessionHoldingNothingDropsItsActivity) {
  ASSERT_TRUE(press("left", "s1"));
  {
    std::lock_guard guard(registry_.lock());
    ASSERT_TRUE(registry_.bookMouseButton("left", false, {1, 2}, false, "s1"));
  }
  registry_.record("s1");
  EXPECT_TRUE(registry_.lastActivity().empty());
  clock_.advance(1h);
  EXPECT_TRUE(registry_.staleHoldSessionIds(registry_.now()).empty());
}

TEST_F(InputHoldRegistryTest, BlindReleaseLiftsEveryButtonAndModifierLeavingTheBooks) {
  ASSERT_TRUE(press("left", "s1"));
  sender_.events.clear();
  sender_.unknownKeys = {"function"};
  auto release = registry_.blindReleaseAll("agent_started");
  EXPECT_EQ(release.buttons, (Strings{"left", "right", "center"}));
  EXPECT_EQ(release.keys, (Strings{"command", "control", "option", "shift"}));
  EXPECT_EQ(release.errors, Strings{"key_up_failed:function"});
  EXPECT_EQ(sender_.events.size(), 7u);
  EXPECT_EQ(registry_.heldButtons().at("s1"), Strings{"left"});

  sender_.pointer.reset();
  EXPECT_EQ(registry_.blindReleaseAll("agent_started").errors.front(), "mouse_up_failed:left")
      << "no pointer location, no mouse-up";
}

}  // namespace
}  // namespace vantrel
