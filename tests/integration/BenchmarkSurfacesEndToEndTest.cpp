// The benchmark surfaces of the real agent under a private Xvfb, read back
// from the root window's pixels right after each command answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/util/ISO8601.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalController.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class BenchmarkSurfacesEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programAvailable("import") || !programAvailable("xdotool"))
      VANTREL_SKIP_MISSING_SERVICE("import or xdotool missing");
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    home_ = folder_.path();
  }
  void TearDown() override { agent_.reset(); }

  std::string pixel(int x, int y) { return x_->rootPixel(x, y); }

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  fs::path home_;
  std::unique_ptr<ChildProcess> agent_;
};

TEST_F(BenchmarkSurfacesEndToEndTest, FlashScrollAndTypingAreOnScreenWhenTheCommandAnswers) {
  LocalController controller(home_ / "tokens");
  agent_ = spawnLocalAgent(home_, home_ / "tokens", x_->displayName());
  auto base = localAgentBaseURL(*agent_);
  ASSERT_TRUE(base) << agent_->output();
  controller.connect(*base);
  const RemoteSession session = controller.createSession();
  ASSERT_FALSE(session.id.empty());

  RemoteCommand flash = controller.command(session.id, "benchmark_flash", {{"sequence", JSONValue::number(7)}});
  ASSERT_EQ(flash.status, "succeeded") << flash.status;
  EXPECT_EQ(pixel(640, 400), "255,13,255");

  RemoteCommand scroll = controller.command(session.id, "benchmark_scroll_surface", {});
  ASSERT_EQ(scroll.status, "succeeded");
  EXPECT_EQ(pixel(100, 100), "255,13,255");
  ASSERT_TRUE(x_->run({"xdotool", "mousemove", "100", "100", "click", "5"}));
  EXPECT_TRUE(waitUntil("the scrolled surface", [&] { return pixel(100, 100) == "13,255,13"; })) << pixel(100, 100);
  ASSERT_TRUE(x_->run({"xdotool", "click", "5"}));
  EXPECT_TRUE(waitUntil("the surface scrolled back", [&] { return pixel(100, 100) == "255,13,255"; }))
      << pixel(100, 100);
  ASSERT_EQ(controller.command(session.id, "benchmark_scroll_surface", {{"action", JSONValue::string("hide")}}).status,
            "succeeded");

  RemoteCommand typing = controller.command(session.id, "benchmark_typing_surface", {});
  ASSERT_EQ(typing.status, "succeeded");
  RemoteCommand typed = controller.command(
      session.id, "benchmark_typing_surface",
      {{"action", JSONValue::string("type")}, {"text", JSONValue::string("a")}, {"sequence", JSONValue::number(1)}});
  ASSERT_EQ(typed.status, "succeeded");
  ASSERT_TRUE(typed.result);
  EXPECT_EQ(typed.result->at("typedCharacterCount").asNumber(), 1.0);
  EXPECT_EQ(pixel(640, 400), "13,255,13");
}

// keyboard_text under the benchmark's reject switch: the visible typing
// surface takes it first; a repeated sequence is refused until the owner's
// arm file lets real typing through.
TEST_F(BenchmarkSurfacesEndToEndTest, KeyboardTextFeedsTheTypingSurfaceAndTheArmFileLetsTypingThrough) {
  LocalController controller(home_ / "tokens");
  agent_ = spawnLocalAgent(home_, home_ / "tokens", x_->displayName(), {"VANTREL_BENCHMARK_REJECT_KEYBOARD_TEXT=1"});
  auto base = localAgentBaseURL(*agent_);
  ASSERT_TRUE(base) << agent_->output();
  controller.connect(*base);
  const RemoteSession session = controller.createSession();
  ASSERT_FALSE(session.id.empty());
  ASSERT_EQ(controller.command(session.id, "benchmark_typing_surface", {}).status, "succeeded");

  auto type = [&](int sequence) {
    return controller.command(session.id, "keyboard_text",
                              {{"text", JSONValue::string("ab")}, {"benchmarkSequence", JSONValue::number(sequence)}});
  };
  auto field = [](const RemoteCommand& command, const std::string& key) -> const JSONValue* {
    if (!command.result) return nullptr;
    auto found = command.result->find(key);
    return found == command.result->end() ? nullptr : &found->second;
  };
  auto reason = [&](const RemoteCommand& command) {
    const JSONValue* value = field(command, "reason");
    return value && value->asString() ? *value->asString() : std::string();
  };

  RemoteCommand taken = type(5);
  ASSERT_EQ(taken.status, "succeeded") << reason(taken);
  ASSERT_TRUE(field(taken, "benchmarkSurface"));
  EXPECT_EQ(field(taken, "benchmarkSurface")->asBool(), std::optional<bool>(true));
  EXPECT_EQ(field(taken, "typedCharacterCount")->asNumber(), std::optional<double>(2));
  EXPECT_EQ(field(taken, "characters")->asNumber(), std::optional<double>(2));
  // Two characters: the marker in the centre is palette magenta.
  EXPECT_EQ(pixel(640, 400), "255,13,255");

  // The same sequence again is not the surface's; unarmed, it is not typed either.
  RemoteCommand refused = type(5);
  EXPECT_EQ(refused.status, "failed");
  EXPECT_EQ(reason(refused), "keyboard_text_disabled_for_benchmark");

  // Armed by the owner's file (the arm check is cached for a second).
  const fs::path arm = home_ / "data" / "Vantrel" / "benchmark-real-keyboard-arm.json";
  fs::create_directories(arm.parent_path());
  {
    std::ofstream out(arm);
    out << R"({"armedAt": ")" << VantrelISO8601::format(std::chrono::system_clock::now())
        << R"(", "expiresSeconds": 60})";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // only time ends the cached check
  RemoteCommand typed = type(5);
  EXPECT_EQ(typed.status, "succeeded") << reason(typed);
  EXPECT_EQ(field(typed, "benchmarkSurface"), nullptr);
  EXPECT_EQ(field(typed, "characters") ? field(typed, "characters")->asNumber() : std::nullopt,
            std::optional<double>(2));
}

}  // namespace
}  // namespace vantrel::test
