// A general profile's workspace: its status line, layouts, composer and
// quick keys as tables, and the steps its controls start on the model's
// manual clock: the pauses between them, a failed step that does not stop
// the next, and the appearance task cancelled in its wait.
#include "controller/screens/AppProfileWorkspace.h"

#include <gtest/gtest.h>

#include "controller/model/VantrelAppModel.h"
#include "tests/controller/AppProfileFixtures.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel::test {
namespace {

using std::chrono::milliseconds;

DeviceSnapshot workspaceSnapshotWith(bool running, int windows) {
  DeviceSnapshot s;
  if (running) s.runningApps.push_back(AppInfo{std::nullopt, "Notes", "org.example.notes"});
  for (int i = 0; i < windows; ++i) {
    WindowInfo w;
    w.appName = "Notes";
    w.title = "Note " + std::to_string(i);
    s.windows.push_back(w);
  }
  return s;
}

TEST(AppProfileWorkspaceTest, StatusLineCountsEveryProfileWindow) {
  const struct {
    const char* name;
    std::optional<DeviceSnapshot> snapshot;
    AppProfileWorkspaceStatus status;
  } cases[] = {
      {"no snapshot", std::nullopt, {"Snapshot loading", "play"}},
      {"windows but not running", workspaceSnapshotWith(false, 2), {"Ready to launch", "play"}},
      {"running without windows", workspaceSnapshotWith(true, 0), {"Running, 0 windows", "checkmark.circle"}},
      {"one window", workspaceSnapshotWith(true, 1), {"Running, 1 window", "checkmark.circle"}},
      {"three windows", workspaceSnapshotWith(true, 3), {"Running, 3 windows", "checkmark.circle"}},
  };
  for (const auto& c : cases) EXPECT_EQ(appProfileWorkspaceStatus(notesAppProfile(), c.snapshot), c.status) << c.name;
}

TEST(AppProfileWorkspaceTest, WindowListHoldsTheProfilesWindowsFocusedFirstAndFiltered) {
  DeviceSnapshot snapshot = workspaceSnapshotWith(true, 3);
  snapshot.windows[2].isFocused = true;
  snapshot.windows[1].title.reset();
  snapshot.windows[1].kind = "browserTab";
  snapshot.windows[1].url = "https://docs.example.test/page";
  WindowInfo other;
  other.appName = "Mail";
  other.title = "Note 9";
  snapshot.windows.push_back(other);

  const auto titles = [&](std::string_view search) {
    std::vector<std::string> out;
    for (const auto& w : profileWorkspaceWindows(notesAppProfile(), snapshot, search))
      out.push_back(profileWindowRow(w).title);
    return out;
  };
  // Focused first, then browser tabs.
  EXPECT_EQ(titles(""), (std::vector<std::string>{"Note 2", "Untitled", "Note 0"}));
  // Trimmed, any letter case, the url's host counts; another app's window never does.
  EXPECT_EQ(titles("  NOTE 0\n"), (std::vector<std::string>{"Note 0"}));
  EXPECT_EQ(titles("docs.example"), (std::vector<std::string>{"Untitled"}));
  EXPECT_EQ(titles("Note 9"), (std::vector<std::string>{}));
  EXPECT_TRUE(profileWorkspaceWindows(notesAppProfile(), std::nullopt, "").empty());

  EXPECT_EQ(profileWindowRow(snapshot.windows[2]),
            (ProfileWindowRow{"Note 2", std::string("Notes"), "rectangle.inset.filled", true}));
  EXPECT_EQ(profileWindowRow(snapshot.windows[1]),
            (ProfileWindowRow{"Untitled", std::string("docs.example.test"), "globe", false}));
}

TEST(AppProfileWorkspaceTest, LayoutIsWideOnlyInLandscape) {
  const struct {
    double width, height, top, bottom;
    AppProfileWorkspaceLayout layout;
  } cases[] = {
      {800, 600, 0, 0, {true, 340, 480, 10, 10}},  {1400, 900, 20, 30, {true, 440, 780, 24, 38}},
      {1000, 300, 0, 0, {true, 360, 220, 10, 10}}, {390, 844, 47, 34, {false, 390, 249.6, 51, 44}},
      {600, 600, 0, 0, {false, 600, 360, 10, 16}}, {200, 500, 0, 0, {false, 200, 220, 10, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appProfileWorkspaceLayout(c.width, c.height, c.top, c.bottom), c.layout) << c.width << "x" << c.height;
  }
}

TEST(AppProfileWorkspaceTest, ComposerSendsOnlyTextBeyondWhiteSpace) {
  const struct {
    const char* draft;
    ComposerState state;
  } cases[] = {{"", {false, false}}, {"   \n", {true, false}}, {"\t", {true, false}}, {"  hi  ", {true, true}}};
  for (const auto& c : cases) EXPECT_EQ(composerState(c.draft), c.state) << '"' << c.draft << '"';
}

TEST(AppProfileWorkspaceTest, QuickKeysInDisplayOrder) {
  std::vector<std::string> shown;
  for (const auto& key : quickKeys()) {
    shown.push_back(std::string(key.title) + ":" + std::string(key.key.value_or("-")) + ":" +
                    std::to_string(key.modifiers.size()));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Focus:-:0", "New:n:1", "Return:return:0", "Escape:escape:0", "Find:f:1",
                                             "Paste:v:1"}));
  EXPECT_EQ(workspaceCloseLabel(notesAppProfile()), "Close Notes Profile");
  EXPECT_EQ(workspaceRefreshLabel(notesAppProfile()), "Refresh Notes Profile");
  EXPECT_EQ(workspaceFocusLabel(notesAppProfile()), "Focus Notes");
}

// The commands the model sends, each with the manual clock's time since the
// test began.
class WorkspaceStepsTest : public ::testing::Test, protected LoggedProfileModel {};

// No session: every command fails, and the steps after it still run.
TEST_F(WorkspaceStepsTest, QuickKeysOpenTheAppThenPressTheirKey) {
  const auto& keys = quickKeys();
  model_.spawn(pressQuickKey(model_, notesAppProfile(), keys[1]));
  model_.spawn(pressQuickKey(model_, notesAppProfile(), keys[1]));
  model_.spawn(pressQuickKey(model_, notesAppProfile(), keys[2]));
  model_.spawn(pressQuickKey(model_, notesAppProfile(), keys[0]));
  h_.poll();
  runFor(milliseconds(600));
  EXPECT_EQ(sent_, (std::vector<std::string>{
                       "0 open_app", "0 open_app", "0 open_app", "0 open_app", "370 keyboard_shortcut 'n' [command]",
                       "370 keyboard_shortcut 'n' [command]", "370 keyboard_shortcut 'return' []"}));
}

TEST_F(WorkspaceStepsTest, ComposerPastesTheUntrimmedTextThenPressesReturn) {
  model_.spawn(model_.sendTextToApp(notesAppProfile(), "  hi  ", true));
  h_.poll();
  runFor(milliseconds(800));
  EXPECT_EQ(sent_,
            (std::vector<std::string>{"0 open_app", "430 clipboard_set '  hi  '", "550 keyboard_shortcut 'v' [command]",
                                      "670 keyboard_shortcut 'return' []"}));
}

TEST_F(WorkspaceStepsTest, AppearanceReadsTheSnapshotAfterItsWait) {
  auto weak = std::weak_ptr<VantrelAppModel>(h_.shared());
  const auto profile = notesAppProfile();
  model_.startScreenTask(
      [&](std::shared_ptr<ModelTask> task) { return openProfileAppOnAppearance(weak, profile, task); });
  h_.poll();
  EXPECT_EQ(sent_, (std::vector<std::string>{"0 open_app"}));
  runFor(milliseconds(240));
  EXPECT_NE(model_.lastMessage(), std::optional<std::string>("Select a Mac first."));
  runFor(milliseconds(20));
  // No Mac selected: the snapshot read says so.
  EXPECT_EQ(model_.lastMessage(), std::optional<std::string>("Select a Mac first."));
}

TEST_F(WorkspaceStepsTest, AScreenGoneInTheWaitStillReadsTheSnapshotAtOnce) {
  auto weak = std::weak_ptr<VantrelAppModel>(h_.shared());
  const auto profile = notesAppProfile();
  auto task = model_.startScreenTask(
      [&](std::shared_ptr<ModelTask> t) { return openProfileAppOnAppearance(weak, profile, std::move(t)); });
  h_.poll();
  runFor(milliseconds(100));
  ASSERT_NE(model_.lastMessage(), std::optional<std::string>("Select a Mac first."));
  task->cancel();
  h_.poll();
  h_.poll();
  EXPECT_EQ(model_.lastMessage(), std::optional<std::string>("Select a Mac first."));
  EXPECT_EQ(sent_, (std::vector<std::string>{"0 open_app"}));
}

}  // namespace
}  // namespace vantrel::test
