// Remote actions that decide before anything reaches a host: the zoom
// region's whole-screen rule and throttle, the pinned launcher items and
// their stored list, the clipboard field's debounced push and empty inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controller/model/SupportRoutines.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/platform/x11/FakeClipboard.h"

namespace vantrel::test {
namespace {

TEST(RemoteActionStateTest, ZoomRegionFallsBackToTheWholeScreen) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const NormalizedViewport zoomed{0.2, 0.3, 0.5, 0.5};
  struct Case {
    const char* name;
    bool zoomBoost;
    std::optional<NormalizedViewport> given;
    NormalizedViewport pending;
  };
  const Case cases[] = {
      {"boost off ignores the region", false, zoomed, NormalizedViewport::wholeScreen()},
      {"boost on keeps it", true, zoomed, zoomed},
      {"no region", true, std::nullopt, NormalizedViewport::wholeScreen()},
      {"infinite width", true, NormalizedViewport{0.1, 0.1, inf, 0.5}, NormalizedViewport::wholeScreen()},
      {"not a number", true, NormalizedViewport{nan, 0.1, 0.5, 0.5}, NormalizedViewport::wholeScreen()},
      {"not clamped", true, NormalizedViewport{-0.5, 0, 2, 2}, NormalizedViewport{-0.5, 0, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto& model = h.make();
    model.zoomAwareCaptureEnabled.set(c.zoomBoost);
    model.updateZoomViewport(c.given, false);
    EXPECT_EQ(model.pendingZoomViewport(), c.pending);
  }
}

TEST(RemoteActionStateTest, ZoomRegionsAreThrottledAndDeduplicated) {
  ControllerHarness h;
  auto& model = h.make();
  model.zoomAwareCaptureEnabled.set(true);
  // The whole screen first: the host already streams it, nothing is recorded.
  model.updateZoomViewport(std::nullopt, false);
  h.poll();
  EXPECT_FALSE(model.lastZoomViewportSentAt);

  model.updateZoomViewport(NormalizedViewport{0.1, 0.1, 0.5, 0.5}, false);
  h.poll();
  ASSERT_TRUE(model.lastZoomViewportSentAt);
  EXPECT_EQ(model.lastSentZoomViewport, (NormalizedViewport{0.1, 0.1, 0.5, 0.5}));
  const auto firstSend = *model.lastZoomViewportSentAt;

  // A burst inside 0.15 s: one send at the end of the interval, the newest region.
  for (int i = 1; i <= 10; ++i) model.updateZoomViewport(NormalizedViewport{0.1 + i * 0.01, 0.1, 0.5, 0.5}, false);
  h.poll();
  EXPECT_TRUE(model.zoomViewportSendPending());
  EXPECT_EQ(*model.lastZoomViewportSentAt, firstSend);
  h.advance(std::chrono::milliseconds(150));
  EXPECT_FALSE(model.zoomViewportSendPending());
  EXPECT_EQ(model.lastSentZoomViewport, (NormalizedViewport{0.2, 0.1, 0.5, 0.5}));
  EXPECT_EQ(*model.lastZoomViewportSentAt - firstSend, std::chrono::milliseconds(150));

  // Closer than 0.008 in every component is not worth a send; 0.008 is.
  h.advance(std::chrono::seconds(1));
  const auto secondSend = *model.lastZoomViewportSentAt;
  model.updateZoomViewport(NormalizedViewport{0.207, 0.107, 0.507, 0.507}, false);
  h.poll();
  EXPECT_EQ(*model.lastZoomViewportSentAt, secondSend);
  model.updateZoomViewport(NormalizedViewport{0.2, 0.1, 0.5, 0.508}, false);
  h.poll();
  EXPECT_GT(*model.lastZoomViewportSentAt, secondSend);

  // An immediate request replaces a waiting one; the whole screen clears the record.
  model.updateZoomViewport(NormalizedViewport{0.4, 0.4, 0.2, 0.2}, false);
  h.poll();
  EXPECT_TRUE(model.zoomViewportSendPending());
  model.updateZoomViewport(std::nullopt, true);
  h.poll();
  EXPECT_FALSE(model.zoomViewportSendPending());
  EXPECT_FALSE(model.lastSentZoomViewport);
  h.advance(std::chrono::seconds(1));
  EXPECT_FALSE(model.lastSentZoomViewport);
}

TEST(RemoteActionStateTest, TransportChoiceIsStoredForTheNextSession) {
  struct Case {
    VantrelVideoTransportMode mode;
    const char* message;
  };
  const Case cases[] = {
      {VantrelVideoTransportMode::nativeVideoToolbox, "Native VideoToolbox will be used for the next session"},
      {VantrelVideoTransportMode::auto_, "Auto will be used for the next session"},
      {VantrelVideoTransportMode::webRTC, "Stable WebRTC will be used for the next session"},
  };
  for (const auto& c : cases) {
    ControllerHarness h;
    auto& model = h.make();
    h.await(model.selectVideoTransportMode(c.mode));
    EXPECT_EQ(model.lastMessage(), c.message);
    EXPECT_EQ(model.videoTransportMode(), c.mode);
    EXPECT_EQ(h.defaults.getString(VantrelAppModel::kVideoTransportModeKey), std::string(c.mode.rawValue()));
    EXPECT_EQ(model.commandCount(), 0);
  }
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
  EXPECT_EQ(model.pinnedLauncherItems()[1].title, "Untitled");
  // A second toggle unpins; a third pins again at the end.
  model.togglePinnedApp(terminal);
  model.togglePinnedApp(terminal);
  ASSERT_EQ(model.pinnedLauncherItems().size(), 3u);
  EXPECT_EQ(model.pinnedLauncherItems().back().key, "app:org.gnome.Terminal");

  // Two items under one key: a toggle removes the first, removal both.
  auto duplicated = model.pinnedLauncherItems();
  duplicated.push_back(duplicated.front());
  model.pinnedLauncherItems.set(duplicated);
  model.togglePinnedLauncherItem(duplicated.front());
  EXPECT_EQ(model.pinnedLauncherItems().size(), 3u);
  model.removePinnedLauncherItem(duplicated.front());
  EXPECT_EQ(model.pinnedLauncherItems().size(), 2u);

  // What is saved comes back in order in a new model.
  const auto saved = model.pinnedLauncherItems();
  ControllerHarness again;
  (void)again.defaults.setString(VantrelAppModel::kPinnedLauncherItemsKey,
                                 *h.defaults.getString(VantrelAppModel::kPinnedLauncherItemsKey));
  EXPECT_EQ(again.make().pinnedLauncherItems(), saved);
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
    model.controllerClipboard = std::make_shared<FakeClipboard>();
    h.await(c.action(model));
    EXPECT_EQ(model.lastMessage(), c.message);
    EXPECT_EQ(model.commandCount(), 0);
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
  EXPECT_EQ(model.clipboardCommand(), "from the host");
  EXPECT_EQ(model.macClipboardLastChangeCount(), 7);
  EXPECT_TRUE(model.macClipboardLastUpdatedAt());
  h.advance(std::chrono::seconds(1));
  EXPECT_EQ(model.commandCount(), 0);
  EXPECT_EQ(model.clipboardCommand(), "from the host");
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
    model.controllerClipboard = clipboard;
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
