// Remote actions that decide before anything reaches a host: the zoom
// region's throttle on the model's own clock and its end with the model, the
// pinned launcher items and their stored list, the clipboard field's
// debounced push and empty inputs.
#include <gtest/gtest.h>

#include "controller/model/SupportRoutines.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/platform/x11/FakeClipboard.h"

namespace vantrel::test {
namespace {

TEST(RemoteActionStateTest, ZoomRegionsWaitOnTheModelsClockAndEndWithTheModel) {
  ControllerHarness h;
  auto& model = h.make();
  model.stream().zoomAwareCaptureEnabled.set(true);
  model.updateZoomViewport(ScreenRect{0.1, 0.1, 0.5, 0.5}, false);
  h.poll();
  ASSERT_TRUE(model.stream().lastZoomViewportSentAt);
  const auto firstSend = *model.stream().lastZoomViewportSentAt;
  model.updateZoomViewport(ScreenRect{0.3, 0.1, 0.5, 0.5}, false);
  h.poll();
  EXPECT_TRUE(model.zoomViewportSendPending());
  h.advance(std::chrono::milliseconds(150));
  EXPECT_FALSE(model.zoomViewportSendPending());
  EXPECT_EQ(*model.stream().lastZoomViewportSentAt - firstSend, std::chrono::milliseconds(150));

  // A send still waiting when the model goes ends with it, not later.
  model.updateZoomViewport(ScreenRect{0.5, 0.1, 0.5, 0.5}, false);
  h.poll();
  ASSERT_TRUE(model.zoomViewportSendPending());
  ASSERT_GT(h.clock().pendingSleepers(), 0u);
  h.reset();
  h.poll();
  EXPECT_EQ(h.clock().pendingSleepers(), 0u);
  h.advance(std::chrono::seconds(1));
}

TEST(RemoteActionStateTest, PinnedItemsToggleSaveAndReload) {
  AppInfo terminal;
  terminal.name = "Terminal";
  terminal.bundleIdentifier = "org.gnome.Terminal";
  AppInfo nameless;
  nameless.name = "Notes";
  WindowInfo tab;
  tab.kind = "browserTab";
  tab.bundleIdentifier = "org.mozilla.firefox";
  tab.title = "";
  WindowInfo bare;

  ControllerHarness h;
  auto& model = h.make();
  EXPECT_EQ(VantrelAppModel::pinnedLauncherAppKey(nameless), "app:Notes");
  EXPECT_EQ(pinnedLauncherWindowKey(tab), "window:browser:org.mozilla.firefox:0:0");
  EXPECT_EQ(pinnedLauncherWindowKey(bare), "window:window:untitled");

  model.togglePinnedApp(terminal);
  model.togglePinnedWindow(tab);
  model.togglePinnedApp(nameless);
  EXPECT_TRUE(model.isPinnedApp(terminal));
  EXPECT_TRUE(model.isPinnedWindow(tab));
  EXPECT_EQ(model.launcher().pinnedLauncherItems()[1].title, "Untitled");
  // A second toggle unpins; a third pins again at the end.
  model.togglePinnedApp(terminal);
  model.togglePinnedApp(terminal);
  ASSERT_EQ(model.launcher().pinnedLauncherItems().size(), 3u);
  EXPECT_EQ(model.launcher().pinnedLauncherItems().back().key, "app:org.gnome.Terminal");

  // Two items under one key: a toggle removes the first, removal both.
  auto duplicated = model.launcher().pinnedLauncherItems();
  duplicated.push_back(duplicated.front());
  model.launcher().pinnedLauncherItems.set(duplicated);
  model.togglePinnedLauncherItem(duplicated.front());
  EXPECT_EQ(model.launcher().pinnedLauncherItems().size(), 3u);
  model.removePinnedLauncherItem(duplicated.front());
  EXPECT_EQ(model.launcher().pinnedLauncherItems().size(), 2u);

  // What is saved comes back in order in a new model.
  const auto saved = model.launcher().pinnedLauncherItems();
  ControllerHarness again;
  (void)again.defaults.setString(VantrelAppModel::kPinnedLauncherItemsKey,
                                 *h.defaults.getString(VantrelAppModel::kPinnedLauncherItemsKey));
  EXPECT_EQ(again.make().launcher().pinnedLauncherItems(), saved);
}

TEST(RemoteActionStateTest, EmptyInputsEndWithTheirMessageAndSendNothing) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(VantrelAppModel&)> action;
    std::optional<std::string> message;
  };
  AppProfile profile = appProfiles().front();
  const Case cases[] = {
      {"text to an app", [&](auto& m) { return m.sendTextToApp(profile, " \n\t ", true); }, "Nothing to send."},
      {"Codex prompt", [](auto& m) { return m.sendCodexPrompt("  \n", false); }, "Nothing to send to Codex."},
      {"switcher without a Mac", [](auto& m) { return m.refreshSwitcher(true); }, "Select a Mac first."},
      {"clipboard send with nothing", [](auto& m) { return m.sendControllerClipboardToTarget(); },
       "Controller clipboard has no text to send."},
      {"clipboard paste with nothing", [](auto& m) { return m.pasteControllerClipboardIntoTarget(); },
       "Controller clipboard has no text to paste."},
      {"keyboard text", [](auto& m) { return m.sendKeyboardText("", true); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto& model = h.make();
    model.clipboard().controllerClipboard = std::make_shared<FakeClipboard>();
    h.await(c.action(model));
    EXPECT_EQ(model.lastMessage(), c.message);
    EXPECT_EQ(model.sessions().commandCount(), 0);
  }
}

TEST(RemoteActionStateTest, HostClipboardUpdateCancelsThePendingPush) {
  ControllerHarness h;
  auto& model = h.make();
  model.updateClipboardCommand("one");
  h.advance(std::chrono::milliseconds(200));
  model.updateClipboardCommand("two");
  h.poll();
  EXPECT_TRUE(model.clipboardAutoPushPending());
  model.receiveMacClipboard("from the host", 7);
  EXPECT_FALSE(model.clipboardAutoPushPending());
  EXPECT_EQ(model.clipboard().clipboardCommand(), "from the host");
  EXPECT_EQ(model.clipboard().macClipboardLastChangeCount(), 7);
  EXPECT_TRUE(model.clipboard().macClipboardLastUpdatedAt());
  h.advance(std::chrono::seconds(1));
  EXPECT_EQ(model.sessions().commandCount(), 0);
  EXPECT_EQ(model.clipboard().clipboardCommand(), "from the host");
}

TEST(RemoteActionStateTest, CopyWaitsTwoSecondsForTheHostsClipboard) {
  struct Case {
    const char* name;
    std::optional<std::string> hostText;  // absent: no update arrives
    const char* message;
    std::optional<std::string> controllerClipboard;
  };
  const Case cases[] = {
      {"no update", std::nullopt, "Copy sent. Target clipboard will sync when the target updates it.", std::nullopt},
      {"update with text", "copied text", "Target clipboard copied to controller", "copied text"},
      {"update without text", "", "Target clipboard has no text to copy yet.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto& model = h.make();
    auto clipboard = std::make_shared<FakeClipboard>();
    model.clipboard().controllerClipboard = clipboard;
    bool finished = false;
    asio::co_spawn(h.main().asioExecutor(), model.copyMacSelection(), [&](std::exception_ptr) { finished = true; });
    h.poll();
    h.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(finished);
    if (c.hostText) h.onMain([&] { model.receiveMacClipboard(*c.hostText, 1); });
    for (int i = 0; i < 100 && !finished; ++i) h.advance(std::chrono::milliseconds(25));
    ASSERT_TRUE(finished);
    EXPECT_EQ(model.lastMessage(), c.message);
    EXPECT_EQ(clipboard->readText(), c.controllerClipboard);
  }
}

}  // namespace
}  // namespace vantrel::test
