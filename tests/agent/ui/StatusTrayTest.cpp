// The tray's menu follows the status menu model in place: every audited
// request changes the model, so a change must neither add objects to the
// menu nor rebuild it.
#include <gtest/gtest.h>

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <string>
#include <vector>

#include "agent/status/StatusMenuModel.h"
#include "agent/ui/StatusTray.h"
#include "tests/agent/ui/OffscreenApplication.h"

namespace vantrel::test {
namespace {

using I = StatusMenuItem;

// The action showing `text`, in the menu or one of its submenus.
QAction* actionTitled(QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
    if (QMenu* submenu = action->menu()) {
      if (QAction* found = actionTitled(*submenu, text)) return found;
    }
  }
  return nullptr;
}

// Every object the menu holds, its submenus' included.
qsizetype objectsOf(QMenu& menu) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return menu.findChildren<QObject*>().size();
}

class StatusTrayTest : public ::testing::Test {
 protected:
  QApplication& application = offscreenApplication();
  StatusMenuModel model;
  std::vector<I> performed;
  std::vector<std::size_t> chosenControllers;
  StatusTray tray{model,
                  {[this](I item) { performed.push_back(item); },
                   [this](std::size_t index) { chosenControllers.push_back(index); }},
                  nullptr};
  QMenu& menu = *tray.menu();
};

TEST_F(StatusTrayTest, ManyChangesKeepTheMenusObjects) {
  const qsizetype before = objectsOf(menu);
  QAction* summary = actionTitled(menu, QStringLiteral("Security Monitor: No events"));
  ASSERT_NE(summary, nullptr);
  for (int i = 0; i < 300; ++i) {
    model[I::securitySummary].title = "Security Monitor: " + std::to_string(i) + " events";
    tray.render();
  }
  EXPECT_EQ(objectsOf(menu), before);
  // The same action shows the newest text.
  EXPECT_EQ(summary->text(), QStringLiteral("Security Monitor: 299 events"));

  // The "Controllers" entries come and go; the menu keeps only the current ones.
  for (int round = 0; round < 50; ++round) {
    model.controllers = {
        {false, "Approve Browser " + std::to_string(round), true, ControllersSubmenuEntry::Action::approve, 0},
        {true, "", false, ControllersSubmenuEntry::Action::none, 0}};
    tray.render();
  }
  EXPECT_EQ(objectsOf(menu), before + 2);
  EXPECT_EQ(actionTitled(menu, QStringLiteral("Approve Browser 48")), nullptr);
  model.controllers.clear();
  tray.render();
  EXPECT_EQ(objectsOf(menu), before);
}

TEST_F(StatusTrayTest, ItemsShowTheirStateAndSendChoicesBack) {
  QAction* signOut = actionTitled(menu, QStringLiteral("Account: Log out"));
  ASSERT_NE(signOut, nullptr);
  EXPECT_FALSE(signOut->isVisible());
  model[I::accountSignOut].hidden = false;
  model[I::statusLine].title = "Connected";
  model[I::autoCheckUpdates].checked = true;
  tray.render();
  EXPECT_TRUE(signOut->isVisible());
  ASSERT_NE(actionTitled(menu, QStringLiteral("Connected")), nullptr);
  // A display line is never enabled, so never chosen.
  EXPECT_FALSE(actionTitled(menu, QStringLiteral("Connected"))->isEnabled());
  QAction* autoCheck = actionTitled(menu, QString::fromStdString(model[I::autoCheckUpdates].title));
  ASSERT_NE(autoCheck, nullptr);
  EXPECT_TRUE(autoCheck->isCheckable());
  EXPECT_TRUE(autoCheck->isChecked());
  EXPECT_EQ(actionTitled(menu, QStringLiteral("Open Vantrel"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+o")));

  signOut->trigger();
  model.controllers = {{false, "Approve Browser", true, ControllersSubmenuEntry::Action::approve, 0},
                       {false, "Waiting", false, ControllersSubmenuEntry::Action::none, 0},
                       {false, "Refuse Browser", true, ControllersSubmenuEntry::Action::refuse, 0}};
  tray.render();
  actionTitled(menu, QStringLiteral("Refuse Browser"))->trigger();
  EXPECT_EQ(performed, std::vector<I>{I::accountSignOut});
  EXPECT_EQ(chosenControllers, std::vector<std::size_t>{2});
}

// Without a tray host each waiting controller is put to the owner as an
// alert; its "Refuse All Waiting" answer clears the queue through the menu's
// own entry, or refuses this one when it waits alone.
TEST(StatusTrayAlertTest, RefuseAllWaitingActsOnTheMenusEntry) {
  offscreenApplication();
  using Action = ControllersSubmenuEntry::Action;
  StatusMenuModel model;
  std::vector<std::size_t> chosen;
  std::vector<std::function<void(int)>> answers;
  StatusTray::Actions actions;
  actions.performControllersEntry = [&](std::size_t index) { chosen.push_back(index); };
  actions.presentAlert = [&](StatusAlert alert, std::function<void(int)> answer) {
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Approve", "Refuse", "Refuse All Waiting", "Later"}));
    answers.push_back(std::move(answer));
  };
  actions.withdrawAlert = [](const std::string&) {};
  StatusTray tray(model, std::move(actions), nullptr);

  model.controllers = {{false, "Approve AA", true, Action::approve, 0},
                       {false, "Refuse AA", true, Action::refuse, 0},
                       {false, "Approve BB", true, Action::approve, 1},
                       {false, "Refuse BB", true, Action::refuse, 1},
                       {false, "Refuse All 2 Waiting Controllers", true, Action::refuseAll, 0}};
  tray.render();
  ASSERT_EQ(answers.size(), 2u);
  answers[1](StatusTray::kRefuseAllButton);
  answers[1](StatusTray::kLaterButton);
  EXPECT_EQ(chosen, std::vector<std::size_t>{4});

  model.controllers = {{false, "Approve BB", true, Action::approve, 0}, {false, "Refuse BB", true, Action::refuse, 0}};
  tray.render();
  answers[1](StatusTray::kRefuseAllButton);
  EXPECT_EQ(chosen, (std::vector<std::size_t>{4, 1}));
}

}  // namespace
}  // namespace vantrel::test
