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
//   controller [tag]  the controller window's named items with their
//                   rectangles, state and texts, between
//                   VANTREL_CONTROLLER_SCENE_BEGIN/END lines
// The FIFO is ignored unless it is a FIFO owned by this user with no group
// or other access: the menu approves controllers. Without the variable and
// without a tray, the terminal the agent was started from (its standard
// input, when that is a terminal in the foreground) takes the same commands;
// `choose` also takes the start of a title that only one item's begins with. A line longer than 4 KiB
// is dropped whole. Lines are read off the main actor and run a few per
// turn of it, so a flood of them never holds up the local API.

#include <functional>
#include <memory>
#include <string>

#include "core/util/Environment.h"

namespace vantrel {

class ControlLineReader;
class IoRuntime;
class MainExecutor;
class StatusMenuController;

class StatusMenuControl final {
 public:
  using AlertAnswer = std::function<bool(int button, const std::string& title)>;
  // A window's rows as text, one line each.
  using WindowDescription = std::function<std::string()>;
  struct Descriptions {
    WindowDescription setupWindow;
    WindowDescription alerts;
    WindowDescription controllerWindow;
    WindowDescription statusWindowButtons;
  };

  // Absent when the variable names an unsafe file (said on stderr), or is
  // unset while a tray shows the menu or standard input is not a terminal
  // in the foreground. Lines are read on a strand of `runtime` and run on
  // `main`.
  static std::unique_ptr<StatusMenuControl> open(const EnvironmentLookup& environment, StatusMenuController& controller,
                                                 AlertAnswer answerAlert, Descriptions descriptions, MainExecutor& main,
                                                 IoRuntime& runtime, bool trayShown);
  ~StatusMenuControl();
  StatusMenuControl(const StatusMenuControl&) = delete;
  StatusMenuControl& operator=(const StatusMenuControl&) = delete;

  // Runs one command line; for tests of the parsing.
  void run(const std::string& line);

 private:
  StatusMenuControl(StatusMenuController& controller, AlertAnswer answerAlert, Descriptions descriptions);

  StatusMenuController& controller_;
  AlertAnswer answerAlert_;
  Descriptions descriptions_;
  std::shared_ptr<ControlLineReader> reader_;
};

}  // namespace vantrel
