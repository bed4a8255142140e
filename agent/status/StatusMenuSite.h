#pragma once
// What a part of the status menu reaches through the controller that holds
// it: the menu it edits, the status window it renders into, alerts, and the
// work it starts on the main actor. Main actor only.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <string>

#include "agent/status/StatusMenuModel.h"
#include "agent/status/StatusServices.h"

namespace vantrel {

class AgentStatusWindowController;

class StatusMenuSite {
 public:
  virtual StatusMenuModel& editableMenu() = 0;
  // Tells the tray the menu changed.
  virtual void menuChanged() = 0;
  // Renders the agent's lines again from its last status.
  virtual void renderAgentStatus() = 0;
  virtual AgentStatusWindowController& statusWindow() = 0;
  // An informational alert with one button.
  virtual void alert(std::string title, std::string message) = 0;
  // The owner is told that a session is active, so the change did not take.
  virtual void sessionActiveAlert() = 0;
  // Runs `task` on the main actor; it is cancelled when the controller goes.
  virtual void spawn(asio::awaitable<void> task) = 0;

 protected:
  ~StatusMenuSite() = default;
};

}  // namespace vantrel
