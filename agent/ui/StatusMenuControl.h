#pragma once
// Driving the tray menu without a tray host, for automation and tests: with
// VANTREL_STATUS_MENU_CONTROL naming a FIFO that only this user can open,
// the agent reads one command a line from it and answers on stdout:
//   describe [tag]  the menu as text, between VANTREL_STATUS_MENU_BEGIN/END
//                   lines that carry the tag
//   choose <title>  activates the enabled item (or Controllers entry) titled so
//   answer <n> [title]  chooses button n of the oldest open alert (of those
//                   titled so, when a title follows)
//   window [tag]    the status window's texts, between
//                   VANTREL_STATUS_WINDOW_BEGIN/END lines that carry the tag
//   setup [tag]     the private-mesh set-up window's buttons with their
//                   centres, between VANTREL_PRIVATE_MESH_SETUP_BEGIN/END lines
//   alerts [tag]    the open alerts, oldest first, one "title | message" line
//                   each, between VANTREL_STATUS_ALERTS_BEGIN/END lines
// The FIFO is ignored unless it is a FIFO owned by this user with no group
// or other access: the menu approves controllers.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "core/util/Environment.h"

class QSocketNotifier;

namespace vantrel {

class StatusMenuController;

class StatusMenuControl final : public QObject {
 public:
  using AlertAnswer = std::function<bool(int button, const std::string& title)>;
  // A window's rows as text, one line each.
  using WindowDescription = std::function<std::string()>;

  // Absent when the variable is unset or names an unsafe file (said on stderr).
  static std::unique_ptr<StatusMenuControl> open(const EnvironmentLookup& environment, StatusMenuController& controller,
                                                 AlertAnswer answerAlert, WindowDescription describeSetupWindow,
                                                 WindowDescription describeAlerts);
  ~StatusMenuControl() override;

  // Runs one command line; for tests of the parsing.
  void run(const std::string& line);

 private:
  StatusMenuControl(int fd, StatusMenuController& controller, AlertAnswer answerAlert,
                    WindowDescription describeSetupWindow, WindowDescription describeAlerts);
  void readAvailable();

  int fd_;
  StatusMenuController& controller_;
  AlertAnswer answerAlert_;
  WindowDescription describeSetupWindow_;
  WindowDescription describeAlerts_;
  QSocketNotifier* notifier_ = nullptr;
  std::string pending_;
};

}  // namespace vantrel
