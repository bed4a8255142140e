// The app profiles on a real model, offscreen: the rows and their running
// state, the open and focus buttons, the loading placeholder, and the
// general workspace whose composer and quick keys send through the model
// (caught by its command tap, timed on the manual clock).
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>

#include "controller/model/VantrelAppModel.h"
#include "tests/controller/AppProfileFixtures.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/SectionView.h"

namespace vantrel::test {
namespace {

using std::chrono::milliseconds;

DeviceSnapshot codexRunning(bool active, int windows) {
  DeviceSnapshot snapshot;
  AppInfo app;
  app.name = "Codex";
  app.bundleIdentifier = "com.openai.codex";
  app.isActive = active;
  snapshot.runningApps.push_back(app);
  for (int i = 0; i < windows; ++i) {
    WindowInfo window;
    window.appName = "Codex";
    window.title = "Project " + std::to_string(i);
    snapshot.windows.push_back(window);
  }
  return snapshot;
}

class AppProfilesQmlTest : public ::testing::Test, protected LoggedProfileModel, protected SectionView {
 protected:
  AppProfilesQmlTest() { attach(model_.shared_from_this()); }
  ~AppProfilesQmlTest() override { detach(); }

  QQuickItem* showView(const QByteArray& body) {
    showQml(QString::fromUtf8(body));
    h_.poll();
    return section_.get();
  }
  // Past the appearance's steps; the log starts again from now.
  void settleAppearance() {
    runFor(milliseconds(300));
    sent_.clear();
    start_ = h_.clock().now();
  }
};

TEST_F(AppProfilesQmlTest, CodexRowFollowsTheSnapshotAndOpensByItsId) {
  ASSERT_TRUE(showView(R"(Item {
    id: host
    property string opened: ""
    property string preparing: ""
    width: 440; height: 600
    AppProfilesSection {
      width: 440
      model: appModel
      preparingProfileId: host.preparing
      openProfile: function(profileId) { host.opened = profileId }
    }
  })"));
  // Only while the host's snapshot is known.
  EXPECT_FALSE(visible(QStringLiteral("app-profiles-section")));
  model_.selectedDeviceSnapshot.set(DeviceSnapshot{});
  EXPECT_TRUE(visible(QStringLiteral("app-profiles-section")));
  ASSERT_EQ(items(QStringLiteral("app-profile-row")).size(), 1);
  EXPECT_EQ(text(QStringLiteral("app-profile-title")), QStringLiteral("Codex Control"));
  EXPECT_EQ(text(QStringLiteral("app-profile-status")), QStringLiteral("Not running"));
  EXPECT_FALSE(visible(QStringLiteral("app-profile-frontmost-marker")));
  // A Codex profile has no focus/launch button.
  EXPECT_FALSE(visible(QStringLiteral("app-profile-focus-button")));

  model_.selectedDeviceSnapshot.set(codexRunning(true, 2));
  EXPECT_EQ(text(QStringLiteral("app-profile-status")), QStringLiteral("Running, 2 windows"));
  EXPECT_TRUE(visible(QStringLiteral("app-profile-frontmost-marker")));
  model_.selectedDeviceSnapshot.set(codexRunning(false, 1));
  EXPECT_EQ(text(QStringLiteral("app-profile-status")), QStringLiteral("Running, 1 window"));
  EXPECT_FALSE(visible(QStringLiteral("app-profile-frontmost-marker")));

  // A session starting does not hold the Codex row.
  model_.sessions().isSessionStarting.set(true);
  EXPECT_EQ(text(QStringLiteral("codex-open-control-button")), QStringLiteral("Open Codex Control"));
  press(QStringLiteral("codex-open-control-button"));
  EXPECT_EQ(section_->property("opened").toString(), QStringLiteral("codex"));

  section_->setProperty("preparing", QStringLiteral("codex"));
  EXPECT_EQ(text(QStringLiteral("codex-open-control-button")), QStringLiteral("Opening"));
  EXPECT_FALSE(enabled(QStringLiteral("codex-open-control-button")));
  section_->setProperty("preparing", QStringLiteral("other"));
  EXPECT_TRUE(enabled(QStringLiteral("codex-open-control-button")));
  EXPECT_TRUE(sent_.empty());
  expectNoWarnings();
}

TEST_F(AppProfilesQmlTest, LoadingPlaceholderClosesThroughItsAction) {
  ASSERT_TRUE(showView(R"(Item {
    id: host
    property int closed: 0
    width: 390; height: 700
    AppProfileLoadingView { anchors.fill: parent; close: function() { host.closed += 1 } }
  })"));
  EXPECT_EQ(text(QStringLiteral("app-profile-loading-text")), QStringLiteral("Opening App Session"));
  press(QStringLiteral("app-profile-loading-close-button"));
  EXPECT_EQ(section_->property("closed").toInt(), 1);
  expectNoWarnings();
}

const QByteArray kWorkspace =
    R"(AppProfileWorkspaceView { width: 390; height: 844; model: appModel; profile: "codex" })";

TEST_F(AppProfilesQmlTest, WorkspaceOpensItsAppOnAppearanceAndFollowsTheSnapshot) {
  ASSERT_TRUE(showView(kWorkspace));
  EXPECT_EQ(sent_, (std::vector<std::string>{"0 open_app"}));
  EXPECT_EQ(text(QStringLiteral("app-profile-workspace-title")), QStringLiteral("Codex Control"));
  EXPECT_EQ(text(QStringLiteral("app-profile-status-text")), QStringLiteral("Snapshot loading"));

  model_.selectedDeviceSnapshot.set(codexRunning(false, 1));
  EXPECT_EQ(text(QStringLiteral("app-profile-status-text")), QStringLiteral("Running, 1 window"));
  EXPECT_EQ(item(QStringLiteral("app-profile-status-symbol"))->property("symbol").toString(),
            QStringLiteral("checkmark.circle"));
  EXPECT_EQ(text(QStringLiteral("app-profile-window-count")), QStringLiteral("1"));
  // A window filter leaves the status count alone; the list says when nothing is left.
  section_->setProperty("selectedWindowSearch", QStringLiteral("zzz"));
  EXPECT_EQ(text(QStringLiteral("app-profile-status-text")), QStringLiteral("Running, 1 window"));
  EXPECT_EQ(text(QStringLiteral("app-profile-window-count")), QStringLiteral("0"));
  EXPECT_TRUE(visible(QStringLiteral("empty-launcher-row")));
  EXPECT_EQ(text(QStringLiteral("empty-launcher-row-title")), QStringLiteral("No active windows"));
  section_->setProperty("selectedWindowSearch", QStringLiteral("project"));
  EXPECT_EQ(text(QStringLiteral("app-profile-window-count")), QStringLiteral("1"));
  EXPECT_FALSE(visible(QStringLiteral("empty-launcher-row")));

  // Narrow: one column; landscape: the cards beside the preview.
  auto* content = item(QStringLiteral("app-profile-workspace-content"));
  ASSERT_TRUE(content);
  EXPECT_EQ(content->property("columns").toInt(), 1);
  EXPECT_NEAR(section_->property("sizes").toMap().value("previewHeight").toDouble(), 249.6, 0.01);
  section_->setWidth(800);
  section_->setHeight(600);
  EXPECT_EQ(content->property("columns").toInt(), 2);
  EXPECT_EQ(section_->property("sizes").toMap().value("sideColumnWidth").toDouble(), 340);
  EXPECT_EQ(section_->property("sizes").toMap().value("previewHeight").toDouble(), 480);
  expectNoWarnings();
}

TEST_F(AppProfilesQmlTest, ComposerSendsTheTextAsTypedAndKeepsIt) {
  ASSERT_TRUE(showView(kWorkspace));
  settleAppearance();

  EXPECT_FALSE(enabled(QStringLiteral("app-profile-composer-paste-button")));
  EXPECT_FALSE(enabled(QStringLiteral("app-profile-composer-send-button")));
  EXPECT_FALSE(enabled(QStringLiteral("app-profile-composer-clear-button")));
  EXPECT_TRUE(enabled(QStringLiteral("app-profile-composer-clipboard-button")));

  section_->setProperty("draftText", QStringLiteral("   \n"));
  EXPECT_TRUE(enabled(QStringLiteral("app-profile-composer-clear-button")));
  EXPECT_FALSE(enabled(QStringLiteral("app-profile-composer-send-button")));

  auto* editor = item(QStringLiteral("app-profile-composer-editor"));
  ASSERT_TRUE(editor);
  editor->setProperty("text", QStringLiteral("  hi  "));
  EXPECT_EQ(section_->property("draftText").toString(), QStringLiteral("  hi  "));
  press(QStringLiteral("app-profile-composer-send-button"));
  h_.poll();
  runFor(milliseconds(700));
  EXPECT_EQ(sent_,
            (std::vector<std::string>{"0 open_app", "430 clipboard_set '  hi  '", "550 keyboard_shortcut 'v' [command]",
                                      "670 keyboard_shortcut 'return' []"}));
  EXPECT_EQ(section_->property("draftText").toString(), QStringLiteral("  hi  "));

  // "Clipboard" only empties the draft.
  sent_.clear();
  press(QStringLiteral("app-profile-composer-clipboard-button"));
  h_.poll();
  EXPECT_EQ(section_->property("draftText").toString(), QString());
  EXPECT_TRUE(sent_.empty());
  expectNoWarnings();
}

TEST_F(AppProfilesQmlTest, QuickKeysBringTheAppUpThenPressTheirKey) {
  ASSERT_TRUE(showView(kWorkspace));
  settleAppearance();
  press(QStringLiteral("app-profile-quick-key-escape"));
  press(QStringLiteral("app-profile-quick-key-focus"));
  h_.poll();
  runFor(milliseconds(500));
  EXPECT_EQ(sent_, (std::vector<std::string>{"0 open_app", "0 open_app", "370 keyboard_shortcut 'escape' []"}));
  expectNoWarnings();
}

TEST_F(AppProfilesQmlTest, AWorkspaceClosedInItsWaitStillReadsTheSnapshot) {
  ASSERT_TRUE(showView(kWorkspace));
  runFor(milliseconds(100));
  ASSERT_NE(model_.lastMessage(), std::optional<std::string>("Select a Mac first."));
  section_.reset();
  h_.poll();
  h_.poll();
  // No Mac is selected: the snapshot read says so, long before 0.25 s.
  EXPECT_EQ(model_.lastMessage(), std::optional<std::string>("Select a Mac first."));
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test
