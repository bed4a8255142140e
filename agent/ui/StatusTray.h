#pragma once
// The tray's menu drawn from the status menu controller's model, chosen items
// sent back. The menu is built once and each change updates its items in
// place: the model changes with every audited request, and a menu rebuilt
// each time costs a few dozen actions per request.

#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/status/StatusMenuModel.h"
#include "agent/status/StatusServices.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vantrel {

class StatusTray final : public QObject {
 public:
  struct Actions {
    std::function<void(StatusMenuItem)> perform;
    std::function<void(std::size_t index)> performControllersEntry;
    // Whether the listener has its pairing code yet (printed without a tray).
    std::function<bool()> hasPairingCode;
    // Without a tray, a controller waiting for approval is put to the owner
    // on the display (an alert whose title names it); once it waits no
    // more, its alert is withdrawn.
    std::function<void(StatusAlert alert, std::function<void(int button)> answer)> presentAlert;
    std::function<void(const std::string& title)> withdrawAlert;
  };
  // The buttons of a waiting controller's alert, in order.
  static constexpr int kApproveButton = 0;
  static constexpr int kRefuseButton = 1;
  // Every waiting controller, this one too.
  static constexpr int kRefuseAllButton = 2;
  static constexpr int kLaterButton = 3;
  // How long Later puts a waiting controller's alert off.
  static constexpr std::chrono::seconds kAskAgainAfter{15};

  // `model` must outlive the tray; `tray` may be null (tests): the model
  // still runs. While no tray host shows the icon, the pairing line goes to
  // stdout.
  StatusTray(const StatusMenuModel& model, Actions actions, QSystemTrayIcon* tray, QObject* parent = nullptr);
  ~StatusTray() override;

  // Brings the menu up to the model.
  void render();
  QMenu* menu() { return menu_.get(); }

 private:
  QAction* addItem(QMenu& into, StatusMenuItem item);
  void showItem(QAction& action, StatusMenuItem item) const;
  void showSubmenu(StatusMenuItem item) const;
  void showControllers();
  // Without a tray, on stdout: the pairing line, each change once, and each
  // controller that comes to wait for approval, once.
  void sayPairingLine();
  void sayWaitingControllers();
  // Without a tray, on the display: an alert for each controller that comes
  // to wait (and can be approved now), withdrawn when it no longer waits.
  void askAboutWaitingControllers();
  void answerWaitingController(const std::string& approveTitle, int button);

  const StatusMenuModel& model_;
  Actions actions_;
  QSystemTrayIcon* tray_;
  std::unique_ptr<QMenu> menu_;
  // Each item's action, and the menu of a row that has one; children of `menu_`.
  std::array<QAction*, kStatusMenuItemCount> items_{};
  std::array<QMenu*, kStatusMenuItemCount> submenus_{};
  // The "Controllers" entries shown, and their actions.
  std::vector<ControllersSubmenuEntry> shownControllers_;
  std::vector<QAction*> controllerActions_;
  QString tooltip_;
  std::string saidPairingLine_;
  std::vector<std::string> saidWaiting_;
  std::vector<std::string> askedWaiting_;
  // Titles put off with Later, until their time is up.
  std::vector<std::string> deferredWaiting_;
};

}  // namespace vantrel
