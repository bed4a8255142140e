#pragma once
// The status menu's session overlay part: the pill shown on every screen
// while a local session runs, and its two keys: "disconnect" ends every
// local session, "lock down" stops the host as the menu's Stop item does.
//
// Main actor only; the overlay's keys may arrive on any thread and only
// queue work there. Include only from async code.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "agent/status/StatusServices.h"
#include "core/concurrency/MainExecutor.h"

namespace vantrel {

// What the overlay's keys need from the controller that holds the part.
class StatusOverlayOwner {
 public:
  // The local emergency stop the menu's Stop item performs too.
  virtual asio::awaitable<SecurityEmergencyStopResponse> performLocalEmergencyStop(std::string reason) = 0;
  // Renders the plane's and the agent's lines again after local sessions ended.
  virtual void renderAfterLocalStop() = 0;
  virtual void spawn(asio::awaitable<void> task) = 0;

 protected:
  ~StatusOverlayOwner() = default;
};

class StatusMenuOverlay {
 public:
  struct Dependencies {
    MainExecutor& main;
    StatusSessionOverlay& overlay;
    StatusLocalControlPlane& localControlPlane;
  };

  // Takes the overlay's keys.
  StatusMenuOverlay(StatusOverlayOwner& owner, Dependencies dependencies);
  ~StatusMenuOverlay();
  StatusMenuOverlay(const StatusMenuOverlay&) = delete;
  StatusMenuOverlay& operator=(const StatusMenuOverlay&) = delete;

  // Shown while at least one local session runs.
  void follow(const LocalNetworkRuntimeStatus& status);
  void hide();

 private:
  asio::awaitable<void> disconnect();
  asio::awaitable<void> lockDown();

  StatusOverlayOwner& owner_;
  Dependencies d_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
