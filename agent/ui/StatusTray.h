#pragma once
// The tray's menu drawn from the status menu controller's model: rebuilt at
// every change, chosen items sent back to the controller.

#include <QObject>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace vantrel {

class StatusMenuController;

class StatusTray final : public QObject {
 public:
  // `tray` may be null (no tray host): the model still runs.
  StatusTray(StatusMenuController& controller, QSystemTrayIcon* tray, QObject* parent = nullptr);
  ~StatusTray() override;

  void render();
  QMenu* menu() { return menu_.get(); }

 private:
  StatusMenuController& controller_;
  QSystemTrayIcon* tray_;
  std::unique_ptr<QMenu> menu_;
  // Without a tray the pairing line goes to stdout, each change once.
  std::string saidPairingLine_;
};

}  // namespace vantrel
