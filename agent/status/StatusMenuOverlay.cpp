#include "agent/status/StatusMenuOverlay.h"

namespace vantrel {

StatusMenuOverlay::StatusMenuOverlay(StatusOverlayOwner& owner, Dependencies dependencies)
    : owner_(owner), d_(dependencies) {
  // A key only queues its work on the main actor, which checks the part is
  // still there.
  auto onMain = [this, alive = alive_, &main = d_.main](asio::awaitable<void> (StatusMenuOverlay::*key)()) {
    return [this, alive, &main, key] {
      main.post([this, alive, key] {
        if (*alive) owner_.spawn((this->*key)());
      });
    };
  };
  d_.overlay.setOnDisconnect(onMain(&StatusMenuOverlay::disconnect));
  d_.overlay.setOnLockDown(onMain(&StatusMenuOverlay::lockDown));
}

StatusMenuOverlay::~StatusMenuOverlay() { *alive_ = false; }

void StatusMenuOverlay::follow(const LocalNetworkRuntimeStatus& status) {
  if (status.activeSessions >= 1) {
    d_.overlay.show();
  } else {
    d_.overlay.hide();
  }
}

void StatusMenuOverlay::hide() { d_.overlay.hide(); }

asio::awaitable<void> StatusMenuOverlay::disconnect() {
  auto alive = alive_;
  std::string reason = "host_keyboard_disconnect";
  co_await d_.localControlPlane.endAllSessions(std::move(reason));
  if (!*alive) co_return;
  d_.overlay.hide();
  owner_.renderAfterLocalStop();
}

asio::awaitable<void> StatusMenuOverlay::lockDown() {
  std::string reason = "host_keyboard_lockdown";
  co_await owner_.performLocalEmergencyStop(std::move(reason));
}

}  // namespace vantrel
