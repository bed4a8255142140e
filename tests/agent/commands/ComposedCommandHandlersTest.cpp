#include <gtest/gtest.h>

#include <filesystem>

#include "agent/commands/ComposedCommandHandlers.h"
#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/PhoneHostCommands.h"
#include "agent/commands/PhoneMediaUploads.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "core/concurrency/ManualClock.h"
#include "core/identity/UUID.h"
#include "core/model/Commands.h"
#include "platform/x11/AccessibilityPermission.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The executor reaches each part through dispatch.
TEST(ComposedCommandHandlersTest, ExecutorDispatchesToEachPart) {
  ManualClock clock;
  RecordingCommandHandlers input;
  RecordingInputHoldSender sender;
  InputHoldRegistry holds{sender, clock, 20};
  FixedAccessibilityPermission accessibility{true};
  HostGamepadHandlers gamepad{holds, accessibility, ComposedCommandHandlers::pointerMoveThrough(input)};
  fs::path home = fs::temp_directory_path() / ("vantrel-composed-" + randomLowercaseUUIDString());
  PhoneMediaUploads uploads{{home / "staging", home / "uploads"}, clock};
  MemorySettingsStore defaults;
  PhoneHostCommands phone{defaults, environmentFrom({}), [](const fs::path&) { return false; }};
  ComposedCommandHandlers handlers{input, {&gamepad, {&uploads, &phone}}};
  HostCommandExecutor executor{nullptr, handlers, holds, clock};

  auto state = executor.dispatch(
      "gamepad_state",
      {{"sourceId", JSONValue::string("pad")}, {"axes", JSONValue::object({{"rightX", JSONValue::number(1)}})}},
      std::string("s"));
  EXPECT_EQ(state.result.at("backend"), JSONValue::string("keyboard_mouse"));
  ASSERT_EQ(input.calls.size(), 1u);
  EXPECT_EQ(input.calls[0].handler, "movePointer") << "the right stick goes through pointer_move";

  auto begun = executor.dispatch("phone_media_upload_begin",
                                 {{"uploadId", JSONValue::string("abcdef")},
                                  {"byteLength", JSONValue::number(0)},
                                  {"totalChunks", JSONValue::number(0)}},
                                 std::nullopt);
  EXPECT_EQ(begun.status, commandStatus::kSucceeded);
  EXPECT_EQ(executor.dispatch("phone_host_snapshot", {}, std::nullopt).result.at("state"), JSONValue::string("ready"));
  EXPECT_EQ(executor.dispatch("codex_snapshot", {}, std::nullopt).result.at("reason"),
            JSONValue::string("unknown_command_type"));
  EXPECT_EQ(executor.dispatch("scroll", {}, std::nullopt).result.at("handled"), JSONValue::boolean(true));

  executor.resetGamepadState();
  EXPECT_TRUE(input.upkeep.empty()) << "gamepad upkeep goes to the gamepad part";
  fs::remove_all(home);
}

}  // namespace
}  // namespace vantrel
