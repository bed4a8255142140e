// The payloads the remote actions build, caught by the Mac controller
// window's input handler before anything is sent, and the one-line summary
// of a command's result.
#include <gtest/gtest.h>

#include "tests/controller/ControllerHarness.h"

namespace vantrel::test {
namespace {

JSONValue n(double value) { return JSONValue::number(value); }
JSONValue s(const char* text) { return JSONValue::string(text); }

struct PayloadCase {
  const char* name;
  std::function<asio::awaitable<void>(VantrelAppModel&)> action;
  std::optional<std::string> type;  // absent: nothing is offered
  JSONObject payload;
};

TEST(RemoteActionsTest, PointerActionsBuildTheHostsPayloads) {
  const PayloadCase cases[] = {
      {"move below one pixel", [](auto& m) { return m.sendPointerMove(0.15, 0.15); }, std::nullopt, {}},
      {"move rounds halves away from zero",
       [](auto& m) { return m.sendPointerMove(0.78125, 0); },
       "pointer_move",
       {{"deltaX", n(3)}, {"deltaY", n(0)}}},
      {"negative move",
       [](auto& m) { return m.sendPointerMove(-0.46875, 0); },
       "pointer_move",
       {{"deltaX", n(-2)}, {"deltaY", n(0)}}},
      {"scroll of zero is still sent",
       [](auto& m) { return m.sendScroll(0, 0); },
       "scroll",
       {{"deltaX", n(0)}, {"deltaY", n(0)}}},
      {"click without modifiers",
       [](auto& m) { return m.sendPointerClick("left", 1, 0.25, 0.5); },
       "pointer_click",
       {{"normalizedX", n(0.25)}, {"normalizedY", n(0.5)}, {"button", s("left")}, {"clickCount", n(1)}}},
      {"right click in place",
       [](auto& m) { return m.sendPointerClickInPlace("right", 1); },
       "pointer_click",
       {{"button", s("right")}, {"clickCount", n(1)}}},
      {"drag between points",
       [](auto& m) { return m.sendPointerDragBetween(0.1, 0.2, 0.3, 0.4); },
       "pointer_drag",
       {{"fromNormalizedX", n(0.1)},
        {"fromNormalizedY", n(0.2)},
        {"toNormalizedX", n(0.3)},
        {"toNormalizedY", n(0.4)},
        {"button", s("left")}}},
      {"button down with one coordinate",
       [](auto& m) { return m.sendPointerButtonDown(0.5, std::nullopt, "left"); },
       "pointer_button_down",
       {{"button", s("left")}}},
      {"button up at a point",
       [](auto& m) { return m.sendPointerButtonUp(0.5, 0.75, "left"); },
       "pointer_button_up",
       {{"button", s("left")}, {"normalizedX", n(0.5)}, {"normalizedY", n(0.75)}}},
      {"drag move prefers the point",
       [](auto& m) { return m.sendPointerDragMove(0.5, 0.5, 10, 10, "left"); },
       "pointer_drag_move",
       {{"button", s("left")}, {"normalizedX", n(0.5)}, {"normalizedY", n(0.5)}}},
      {"drag move with half a point uses the translation",
       [](auto& m) { return m.sendPointerDragMove(0.5, std::nullopt, 10, -10, "left"); },
       "pointer_drag_move",
       {{"button", s("left")}, {"deltaX", n(32)}, {"deltaY", n(-32)}}},
      {"drag move with nothing complete",
       [](auto& m) { return m.sendPointerDragMove(0.5, std::nullopt, 1, std::nullopt, "left"); },
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto& model = h.make();
    std::optional<HostCommand> offered;
    model.macNativeControllerInputHandler = [&](const HostCommand& command) {
      offered = command;
      return true;
    };
    h.await(c.action(model));
    if (!c.type) {
      EXPECT_FALSE(offered);
      continue;
    }
    ASSERT_TRUE(offered);
    EXPECT_EQ(commandType(*offered), *c.type);
    EXPECT_EQ(encodeCommand(*offered), c.payload);
    // Taken by the window: no command, no status line.
    EXPECT_EQ(model.sessions().commandCount(), 0);
    EXPECT_FALSE(model.lastMessage());
  }
}

TEST(RemoteActionsTest, ClickModeAndModifiersShapeClicks) {
  ControllerHarness h;
  auto& model = h.make();
  std::vector<JSONObject> offered;
  model.macNativeControllerInputHandler = [&](const HostCommand& command) {
    offered.push_back(encodeCommand(command));
    return true;
  };
  model.clickMode.set(ClickMode::doubleClick);
  h.await(model.clickAtPoint(0.5, 0.5));
  model.clickMode.set(ClickMode::rightClick);
  model.toggleModifier("command");
  model.toggleModifier("shift");
  model.toggleModifier("command");
  model.toggleModifier("command");
  EXPECT_EQ(model.activeModifiers(), (std::vector<std::string>{"shift", "command"}));
  h.await(model.clickAtPoint(0.5, 0.5));
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].at("button"), s("left"));
  EXPECT_EQ(offered[0].at("clickCount"), n(2));
  EXPECT_FALSE(offered[0].contains("modifiers"));
  EXPECT_EQ(offered[1].at("button"), s("right"));
  EXPECT_EQ(offered[1].at("clickCount"), n(1));
  EXPECT_EQ(offered[1].at("modifiers"), JSONValue::stringArray({"shift", "command"}));
}

TEST(RemoteActionsTest, ResultSummaries) {
  struct Case {
    const char* status;
    std::optional<JSONObject> result;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {"succeeded", std::nullopt, std::nullopt},
      {"succeeded", JSONObject{}, std::nullopt},
      {"failed", JSONObject{{"reason", s("window_not_found")}}, "window_not_found"},
      {"succeeded", JSONObject{{"innerType", s("focus_app")}}, "focus_app"},
      {"succeeded", JSONObject{{"characters", n(12.9)}}, "12 characters"},
      {"succeeded", JSONObject{{"path", s("/home/me/Downloads/photo.jpg")}}, "photo.jpg"},
      {"succeeded", JSONObject{{"receivedBytes", n(4096)}, {"expectedBytes", n(8192)}}, "4096/8192 bytes"},
      {"succeeded", JSONObject{{"reason", n(3)}, {"other", s("x")}}, "succeeded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VantrelAppModel::commandResultSummary(c.status, c.result), c.summary);
  }
}

TEST(RemoteActionsTest, CommandWithoutAHostSendsNothing) {
  ControllerHarness h;
  auto& model = h.make();
  std::optional<RemoteCommand> sent = RemoteCommand{};
  h.await([&]() -> asio::awaitable<void> {
    sent = co_await model.sendCommand(KeyboardTextCommand{.text = "x"}, "Text command sent", true, 20, "other");
  }());
  EXPECT_FALSE(sent);
  EXPECT_EQ(model.sessions().commandCount(), 0);
}

}  // namespace
}  // namespace vantrel::test
