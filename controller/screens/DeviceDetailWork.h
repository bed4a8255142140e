#pragma once
// The work a host's detail screen starts on the model: readying the chosen
// route, starting a session, trusting a host, sending a shortcut, and asking
// again while the host's owner has still to approve. The screen's face only
// starts it and hears back through the hooks while it shows.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "controller/screens/DeviceDetailPresenter.h"
#include "core/model/Devices.h"

namespace vantrel {

class ModelTask;
class VantrelAppModel;

struct DeviceDetailHooks {
  // False once the screen went; no other hook is called then.
  std::function<bool()> showing;
  std::function<void(bool)> setPreparing;
  // The screen's own route preparation again (it then waits for approval).
  std::function<void()> restartRouteTask;
  // A session is live once a start ended: the screen shows it full screen.
  std::function<void()> presentFullScreen;
};

// The host sends no word when its owner approves this controller, so
// the screen asks again this often, this many times at most (ten minutes).
inline constexpr std::chrono::seconds kOwnerApprovalRecheck{3};
inline constexpr int kOwnerApprovalChecks = 200;

// While the host's owner has still to approve this controller, runs `again`
// every few seconds (ten minutes at most) as long as `wanted` holds; false
// when it stopped holding.
asio::awaitable<bool> askAgainUntilApproved(VantrelAppModel& model, const std::function<bool()>& wanted,
                                            const std::function<asio::awaitable<void>()>& again);

// The screen's route preparation, as one task of the model the screen
// replaces when its route changes.
asio::awaitable<void> prepareDetailRoute(VantrelAppModel& model, RoutePreparation preparation, DeviceDetailHooks hooks,
                                         std::shared_ptr<ModelTask> task);
// Connects `device`; a host that asks its owner again is asked until they
// approve, and the session then opens by itself, as at first pairing.
asio::awaitable<void> startDetailSession(VantrelAppModel& model, Device device, DeviceDetailHooks hooks);
// Submits the pairing code; while the owner approves, the screen's own
// preparation waits for it.
asio::awaitable<void> trustDetailHost(VantrelAppModel& model, Device device, DeviceDetailHooks hooks);
asio::awaitable<void> sendDetailShortcut(VantrelAppModel& model, std::string key);

// The operations end through the model, which reports in its own state; a
// cancelled one (the screen went) ends here too.
asio::awaitable<void> awaitDetailWork(asio::awaitable<void> work);

}  // namespace vantrel
