// The controller model's app launcher against recorded remote actions: the
// steps and pauses of each launcher flow, and which app or window a pinned
// item focuses with and without the host's live record of it.
#include "controller/model/LauncherPart.h"

#include <gtest/gtest.h>

#include "tests/controller/FakeCommandChannel.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {
namespace {

std::string text(const JSONValue& value) {
  if (const auto* s = value.asString()) return *s;
  if (const auto* a = value.asArray()) {
    std::string joined;
    for (const auto& e : *a) joined += (joined.empty() ? "" : ",") + text(e);
    return "[" + joined + "]";
  }
  if (auto n = value.asNumber()) return std::to_string(static_cast<std::int64_t>(*n));
  return "?";
}

// Every step of a flow as one line, pauses included, in order.
class RecordingSite : public FakeCommandChannel, public RemoteInput {
 public:
  std::vector<std::string> steps;

  asio::awaitable<bool> wait(std::chrono::steady_clock::duration delay) override {
    steps.push_back("wait " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
    co_return true;
  }
  asio::awaitable<void> routeInputAction(HostCommand command, std::string_view, bool) override {
    std::string line(commandType(command));
    for (const auto& [key, value] : encodeCommand(command)) line += " " + key + "=" + text(value);
    steps.push_back(line);
    co_return;
  }
  asio::awaitable<void> setMacClipboard(std::string value, std::string status) override {
    steps.push_back("clipboard " + value + " / " + status);
    co_return;
  }
  asio::awaitable<void> sendKeyRepeated(std::string key, std::vector<std::string> modifiers, std::int64_t repeatCount,
                                        bool) override {
    std::string line = "key " + key;
    for (const auto& modifier : modifiers) line += "+" + modifier;
    steps.push_back(line + " x" + std::to_string(repeatCount));
    co_return;
  }
  asio::awaitable<std::optional<RemoteCommand>> copyHostSelection() override { co_return std::nullopt; }
  asio::awaitable<void> refreshSwitcher(bool announce) override {
    steps.push_back(announce ? "refresh announced" : "refresh");
    co_return;
  }
};

AppProfile notes() {
  AppProfile profile;
  profile.shortName = "Notes";
  profile.appName = "Notes";
  profile.bundleIdentifiers = {"org.example.notes", "org.example.Notes"};
  return profile;
}

class LauncherPartTest : public ::testing::Test {
 protected:
  RecordingSite site;
  MemorySettingsStore defaults;
  LauncherPart launcher{site.registrar, site, site, site.lastMessage, defaults};
};

TEST_F(LauncherPartTest, TextIntoAnAppOpensItPastesAndPressesReturnInSteps) {
  runAsync(launcher.sendTextToApp(notes(), "hello", true));
  EXPECT_EQ(site.steps, (std::vector<std::string>{
                            "open_app appName=Notes bundleIdentifiers=[org.example.notes,org.example.Notes]",
                            "wait 250",
                            "refresh",
                            "wait 180",
                            "clipboard hello / Notes text copied to Mac clipboard",
                            "wait 120",
                            "key v+command x1",
                            "wait 120",
                            "key return x1",
                        }));

  site.steps.clear();
  runAsync(launcher.openAppAndPressKey(notes(), "n", {"command", "shift"}, 3));
  EXPECT_EQ(site.steps, (std::vector<std::string>{
                            "open_app appName=Notes bundleIdentifiers=[org.example.notes,org.example.Notes]",
                            "wait 250",
                            "refresh",
                            "wait 120",
                            "key n+command+shift x3",
                        }));

  site.steps.clear();
  runAsync(launcher.sendTextToApp(notes(), " \n", true));
  EXPECT_TRUE(site.steps.empty());
  EXPECT_EQ(site.lastMessage(), "Nothing to send.");

  // A profile opens only once the session is up.
  site.live = false;
  site.openFailure = "Select a Mac first.";
  runAsync(launcher.openAppProfile(notes()));
  EXPECT_TRUE(site.steps.empty());
  site.openFailure.reset();
  runAsync(launcher.openAppProfile(notes()));
  EXPECT_EQ(site.steps.size(), 3u);
}

TEST_F(LauncherPartTest, APinnedItemFocusesItsLiveRecordFirst) {
  PinnedLauncherItem app;
  app.kind = PinnedLauncherItem::Kind::app;
  app.title = "Pinned Notes";
  app.bundleIdentifier = "org.example.notes";
  PinnedLauncherItem window;
  window.kind = PinnedLauncherItem::Kind::window;
  window.title = "Draft";
  window.windowId = "w-7";
  window.appName = "Notes";
  AppInfo live;
  live.name = "Notes Live";
  WindowInfo liveWindow;
  liveWindow.id = "w-9";
  liveWindow.title = "Draft (live)";

  struct Case {
    const char* name;
    PinnedLauncherItem item;
    std::optional<WindowInfo> liveWindow;
    std::optional<AppInfo> liveApp;
    std::string step;
  };
  const Case cases[] = {
      {"app, no live record: its stored name", app, std::nullopt, std::nullopt,
       "focus_app appName=Pinned Notes bundleIdentifier=org.example.notes"},
      {"app, live record without a bundle: the stored one", app, std::nullopt, live,
       "focus_app appName=Notes Live bundleIdentifier=org.example.notes"},
      {"window, live record", window, liveWindow, std::nullopt, "focus_window title=Draft (live) windowId=w-9"},
      {"window, no live record: the stored one", window, std::nullopt, std::nullopt,
       "focus_window appName=Notes title=Draft windowId=w-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.steps.clear();
    runAsync(launcher.focusPinnedLauncherItem(c.item, c.liveWindow, c.liveApp));
    EXPECT_EQ(site.steps, (std::vector<std::string>{c.step, "wait 250", "refresh"}));
  }
}

}  // namespace
}  // namespace vantrel::test
