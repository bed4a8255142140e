// The benchmark surface commands over a display that records what it was
// asked to draw, and the real-keyboard arm file.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/commands/BenchmarkSurfaces.h"
#include "core/concurrency/ManualClock.h"
#include "core/util/ISO8601.h"
#include "tests/agent/commands/CommandRecordsOf.h"
#include "tests/agent/commands/RecordingBenchmarkDisplay.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

class BenchmarkSurfacesTest : public ::testing::Test {
 protected:
  CommandOutcome run(std::string_view type, JSONObject payload = {}) {
    auto outcome = commands_.handle(type, payload, std::nullopt);
    EXPECT_TRUE(outcome.has_value()) << type;
    return outcome.value_or(CommandOutcome{});
  }
  static double number(const CommandOutcome& outcome, const std::string& key) {
    auto found = outcome.result.find(key);
    return found == outcome.result.end() ? -1 : found->second.asNumber().value_or(-1);
  }
  static std::string text(const CommandOutcome& outcome, const std::string& key) {
    auto found = outcome.result.find(key);
    const std::string* value = found == outcome.result.end() ? nullptr : found->second.asString();
    return value ? *value : std::string();
  }
  static JSONObject typed(std::string text, std::optional<int> sequence = std::nullopt) {
    JSONObject payload{{"text", JSONValue::string(std::move(text))}};
    if (sequence) payload["benchmarkSequence"] = JSONValue::number(*sequence);
    return payload;
  }

  ManualClock clock_;
  RecordingDisplay display_;
  BenchmarkCommands commands_{display_, clock_};
};

TEST_F(BenchmarkSurfacesTest, FlashColourFollowsTheSequenceAndTheLastShowDecidesTheHide) {
  CommandOutcome odd = run("benchmark_flash", {{"sequence", JSONValue::number(7)}});
  EXPECT_EQ(odd.status, "succeeded");
  EXPECT_EQ(display_.flashColor, kBenchmarkMagenta);
  EXPECT_EQ(number(odd, "targetRed"), 255);
  EXPECT_EQ(number(odd, "targetGreen"), 13);
  EXPECT_EQ(number(odd, "targetBlue"), 255);
  EXPECT_EQ(number(odd, "targetNormalizedX"), 0.5);
  EXPECT_EQ(text(odd, "shownAt"), VantrelISO8601::format(clock_.wallNow()));

  CommandOutcome plain = run("benchmark_flash");
  EXPECT_EQ(display_.flashColor, kBenchmarkGreen);
  EXPECT_EQ(number(plain, "sequence"), 0);
  ASSERT_EQ(display_.pending.size(), 2u);
  EXPECT_TRUE(display_.pending[0]->cancelled);
  EXPECT_EQ(display_.pending[1]->delay, BenchmarkCommands::kFlashHideDelay);
  display_.runPending();
  EXPECT_EQ(std::count(display_.calls.begin(), display_.calls.end(), "hideFlash"), 1);

  display_.screen = false;
  EXPECT_EQ(text(run("benchmark_flash"), "reason"), "benchmark_flash_screen_unavailable");
  EXPECT_EQ(text(run("benchmark_spinner_surface"), "reason"), "benchmark_spinner_screen_unavailable");
}

TEST_F(BenchmarkSurfacesTest, FlashSideAndMotionSizes) {
  EXPECT_EQ(benchmarkFlashSide(1920, 1080), 150);
  EXPECT_EQ(benchmarkFlashSide(2560, 1600), 192);
  EXPECT_EQ(benchmarkFlashSide(3840, 2400), 240);
  const std::pair<const char*, const char*> sizes[] = {{" LARGE\n", "large"}, {"huge", "small"}, {"tiny", "tiny"}};
  for (const auto& [given, used] : sizes) {
    CommandOutcome outcome = run("benchmark_motion_surface", {{"size", JSONValue::string(given)}});
    EXPECT_EQ(text(outcome, "size"), used) << given;
    EXPECT_EQ(display_.motionSize, used);
  }
}

TEST_F(BenchmarkSurfacesTest, ActionsAreExactWords) {
  run("benchmark_scroll_surface", {{"action", JSONValue::string("Hide")}});
  EXPECT_EQ(display_.calls.back(), "showScroll");
  CommandOutcome hidden = run("benchmark_scroll_surface", {{"action", JSONValue::string("hide")}});
  EXPECT_EQ(display_.calls.back(), "hideScroll");
  EXPECT_FALSE(text(hidden, "hiddenAt").empty());
  EXPECT_FALSE(commands_.handle("benchmark_noop", {}, std::nullopt).has_value());
}

TEST_F(BenchmarkSurfacesTest, TypingSurfaceCountsAndColours) {
  CommandOutcome early = run("benchmark_typing_surface", {{"action", JSONValue::string("type")}});
  EXPECT_EQ(text(early, "reason"), "benchmark_typing_surface_not_visible");
  EXPECT_FALSE(commands_.applyBenchmarkTyping(recordsof::keyboardText(typed("a"))).has_value());

  run("benchmark_typing_surface");
  (void)commands_.applyBenchmarkTyping(recordsof::keyboardText(typed("\n")));
  EXPECT_EQ(display_.typing.typedCharacters, 0) << "a line feed alone changes nothing";

  ASSERT_TRUE(commands_.applyBenchmarkTyping(recordsof::keyboardText(typed("a", 12))).has_value());
  EXPECT_EQ(display_.typing.typedCharacters, 1);
  EXPECT_EQ(display_.typing.color, kBenchmarkGreen);
  EXPECT_FALSE(commands_.applyBenchmarkTyping(recordsof::keyboardText(typed("b", 10))).has_value())
      << "10 after 12 is a repeat";
  auto applied = commands_.applyBenchmarkTyping(recordsof::keyboardText(typed("bc", 13)));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(display_.typing.typedCharacters, 3);
  EXPECT_EQ(display_.typing.color, kBenchmarkGreen);
  EXPECT_EQ(number(*applied, "characters"), 2);
  ASSERT_TRUE(commands_.applyBenchmarkTyping(recordsof::keyboardText(typed("d", 100))).has_value());
  ASSERT_TRUE(commands_.applyBenchmarkTyping(recordsof::keyboardText(typed("e", 10))).has_value())
      << "10 after 100 starts a new run";
  EXPECT_EQ(display_.typing.typedCharacters, 5);

  // A count below the surface's own grows it by the text instead.
  CommandOutcome counted = run("benchmark_typing_surface", {{"action", JSONValue::string("type")},
                                                            {"text", JSONValue::string("xy")},
                                                            {"typedCharacterCount", JSONValue::number(3)}});
  EXPECT_EQ(number(counted, "typedCharacterCount"), 7);
  EXPECT_EQ(display_.typing.color, kBenchmarkGreen);
  run("benchmark_typing_surface", {{"action", JSONValue::string("type")},
                                   {"text", JSONValue::string("z")},
                                   {"benchmarkRed", JSONValue::number(1)},
                                   {"benchmarkGreen", JSONValue::number(2)},
                                   {"benchmarkBlue", JSONValue::number(3)},
                                   {"benchmarkNormalizedX", JSONValue::number(2)},
                                   {"benchmarkNormalizedY", JSONValue::number(0.25)}});
  EXPECT_EQ(display_.typing.color, (BenchmarkColor{1, 2, 3}));
  EXPECT_EQ(display_.typing.markerX, 0.95);
  EXPECT_EQ(display_.typing.markerY, 0.25);

  // Typed keys count too, and the colour goes back to the palette's.
  display_.onTypedText("q");
  EXPECT_EQ(display_.typing.typedCharacters, 9);
  EXPECT_EQ(display_.typing.color, kBenchmarkGreen);
  display_.onTypedText("r");
  EXPECT_EQ(display_.typing.color, kBenchmarkMagenta);

  CommandOutcome reset = run("benchmark_typing_surface", {{"action", JSONValue::string("reset")}});
  EXPECT_FALSE(text(reset, "resetAt").empty());
  EXPECT_EQ(display_.typing.typedCharacters, 0);
}

TEST(BenchmarkRealKeyboardArmTest, ArmFileWindow) {
  TemporaryFolder dir;
  const auto file = dir.path() / "arm.json";
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::chrono::seconds armedBefore;
    double expires;
    bool armed;
  };
  const Case cases[] = {{"fresh", std::chrono::seconds(10), 60, true},
                        {"capped at 900 s", std::chrono::seconds(1000), 3600, false},
                        {"20 s ahead", std::chrono::seconds(-20), 60, true},
                        {"40 s ahead", std::chrono::seconds(-40), 60, false},
                        {"no expiry", std::chrono::seconds(10), 0, false}};
  for (const Case& c : cases) {
    std::ofstream(file) << R"({"armedAt":")" << VantrelISO8601::format(now - c.armedBefore) << R"(","expiresSeconds":)"
                        << c.expires << "}";
    EXPECT_EQ(BenchmarkRealKeyboardArm::isArmedByFile(file, now), c.armed) << c.name;
  }
  std::ofstream(file) << "not json";
  EXPECT_FALSE(BenchmarkRealKeyboardArm::isArmedByFile(file, now));
  EXPECT_FALSE(BenchmarkRealKeyboardArm::isArmedByFile(dir.path() / "missing.json", now));
}

}  // namespace
}  // namespace vantrel::test
