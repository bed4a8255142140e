// Command stacks as start-up builds them: every command family is reached
// through the one builder, and two stacks over one desktop share no command
// state.
#include "agent/app/CommandStack.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/InputHoldRegistry.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/identity/UUID.h"
#include "core/model/Commands.h"
#include "core/realtime/DataChannel.h"
#include "core/settings/SettingsStore.h"
#include "core/util/ISO8601.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/x11/AccessibilityPermission.h"
#include "tests/agent/commands/CommandSealing.h"
#include "tests/agent/commands/CommandTypeCases.h"
#include "tests/agent/commands/RecordingBenchmarkDisplay.h"
#include "tests/support/platform/x11/FakeClipboard.h"
#include "tests/support/platform/x11/FakeDisplayInfo.h"
#include "tests/support/platform/x11/FakeInputInjector.h"
#include "tests/support/platform/x11/FakeWindowSystem.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

JSONValue n(double v) { return JSONValue::number(v); }
JSONValue s(std::string v) { return JSONValue::string(std::move(v)); }

class NoApplications final : public ApplicationLauncher {
 public:
  std::optional<std::string> findApplication(const std::vector<std::string>&,
                                             const std::optional<std::string>&) override {
    return std::nullopt;
  }
  bool open(const std::string&) override { return false; }
};

// One desktop (in memory) and the stacks built over it.
class CommandStackTest : public ::testing::Test {
 protected:
  CommandStackTest() {
    windows_.setWindows({{101, "Notes", "Gedit", "gedit", 10, true, {}}});
    fs::create_directories(home_);
  }
  ~CommandStackTest() override { fs::remove_all(home_); }

  std::unique_ptr<CommandStack> build(std::string owner) { return buildCommandStack(options(std::move(owner))); }

  CommandStackOptions options(std::string owner) {
    HostInputHandlers::Options input;
    input.rejectKeyboardText = false;
    return CommandStackOptions{
        .owner = std::move(owner),
        .desktop = HostInputPlatform{input_, windows_, clipboard_, display_, accessibility_, applications_, scripts_},
        .tokenStore = nullptr,
        .settings = settings_,
        .environment = environmentFrom({{"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / "data").string()}}),
        .clock = clock_,
        .input = input,
    };
  }

  static std::string reason(const CommandOutcome& outcome) {
    auto it = outcome.result.find("reason");
    return it != outcome.result.end() && it->second.asString() ? *it->second.asString() : "";
  }

  fs::path home_ = fs::temp_directory_path() / ("vantrel-stack-" + randomLowercaseUUIDString());
  FakeInputInjector input_{{100, 100}};
  FakeWindowSystem windows_;
  FakeClipboard clipboard_;
  FakeDisplayInfo display_;
  FixedAccessibilityPermission accessibility_{true};
  NoApplications applications_;
  UnavailableBrowserScriptRunner scripts_;
  MemorySettingsStore settings_;
  ManualClock clock_;
};

// Every type of the command table reaches a handler of its family through a
// stack built by the builder; only the families this host does not carry
// yet (the benchmark surfaces) are unknown; this stack has no Codex bridge.
TEST_F(CommandStackTest, EveryCommandTypeReachesItsHandler) {
  const std::string ok(commandStatus::kSucceeded);
  const std::string failed(commandStatus::kFailed);
  const JSONObject at{{"x", n(200)}, {"y", n(150)}};
  const auto cases = testing::everyCommandType(
      {
          {"focus_app", {{"appName", s("Gedit")}}, ok, "activated"},
          {"open_app", {{"bundleIdentifier", s("nothing.here")}}, failed, "app_not_installed"},
          {"focus_window", {{"windowId", s("101")}}, ok, "windowId"},
          {"keyboard_text", {{"text", s("hi")}}, ok, "characters"},
          {"keyboard_shortcut", {{"key", s("c")}, {"modifiers", JSONValue::stringArray({"command"})}}, ok, "key"},
          {"pointer_click", at, ok, "button"},
          {"pointer_button_down", at, ok, "button"},
          {"pointer_button_up", at, ok, "button"},
          {"pointer_drag", {{"fromX", n(10)}, {"fromY", n(10)}, {"toX", n(40)}, {"toY", n(40)}}, ok, "button"},
          {"pointer_drag_move", {{"x", n(50)}, {"y", n(50)}}, ok, "button"},
          {"pointer_move", {{"deltaX", n(4)}, {"deltaY", n(3)}}, ok, "x"},
          {"scroll", {{"deltaY", n(-3)}}, ok, "deltaY"},
          {"gamepad_capabilities", {}, ok, "backend"},
          {"gamepad_state", {{"sourceId", s("pad")}, {"sequence", n(1)}}, ok, "backend"},
          {"clipboard_set", {{"text", s("copied")}}, ok, "characters"},
          {"clipboard_paste", {{"text", s("pasted")}}, ok, "pasted"},
          // What the paste left selected.
          {"clipboard_copy_selection", {}, ok, "copied"},
          {"phone_media_upload_begin",
           {{"uploadId", s("upload-1")}, {"byteLength", n(0)}, {"totalChunks", n(0)}},
           ok,
           "uploadId"},
          {"phone_media_upload_chunk", {{"uploadId", s("other")}, {"chunkIndex", n(0)}}, failed, "unknown_upload"},
          {"phone_media_upload_finish", {{"uploadId", s("upload-1")}}, ok, "path"},
          {"phone_media_upload_cancel", {{"uploadId", s("upload-1")}}, failed, "unknown_upload"},
          {"phone_host_snapshot", {}, ok, "state"},
          {"phone_host_start_broadcast", {}, ok, "state"},
          {"phone_host_stop_broadcast", {}, ok, "state"},
          {"phone_host_revoke_viewer", {{"viewerId", s("v")}}, ok, "revokedViewerId"},
          {"phone_viewer_open", {}, failed, "iphone_mirroring_not_found"},
          {"phone_viewer_control_capability", {}, ok, "bestControlPath"},
          {"benchmark_noop", {{"sequence", n(7)}}, ok, "completedAt"},
          {"custom", {}, failed, "custom_command_not_supported_in_v1"},
      },
      testing::concatenated(testing::codexCommandsUnknown(), testing::benchmarkCommandsUnknown()));
  auto stack = build("local");
  for (const testing::CommandTypeCase& c : cases) {
    CommandOutcome outcome = stack->executor().dispatch(c.type, c.payload, std::string("session-1"));
    testing::expectAnswered(c, outcome.status, outcome.result);
  }
  EXPECT_FALSE(input_.events().empty());
  EXPECT_EQ(clipboard_.readText(), "pasted");
}

// What one owner holds, streams and uploads is its own: the other stack's
// releases, resets and uploads of the same id leave it alone.
TEST_F(CommandStackTest, TwoStacksShareNoCommandState) {
  auto cloud = build("cloud");
  auto local = build("local");
  const JSONObject at{{"x", n(200)}, {"y", n(150)}};
  ASSERT_EQ(cloud->executor().dispatch("pointer_button_down", at, std::string("cloud-1")).status,
            commandStatus::kSucceeded);
  ASSERT_EQ(cloud->executor()
                .dispatch("gamepad_state", {{"sourceId", s("pad")}, {"pressedButtons", JSONValue::stringArray({"a"})}},
                          std::string("cloud-1"))
                .status,
            commandStatus::kSucceeded);
  const auto pressed = input_.events().size();

  // The local owner's stop, its blind release at start and the coordinator's
  // sweep of sessions it does not list all stay inside the local stack.
  {
    InputHoldRegistry& holds = local->inputHolds();
    std::lock_guard lock(holds.lock());
    holds.release(holds.holdingSessionIds(), "local_control_stopped", true);
  }
  local->executor().resetGamepadState();
  local->executor().releaseInputHoldsForVanishedSessions({});
  EXPECT_EQ(input_.events().size(), pressed) << "nothing of the cloud's was lifted";
  {
    std::lock_guard lock(cloud->inputHolds().lock());
    EXPECT_EQ(cloud->inputHolds().holdingSessionIds().size(), 1u);
  }

  // The same upload id on both routes: two uploads, neither disturbs the other.
  const JSONObject begin{{"uploadId", s("same-id")}, {"byteLength", n(3)}, {"totalChunks", n(1)}};
  ASSERT_EQ(cloud->executor().dispatch("phone_media_upload_begin", begin, std::nullopt).status,
            commandStatus::kSucceeded);
  ASSERT_EQ(local->executor().dispatch("phone_media_upload_begin", begin, std::nullopt).status,
            commandStatus::kSucceeded);
  ASSERT_TRUE(cloud->uploads() && local->uploads());
  EXPECT_NE(cloud->uploads()->paths().stagingRoot, local->uploads()->paths().stagingRoot);
  const JSONObject chunk{{"uploadId", s("same-id")}, {"chunkIndex", n(0)}, {"dataBase64", s("YWJj")}};
  EXPECT_EQ(cloud->executor().dispatch("phone_media_upload_chunk", chunk, std::nullopt).status,
            commandStatus::kSucceeded);
  auto finished = cloud->executor().dispatch("phone_media_upload_finish", {{"uploadId", s("same-id")}}, std::nullopt);
  ASSERT_EQ(finished.status, commandStatus::kSucceeded) << reason(finished);
  EXPECT_EQ(local->uploads()->uploads().count("same-id"), 1u);

  // The cloud's own stop lets go of what it holds.
  {
    InputHoldRegistry& holds = cloud->inputHolds();
    std::lock_guard lock(holds.lock());
    EXPECT_TRUE(holds.release(holds.holdingSessionIds(), "cloud_agent_stopped", true).releasedAny());
  }
  cloud->executor().resetGamepadState();
  EXPECT_GT(input_.events().size(), pressed);
}

// A stack's routes read sealed commands through one reader: an id used on the
// input channel is a replay on the command route and the other way round,
// while another owner's stack still takes the same command once.
TEST_F(CommandStackTest, ASealedCommandRunsOnceAcrossTheStacksRoutes) {
  MemoryTokenStore tokens;
  const std::string hostKey = DeviceIdentity::loadOrCreate(tokens).value().publicKeyBase64URL();
  const DeviceIdentity controller = DeviceIdentity::generate();
  const std::string pinned = controller.publicKeyBase64URL();
  const std::string session = "session-1";
  ManualSerialQueue queue{clock_};
  auto stack = [&](std::string owner) {
    CommandStackOptions o = options(std::move(owner));
    o.tokenStore = &tokens;
    o.lowLatencyQueue = &queue;
    return buildCommandStack(std::move(o));
  };

  struct Order {
    const char* name;
    bool inputChannelFirst;
  };
  int replay = 0;
  for (const Order order :
       {Order{"input channel, then command route", true}, Order{"command route, then input channel", false}}) {
    SCOPED_TRACE(order.name);
    input_.clear();
    auto local = stack("local");
    auto cloud = stack("cloud");
    const std::string id = "pointer_move-" + std::to_string(++replay);
    auto plain =
        testing::plainCommand("pointer_move", {{"deltaX", n(3)}, {"deltaY", n(4)}}, session, id, clock_.wallNow());
    const JSONObject envelope = testing::sealedEnvelope(plain, controller, hostKey, session);
    VantrelDirectCommandMessage message("cmd-" + id, session, "encrypted_command", envelope, id, false,
                                        VantrelISO8601::format(clock_.wallNow()));
    auto view = local->lowLatencyInput()->forSession(session);
    auto overInputChannel = [&] {
      EXPECT_TRUE(view->handleDirectCommandMessage(json::encode(message).value(), pinned)) << "taken, then judged";
      queue.runReady();
    };

    if (order.inputChannelFirst) {
      overInputChannel();
      ASSERT_EQ(input_.events().size(), 1u);
      EXPECT_EQ(reason(local->executor().execute(envelope, session, pinned)), "encrypted_command_replay_detected");
    } else {
      ASSERT_EQ(local->executor().execute(envelope, session, pinned).status, commandStatus::kSucceeded);
      ASSERT_EQ(input_.events().size(), 1u);
      overInputChannel();
    }
    EXPECT_EQ(input_.events().size(), 1u) << "the replay moved nothing";
    EXPECT_EQ(local->executor().replayCacheSize(), 1u);

    EXPECT_EQ(cloud->executor().execute(envelope, session, pinned).status, commandStatus::kSucceeded);
    EXPECT_EQ(input_.events().size(), 2u);
  }
}

// Each owner stages in a folder of its own under the agent's staging folder;
// finished uploads land in the one "Vantrel Uploads".
TEST_F(CommandStackTest, UploadsStageUnderTheOwnersOwnFolder) {
  auto stack = build("cloud");
  ASSERT_TRUE(stack->uploads());
  EXPECT_EQ(stack->uploads()->paths().stagingRoot, home_ / "data" / "Vantrel" / "Uploads" / "Staging" / "cloud");
  EXPECT_EQ(stack->uploads()->paths().uploadsFolder, home_ / "Vantrel Uploads");
  EXPECT_EQ(stack->lowLatencyInput(), nullptr) << "no token store: nothing sealed can be opened";
}

// keyboard_text from a session's input channel meets the benchmark as the
// executor's own does: the visible typing surface takes it first (on the main
// actor, which owns it), then the reject switch refuses it unless armed.
TEST_F(CommandStackTest, InputChannelTextMeetsTheBenchmarkInTheExecutorsOrder) {
  struct Case {
    const char* name;
    enum { none, shown, hidden } surface;
    bool reject;
    bool armed;
    std::int64_t surfaceCount;
    std::size_t typed;
  };
  const Case cases[] = {
      {"the surface takes it under the switch", Case::shown, true, false, 2, 0},
      {"the surface takes it without the switch", Case::shown, false, false, 2, 0},
      {"switch on, unarmed: refused", Case::none, true, false, 0, 0},
      {"switch on, armed: typed", Case::none, true, true, 0, 1},
      {"switch off: typed", Case::none, false, false, 0, 1},
      {"a hidden surface takes nothing", Case::hidden, false, false, 0, 1},
  };
  MemoryTokenStore tokens;
  const std::string hostKey = DeviceIdentity::loadOrCreate(tokens).value().publicKeyBase64URL();
  const DeviceIdentity controller = DeviceIdentity::generate();
  const std::string session = "session-1";
  int replay = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_.clear();
    IoContextMainExecutor main;
    auto display = std::make_shared<test::RecordingDisplay>();
    ManualSerialQueue queue{clock_};
    HostInputHandlers::Options input;
    input.rejectKeyboardText = c.reject;
    input.realKeyboardArmed = [armed = c.armed] { return armed; };
    auto stack = buildCommandStack(CommandStackOptions{
        .owner = "local",
        .desktop = HostInputPlatform{input_, windows_, clipboard_, display_, accessibility_, applications_, scripts_},
        .tokenStore = &tokens,
        .settings = settings_,
        .environment = environmentFrom({{"HOME", home_.string()}}),
        .clock = clock_,
        .lowLatencyQueue = &queue,
        .input = input,
        .benchmarkDisplay = display,
        .main = &main,
    });
    ASSERT_NE(stack->lowLatencyInput(), nullptr);
    if (c.surface != Case::none) {
      main.post([&] { stack->executor().dispatch("benchmark_typing_surface", {}, session); });
      if (c.surface == Case::hidden) {
        main.post([&] {
          stack->executor().dispatch("benchmark_typing_surface", {{"action", s("hide")}}, session);
          display->typingShown = false;
        });
      }
      main.poll();
    }

    const std::string id = "id-" + std::to_string(++replay);
    auto plain = testing::plainCommand("keyboard_text", {{"text", s("ab")}, {"benchmarkSequence", n(replay)}}, session,
                                       id, clock_.wallNow());
    VantrelDirectCommandMessage message("cmd-" + id, session, "encrypted_command",
                                        testing::sealedEnvelope(plain, controller, hostKey, session),
                                        "keyboard_text-" + id, false, VantrelISO8601::format(clock_.wallNow()));
    auto view = stack->lowLatencyInput()->forSession(session);
    ASSERT_TRUE(view->handleDirectCommandMessage(json::encode(message).value(), controller.publicKeyBase64URL()));
    queue.runReady();
    main.poll();

    EXPECT_EQ(display->typing.typedCharacters, c.surfaceCount);
    std::size_t typed = 0;
    for (const InjectedInput& event : input_.events()) typed += event.kind == InjectedInput::Kind::text;
    EXPECT_EQ(typed, c.typed);
  }
}

}  // namespace
}  // namespace vantrel
