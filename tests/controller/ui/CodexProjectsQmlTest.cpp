// The Codex projects tab on a real model, offscreen: the cards in the host's
// order with their counts, the search, the conversation pages, a card's
// selection and collapse, the pinned card, the empty state's diagnostic
// line, and the archives section.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlComponent>
#include <functional>
#include <string>
#include <vector>

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/CodexProjectsObject.h"
#include "controller/ui/CodexWorkspaceObject.h"
#include "tests/controller/AppProfileFixtures.h"
#include "tests/controller/CodexProjectFixtures.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/SectionView.h"

namespace vantrel::test {
namespace {

class CodexProjectsQmlTest : public ::testing::Test, protected LoggedProfileModel, protected SectionView {
 protected:
  CodexProjectsQmlTest() { attach(model_.shared_from_this()); }
  ~CodexProjectsQmlTest() override { detach(); }

  void showPanel() {
    ASSERT_TRUE(showQml(R"(Item {
  width: 440; height: 1800
  CodexWorkspace { id: ws }
  CodexProjectsPanel { width: 440; workspace: ws; app: appModel }
})"));
    h_.poll();
  }
  CodexWorkspaceObject* workspace() const { return section_->findChild<CodexWorkspaceObject*>(); }
  QStringList texts(const QString& name) const {
    QStringList out;
    for (QQuickItem* found : items(name)) {
      if (found->isVisible()) out.append(found->property("text").toString());
    }
    return out;
  }
  // The tab's faces (the panel's, the pinned card's and the archives').
  QList<CodexProjectsObject*> faces() const { return section_->findChildren<CodexProjectsObject*>(); }
  std::vector<std::uint64_t> builds() const {
    std::vector<std::uint64_t> out;
    for (const CodexProjectsObject* face : faces()) out.push_back(face->builds());
    return out;
  }
  bool buildsSettled() {
    return h_.runUntil([&] {
      for (const CodexProjectsObject* face : faces())
        if (face->building()) return false;
      return true;
    });
  }
  // Offscreen there is no window to run the layouts' passes: run them
  // here, inner ones first, until the sizes settle.
  static void polishTree(QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) polishTree(child);
    item->ensurePolished();
  }
  void layOut(QQuickItem* root) {
    for (int pass = 0; pass < 8; ++pass) {
      polishTree(root);
      h_.poll();
    }
  }
  int shownRows() const {
    int count = 0;
    for (QQuickItem* row : items(QStringLiteral("codex-conversation-row")))
      if (row->isVisible()) ++count;
    return count;
  }
};

TEST_F(CodexProjectsQmlTest, ListsTheHostsProjectsAndKeepsWhatTheSearchFinds) {
  CodexSnapshot snapshot;
  CodexProjectSummary older = listedCodexProject("older", 3);
  older.updatedAt = "2020-01-01T00:00:00Z";
  older.sessions[1].isSubagent = true;
  older.sessions[1].subagentNickname = "Scout";
  CodexProjectSummary newer = listedCodexProject("newer", 2);
  newer.updatedAt = "2026-01-01T00:00:00Z";
  newer.conversationCount = 40;
  snapshot.projects = {older, newer};
  model_.codex().codexSnapshot.set(snapshot);
  showPanel();

  EXPECT_EQ(text(QStringLiteral("codex-projects-count")), QStringLiteral("2"));
  EXPECT_EQ(texts(QStringLiteral("codex-project-name")), (QStringList{"older", "newer"}));
  const QStringList subtitles = texts(QStringLiteral("codex-project-subtitle"));
  ASSERT_EQ(subtitles.size(), 2);
  EXPECT_TRUE(subtitles[0].startsWith("3 conversations / ")) << subtitles[0].toStdString();
  EXPECT_TRUE(subtitles[1].startsWith("40 conversations / latest 2 / ")) << subtitles[1].toStdString();
  EXPECT_EQ(shownRows(), 5);
  EXPECT_EQ(items(QStringLiteral("codex-new-project-session-button")).size(), 2);
  EXPECT_TRUE(items(QStringLiteral("codex-projects-empty")).isEmpty());

  workspace()->setProperty("sessionSearch", QStringLiteral("  SubAgent "));
  EXPECT_EQ(texts(QStringLiteral("codex-project-name")), (QStringList{"older"}));
  EXPECT_EQ(text(QStringLiteral("codex-projects-count")), QStringLiteral("1"));
  ASSERT_EQ(shownRows(), 1);
  EXPECT_EQ(texts(QStringLiteral("codex-conversation-row-title")), (QStringList{"Chat older-1"}));

  workspace()->setProperty("sessionSearch", QStringLiteral("nothing like it"));
  EXPECT_TRUE(visible(QStringLiteral("codex-projects-empty")));
  EXPECT_EQ(text(QStringLiteral("codex-projects-placeholder")), QStringLiteral("No matching projects"));
  EXPECT_EQ(text(QStringLiteral("codex-projects-diagnostic")),
            QStringLiteral(
                "Desktop snapshot: 2 active projects / 5 visible conversations / 0 recent. Archives load separately."));
  expectNoWarnings();
}

// A new conversation in one project touches that project's card only: the
// other card keeps its item, and no card is rebuilt.
TEST_F(CodexProjectsQmlTest, ANewConversationTouchesOnlyItsProjectsCard) {
  CodexSnapshot snapshot;
  snapshot.projects = {listedCodexProject("first", 2), listedCodexProject("second", 2)};
  model_.codex().codexSnapshot.set(snapshot);
  showPanel();
  const auto cards = items(QStringLiteral("codex-project-card"));
  ASSERT_EQ(cards.size(), 2);
  QPointer<QQuickItem> first = cards[0], second = cards[1];

  snapshot.projects[1] = listedCodexProject("second", 3);
  model_.codex().codexSnapshot.set(snapshot);
  h_.poll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first && second);
  EXPECT_EQ(items(QStringLiteral("codex-project-card")), (QList<QQuickItem*>{first.data(), second.data()}));
  EXPECT_EQ(shownRows(), 5);
  expectNoWarnings();
}

TEST_F(CodexProjectsQmlTest, PagesOfTwentyFourAndACardThatCollapses) {
  CodexSnapshot snapshot;
  CodexProjectSummary big = listedCodexProject("big", 30);
  big.sessions[0].pinned = true;
  snapshot.projects = {big};
  model_.codex().codexSnapshot.set(snapshot);
  showPanel();

  // 24 under the card and the pinned one again in the pinned card.
  EXPECT_EQ(shownRows(), 25);
  EXPECT_EQ(text(QStringLiteral("codex-pinned-count")), QStringLiteral("1"));
  EXPECT_EQ(text(QStringLiteral("codex-project-show-more-title")), QStringLiteral("Show 6 more"));
  EXPECT_EQ(text(QStringLiteral("codex-project-show-more-progress")), QStringLiteral("24/30"));
  press(QStringLiteral("codex-project-show-more-button"));
  EXPECT_EQ(shownRows(), 31);
  EXPECT_FALSE(visible(QStringLiteral("codex-project-page-buttons")));

  press(QStringLiteral("codex-project-chevron-button"));
  EXPECT_EQ(shownRows(), 1);
  EXPECT_EQ(workspace()->property("selectedCodexProjectId").toString(), QStringLiteral("cwd:/home/me/big"));
  press(QStringLiteral("codex-project-main-button"));
  EXPECT_EQ(shownRows(), 31);
  EXPECT_TRUE(sent_.empty());
  expectNoWarnings();
}

TEST_F(CodexProjectsQmlTest, EmptyStateAndLoadedArchives) {
  showPanel();
  EXPECT_TRUE(visible(QStringLiteral("codex-projects-empty")));
  EXPECT_EQ(text(QStringLiteral("codex-projects-diagnostic")), QStringLiteral("Desktop snapshot: loading from Mac"));
  EXPECT_EQ(text(QStringLiteral("codex-archives-count")), QStringLiteral("Hidden until opened"));

  CodexProjectSummary old = listedCodexProject("old", 2);
  for (auto& s : old.sessions) s.archived = true;
  model_.codex().codexArchiveProjects.set({old});
  model_.codex().codexArchivesLoaded.set(true);
  EXPECT_EQ(text(QStringLiteral("codex-archives-count")), QStringLiteral("2 archived conversations"));
  EXPECT_TRUE(items(QStringLiteral("codex-project-card")).isEmpty());

  press(QStringLiteral("codex-archives-row"));
  EXPECT_TRUE(workspace()->property("archivesExpanded").toBool());
  ASSERT_EQ(items(QStringLiteral("codex-project-card")).size(), 1);
  EXPECT_TRUE(visible(QStringLiteral("codex-project-archived-badge")));
  EXPECT_FALSE(visible(QStringLiteral("codex-new-project-session-button")));
  EXPECT_EQ(shownRows(), 2);
  EXPECT_EQ(text(QStringLiteral("codex-archives-action-button")), QStringLiteral("Hide"));

  workspace()->setProperty("sessionSearch", QStringLiteral("nothing like it"));
  EXPECT_TRUE(visible(QStringLiteral("codex-archives-placeholder")));
  EXPECT_EQ(text(QStringLiteral("codex-archives-count")), QStringLiteral("2 archived conversations"));
  // Loaded archives are not read again.
  press(QStringLiteral("codex-archives-row"));
  press(QStringLiteral("codex-archives-row"));
  EXPECT_TRUE(sent_.empty());
  expectNoWarnings();
}

TEST_F(CodexProjectsQmlTest, OpeningTheArchivesTwiceStartsOneRead) {
  // Each read that fails for want of a host says so once.
  int reads = 0;
  auto token = model_.registrar().observe([&](std::string_view key, ObservationRegistrar::Phase phase) {
    if (key != "lastMessage" || phase != ObservationRegistrar::Phase::didChange) return;
    if (model_.lastMessage.peek().value_or("").starts_with("Could not read archived Codex projects")) ++reads;
  });
  showPanel();
  // Open, close and open again before the first read has run: one read.
  press(QStringLiteral("codex-archives-row"));
  press(QStringLiteral("codex-archives-row"));
  press(QStringLiteral("codex-archives-row"));
  runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(reads, 1);
  // That read is over and loaded nothing: opening again reads again.
  press(QStringLiteral("codex-archives-row"));
  press(QStringLiteral("codex-archives-row"));
  runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(reads, 2);
  expectNoWarnings();
}

// The tab is built from thousands of conversations: a change it does not
// show (a screen frame, a status, a draft typed) must not build it again,
// and each change it shows must.
TEST_F(CodexProjectsQmlTest, BuildsAgainOnlyForAChangeItShows) {
  CodexSnapshot snapshot;
  snapshot.projects = {listedCodexProject("first", 3, 1), listedCodexProject("second", 2)};
  model_.codex().codexSnapshot.set(snapshot);
  showPanel();
  ASSERT_EQ(faces().size(), 3);
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Change> unshown{
      {"a screen frame",
       [&] {
         model_.preview().latestScreenFrameData.set(Bytes{1, 2, 3});
       }},
      {"the last message", [&] { model_.lastMessage.set(std::string("Connected")); }},
      {"a conversation loading", [&] { model_.codex().isCodexSessionLoading.set(true); }},
      {"a draft typed", [&] { workspace()->setDraftPrompt(QStringLiteral("fix the build")); }},
      {"another tab", [&] { workspace()->setSelectedTab(QStringLiteral("sessions")); }},
  };
  for (const Change& change : unshown) {
    const auto before = builds();
    change.make();
    h_.poll();
    EXPECT_EQ(builds(), before) << change.name;
  }
  CodexProjectSummary old = listedCodexProject("old", 2);
  for (auto& session : old.sessions) session.archived = true;
  const std::vector<Change> shown{
      {"a new snapshot",
       [&] {
         snapshot.projects.push_back(listedCodexProject("third", 1));
         model_.codex().codexSnapshot.set(snapshot);
       }},
      {"a conversation selected", [&] { model_.codex().selectedCodexSession.set(old.sessions[0]); }},
      {"archives read", [&] { model_.codex().codexArchiveProjects.set({old}); }},
      {"archives loaded", [&] { model_.codex().codexArchivesLoaded.set(true); }},
      {"archives loading", [&] { model_.codex().isCodexArchivesLoading.set(true); }},
      {"preparing", [&] { model_.codex().isCodexPreparing.set(true); }},
      {"refreshing", [&] { model_.codex().isCodexRefreshing.set(true); }},
      {"a search", [&] { workspace()->setSessionSearch(QStringLiteral("first")); }},
      {"the archives opened", [&] { workspace()->setArchivesExpanded(true); }},
  };
  for (const Change& change : shown) {
    const auto before = builds();
    change.make();
    h_.poll();
    const auto after = builds();
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i] + 1) << change.name;
  }
  expectNoWarnings();
}

// A large tab is built off the UI thread; a build whose inputs changed while
// it ran is dropped, never shown, and the latest inputs are built instead.
TEST_F(CodexProjectsQmlTest, ALargeTabIsBuiltElsewhereAndAStaleBuildIsNeverShown) {
  showPanel();
  ASSERT_EQ(faces().size(), 3);
  CodexProjectsObject* panel = faces().front();
  QStringList counts;
  QObject::connect(panel, &CodexProjectsObject::viewChanged,
                   [&] { counts.append(panel->panel().value(QStringLiteral("countText")).toString()); });
  const auto before = builds();

  CodexSnapshot snapshot;
  snapshot.projects = {listedCodexProject("alpha", 300), listedCodexProject("beta", 300)};
  model_.codex().codexSnapshot.set(snapshot);
  EXPECT_TRUE(panel->building());
  // The search while the snapshot's build runs.
  workspace()->setSessionSearch(QStringLiteral("beta-7"));
  ASSERT_TRUE(buildsSettled());

  EXPECT_FALSE(counts.contains(QStringLiteral("2"))) << counts.join(',').toStdString();
  EXPECT_EQ(text(QStringLiteral("codex-projects-count")), QStringLiteral("1"));
  EXPECT_EQ(texts(QStringLiteral("codex-project-name")), (QStringList{"beta"}));
  // beta-7 and beta-70 to beta-79.
  EXPECT_EQ(shownRows(), 11);
  // The running build and the latest one.
  const auto after = builds();
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i] + 2);
  expectNoWarnings();
}

// A host may list a hundred projects of two dozen conversations: in a
// scrolled view only the first cards and those near what is shown make their
// content, the others hold their place, and a scroll moves the content with it.
TEST_F(CodexProjectsQmlTest, OnlyCardsNearTheScrolledViewMakeTheirContent) {
  CodexSnapshot snapshot;
  for (int p = 0; p < 40; ++p) snapshot.projects.push_back(listedCodexProject("p" + std::to_string(p), 24));
  model_.codex().codexSnapshot.set(snapshot);
  QQuickItem* scroll = showQml(R"(Flickable {
  width: 440; height: 600
  contentWidth: width
  contentHeight: panel.implicitHeight
  CodexWorkspace { id: ws }
  CodexProjectsPanel { id: panel; width: 440; workspace: ws; app: appModel }
})");
  ASSERT_TRUE(scroll);
  ASSERT_TRUE(buildsSettled());
  layOut(scroll);
  ASSERT_EQ(items(QStringLiteral("codex-project-card")).size(), 40u);
  auto rowTitles = [&] { return texts(QStringLiteral("codex-conversation-row-title")); };
  // The first four cards are always made, the others near the view only.
  const QStringList atTop = rowTitles();
  EXPECT_LE(atTop.size(), 24 * 6) << "of 960 rows";
  EXPECT_TRUE(atTop.contains(QStringLiteral("Chat p3-23")));
  EXPECT_FALSE(atTop.contains(QStringLiteral("Chat p20-0")));
  EXPECT_FALSE(atTop.contains(QStringLiteral("Chat p39-0")));
  // Cards far from the view hold their place without their content.
  EXPECT_LT(items(QStringLiteral("codex-project-name")).size(), 10);
  const qreal height = scroll->property("contentHeight").toReal();
  // Every card's rows counted in, made or not: the height is that of the whole list.
  EXPECT_GT(height, 40 * 24 * 40.0);

  scroll->setProperty("contentY", height - 600);
  layOut(scroll);
  const QStringList atEnd = rowTitles();
  EXPECT_LE(atEnd.size(), 24 * 6);
  EXPECT_TRUE(atEnd.contains(QStringLiteral("Chat p39-23"))) << atEnd.join(',').toStdString();
  EXPECT_FALSE(atEnd.contains(QStringLiteral("Chat p20-0")));
  // Rows made and let go again leave their card the height they had.
  scroll->setProperty("contentY", 0);
  layOut(scroll);
  EXPECT_EQ(rowTitles(), atTop);
  EXPECT_NEAR(scroll->property("contentHeight").toReal(), height, 24 * 40.0);
  expectNoWarnings();
}

// The tab's three faces each build only the part they show: with a large
// snapshot every face building the whole tab tripled the work and the memory.
TEST_F(CodexProjectsQmlTest, EachFaceBuildsOnlyThePartItShows) {
  CodexSnapshot snapshot;
  snapshot.projects = {listedCodexProject("big", 30, 1), listedCodexProject("small", 2)};
  model_.codex().codexSnapshot.set(snapshot);
  showPanel();
  ASSERT_TRUE(buildsSettled());
  QStringList parts;
  for (CodexProjectsObject* face : faces()) {
    const QString part = face->part();
    parts.append(part);
    EXPECT_EQ(face->projectCards()->rowCount() > 0, part == "projects") << part.toStdString();
    EXPECT_EQ(face->pinnedRows()->rowCount(), part == "pinned" ? 1 : 0) << part.toStdString();
    EXPECT_EQ(face->panel().isEmpty(), part != "projects") << part.toStdString();
    EXPECT_EQ(face->archives().isEmpty(), part != "archives") << part.toStdString();
  }
  parts.sort();
  EXPECT_EQ(parts, (QStringList{"archives", "pinned", "projects"}));
  EXPECT_EQ(shownRows(), 24 + 2 + 1);
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test
