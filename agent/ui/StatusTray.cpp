#include "agent/ui/StatusTray.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "agent/ui/QtText.h"

namespace vantrel {

StatusTray::StatusTray(const StatusMenuModel& model, Actions actions, QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent), model_(model), actions_(std::move(actions)), tray_(tray), menu_(std::make_unique<QMenu>()) {
  menu_->setToolTipsVisible(true);
  for (const StatusMenuRow& row : StatusMenuModel::layout()) {
    if (row.kind == StatusMenuRow::Kind::separator) {
      menu_->addSeparator();
      continue;
    }
    if (row.item == StatusMenuItem::controllers || !row.submenu.empty()) {
      QMenu* submenu = menu_->addMenu(QString());
      submenu->setToolTipsVisible(true);
      submenus_[static_cast<std::size_t>(row.item)] = submenu;
      for (StatusMenuItem sub : row.submenu) addItem(*submenu, sub);
      continue;
    }
    addItem(*menu_, row.item);
  }
  if (tray_) tray_->setContextMenu(menu_.get());
  render();
}

StatusTray::~StatusTray() {
  if (tray_) tray_->setContextMenu(nullptr);
}

QAction* StatusTray::addItem(QMenu& into, StatusMenuItem item) {
  QAction* action = into.addAction(QString());
  items_[static_cast<std::size_t>(item)] = action;
  connect(action, &QAction::triggered, this, [this, item] {
    if (!model_[item].action.empty() && actions_.perform) actions_.perform(item);
  });
  return action;
}

void StatusTray::render() {
  for (const StatusMenuRow& row : StatusMenuModel::layout()) {
    if (row.kind == StatusMenuRow::Kind::separator) continue;
    if (submenus_[static_cast<std::size_t>(row.item)]) showSubmenu(row.item);
    for (StatusMenuItem sub : row.submenu) showItem(*items_[static_cast<std::size_t>(sub)], sub);
    if (QAction* action = items_[static_cast<std::size_t>(row.item)]) showItem(*action, row.item);
  }
  showControllers();
  // A desktop without a tray host (a bare X server) shows no menu: what a
  // person needs of it goes to stdout.
  if (!tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) {
    sayPairingLine();
    sayWaitingControllers();
    askAboutWaitingControllers();
  }
  const QString tooltip = qtText(model_.tooltip);
  if (tray_ && tooltip != tooltip_) tray_->setToolTip(tooltip);
  tooltip_ = tooltip;
}

// Qt's setters announce a change only when the value differs, so an
// unchanged item costs a comparison.
void StatusTray::showItem(QAction& action, StatusMenuItem item) const {
  const StatusMenuItemState& state = model_[item];
  action.setVisible(!state.hidden);
  action.setText(qtText(state.title));
  action.setEnabled(state.enabled && !state.action.empty());
  action.setToolTip(qtText(state.tooltip));
  action.setCheckable(state.checked.has_value());
  if (state.checked) action.setChecked(*state.checked);
  // The Command modifier is Control here.
  action.setShortcut(state.keyEquivalent.empty() ? QKeySequence()
                                                 : QKeySequence(qtText("Ctrl+" + state.keyEquivalent)));
}

void StatusTray::showSubmenu(StatusMenuItem item) const {
  const StatusMenuItemState& state = model_[item];
  QAction* action = submenus_[static_cast<std::size_t>(item)]->menuAction();
  action->setVisible(!state.hidden);
  action->setText(qtText(state.title));
  action->setToolTip(qtText(state.tooltip));
}

void StatusTray::showControllers() {
  if (model_.controllers == shownControllers_) return;
  QMenu* submenu = submenus_[static_cast<std::size_t>(StatusMenuItem::controllers)];
  // Later: the entry being chosen may be the one that changed the list.
  for (QAction* action : controllerActions_) {
    submenu->removeAction(action);
    action->deleteLater();
  }
  controllerActions_.clear();
  shownControllers_ = model_.controllers;
  for (std::size_t i = 0; i < shownControllers_.size(); ++i) {
    const ControllersSubmenuEntry& entry = shownControllers_[i];
    if (entry.separator) {
      controllerActions_.push_back(submenu->addSeparator());
      continue;
    }
    QAction* action = submenu->addAction(qtText(entry.title));
    action->setEnabled(entry.enabled);
    if (entry.action != ControllersSubmenuEntry::Action::none) {
      connect(action, &QAction::triggered, this, [this, i] {
        if (actions_.performControllersEntry) actions_.performControllersEntry(i);
      });
    }
    controllerActions_.push_back(action);
  }
}

void StatusTray::sayPairingLine() {
  // A person needs the code to pair a controller. The lines before the
  // listener has its code say nothing yet.
  const std::string& pairing = model_[StatusMenuItem::localPairingLine].title;
  const bool hasCode = actions_.hasPairingCode && actions_.hasPairingCode();
  if (pairing != saidPairingLine_ && (hasCode || !saidPairingLine_.empty())) {
    saidPairingLine_ = pairing;
    std::printf("VANTREL_PAIRING %s\n", pairing.c_str());
    std::fflush(stdout);
  }
}

void StatusTray::sayWaitingControllers() {
  std::vector<std::string> waiting;
  for (const ControllersSubmenuEntry& entry : model_.controllers) {
    if (!entry.separator && entry.action == ControllersSubmenuEntry::Action::approve) waiting.push_back(entry.title);
  }
  for (const std::string& title : waiting) {
    if (std::find(saidWaiting_.begin(), saidWaiting_.end(), title) == saidWaiting_.end()) {
      std::printf("VANTREL_CONTROLLER_WAITING %s\n", title.c_str());
      std::fflush(stdout);
    }
  }
  saidWaiting_ = std::move(waiting);
}

void StatusTray::askAboutWaitingControllers() {
  if (!actions_.presentAlert) return;
  std::vector<std::string> waiting;
  for (const ControllersSubmenuEntry& entry : model_.controllers) {
    if (!entry.separator && entry.enabled && entry.action == ControllersSubmenuEntry::Action::approve) {
      waiting.push_back(entry.title);
    }
  }
  for (const std::string& title : askedWaiting_) {
    if (std::find(waiting.begin(), waiting.end(), title) == waiting.end() && actions_.withdrawAlert) {
      actions_.withdrawAlert(title);
    }
  }
  const std::vector<std::string> asked = std::exchange(askedWaiting_, {});
  for (const std::string& title : waiting) {
    // Put off with Later: asked again once its time is up.
    if (std::find(deferredWaiting_.begin(), deferredWaiting_.end(), title) != deferredWaiting_.end()) continue;
    askedWaiting_.push_back(title);
    if (std::find(asked.begin(), asked.end(), title) != asked.end()) continue;
    // The title bar may cut a long title short: the message names the
    // controller in full.
    constexpr std::string_view kApprovePrefix = "Approve ";
    const std::string who = title.starts_with(kApprovePrefix) ? title.substr(kApprovePrefix.size()) : title;
    StatusAlert alert{title,
                      "A controller is waiting for your approval to control this computer:\n" + who +
                          "\nApprove it only if you are pairing it yourself.",
                      {"Approve", "Refuse", "Refuse All Waiting", "Later"}};
    alert.takesFocus = false;
    QPointer<StatusTray> self(this);
    actions_.presentAlert(std::move(alert), [self, title](int button) {
      if (self) self->answerWaitingController(title, button);
    });
  }
}

// The menu's own entries act, found again by title: the list may have
// changed since the alert went up.
void StatusTray::answerWaitingController(const std::string& approveTitle, int button) {
  if (button != kApproveButton && button != kRefuseButton && button != kRefuseAllButton) {
    // Later (or the alert closed): the controller still waits, so the owner
    // is asked again in a while rather than never.
    std::erase(askedWaiting_, approveTitle);
    deferredWaiting_.push_back(approveTitle);
    QPointer<StatusTray> self(this);
    QTimer::singleShot(kAskAgainAfter, this, [self, approveTitle] {
      if (!self) return;
      if (auto it = std::find(self->deferredWaiting_.begin(), self->deferredWaiting_.end(), approveTitle);
          it != self->deferredWaiting_.end()) {
        self->deferredWaiting_.erase(it);
      }
      if (!self->tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) self->askAboutWaitingControllers();
    });
    return;
  }
  if (!actions_.performControllersEntry) return;
  const std::vector<ControllersSubmenuEntry>& entries = model_.controllers;
  if (button == kRefuseAllButton) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].separator && entries[i].action == ControllersSubmenuEntry::Action::refuseAll &&
          entries[i].enabled) {
        return actions_.performControllersEntry(i);
      }
    }
    // With this controller the only one waiting, the menu has no such entry.
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ControllersSubmenuEntry& approve = entries[i];
    if (approve.separator || approve.action != ControllersSubmenuEntry::Action::approve ||
        approve.title != approveTitle || !approve.enabled) {
      continue;
    }
    if (button == kApproveButton) return actions_.performControllersEntry(i);
    // Refuse, or refuse all with only this one waiting.
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (!entries[j].separator && entries[j].action == ControllersSubmenuEntry::Action::refuse &&
          entries[j].tag == approve.tag && entries[j].enabled) {
        return actions_.performControllersEntry(j);
      }
    }
    return;
  }
}

}  // namespace vantrel
