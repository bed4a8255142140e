#include "agent/ui/StatusTray.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include "agent/status/StatusMenuController.h"
#include "agent/ui/QtText.h"

namespace vantrel {

namespace {}  // namespace

StatusTray::StatusTray(StatusMenuController& controller, QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent), controller_(controller), tray_(tray), menu_(std::make_unique<QMenu>()) {
  menu_->setToolTipsVisible(true);
  if (tray_) tray_->setContextMenu(menu_.get());
  render();
}

StatusTray::~StatusTray() {
  if (tray_) tray_->setContextMenu(nullptr);
}

void StatusTray::render() {
  const StatusMenuModel& model = controller_.menu();
  // clear() deletes the menu's own actions but not the submenus it owns, so
  // every rebuild kept the last one's. Later: a submenu's action may be the
  // one whose trigger led here.
  for (QMenu* submenu : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) submenu->deleteLater();
  menu_->clear();
  auto addItem = [this, &model](QMenu* into, StatusMenuItem item) {
    const StatusMenuItemState& state = model[item];
    if (state.hidden) return static_cast<QAction*>(nullptr);
    QAction* action = into->addAction(qtText(state.title));
    action->setEnabled(state.enabled && (!state.action.empty() || item == StatusMenuItem::controllers ||
                                         item == StatusMenuItem::idleSmoothness));
    if (!state.tooltip.empty()) action->setToolTip(qtText(state.tooltip));
    if (state.checked) {
      action->setCheckable(true);
      action->setChecked(*state.checked);
    }
    // The Command modifier is Control here.
    if (!state.keyEquivalent.empty()) action->setShortcut(QKeySequence(qtText("Ctrl+" + state.keyEquivalent)));
    if (!state.action.empty()) {
      connect(action, &QAction::triggered, this, [this, item] { controller_.perform(item); });
    }
    return action;
  };
  for (const StatusMenuRow& row : StatusMenuModel::layout()) {
    if (row.kind == StatusMenuRow::Kind::separator) {
      menu_->addSeparator();
      continue;
    }
    if (row.item == StatusMenuItem::controllers || !row.submenu.empty()) {
      const StatusMenuItemState& state = model[row.item];
      if (state.hidden) continue;
      QMenu* submenu = menu_->addMenu(qtText(state.title));
      submenu->setToolTipsVisible(true);
      if (!state.tooltip.empty()) submenu->menuAction()->setToolTip(qtText(state.tooltip));
      for (StatusMenuItem sub : row.submenu) addItem(submenu, sub);
      if (row.item == StatusMenuItem::controllers) {
        for (std::size_t i = 0; i < model.controllers.size(); ++i) {
          const ControllersSubmenuEntry& entry = model.controllers[i];
          if (entry.separator) {
            submenu->addSeparator();
            continue;
          }
          QAction* action = submenu->addAction(qtText(entry.title));
          action->setEnabled(entry.enabled);
          if (entry.action != ControllersSubmenuEntry::Action::none) {
            connect(action, &QAction::triggered, this, [this, i] { controller_.performControllersEntry(i); });
          }
        }
      }
      continue;
    }
    addItem(menu_.get(), row.item);
  }
  if (tray_) tray_->setToolTip(qtText(model.tooltip));
}

}  // namespace vantrel
