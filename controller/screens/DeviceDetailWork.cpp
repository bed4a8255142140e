#include "controller/screens/DeviceDetailWork.h"

#include <system_error>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/SessionControlsPresenter.h"

namespace vantrel {

asio::awaitable<void> awaitDetailWork(asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (const std::system_error&) {
  }
}

asio::awaitable<bool> askAgainUntilApproved(VantrelAppModel& model, const std::function<bool()>& wanted,
                                            const std::function<asio::awaitable<void>()>& again) {
  for (int asked = 1; asked < kOwnerApprovalChecks && model.isAwaitingOwnerApproval(); ++asked) {
    if (!co_await model.sleep(kOwnerApprovalRecheck) || !wanted()) co_return false;
    co_await awaitDetailWork(again());
  }
  co_return true;
}

asio::awaitable<void> prepareDetailRoute(VantrelAppModel& model, RoutePreparation preparation, DeviceDetailHooks hooks,
                                         std::shared_ptr<ModelTask> task) {
  // Replaced or closed before it began: the newer choice, or nothing, holds.
  if (task->isCancelled() || !hooks.showing()) co_return;
  hooks.setPreparing(true);
  if (const auto* local = std::get_if<PrepareLocalRoute>(&preparation)) {
    co_await awaitDetailWork(model.prepareLocalNetworkRoute(local->mac, true));
    // Loads once approved, as long as the screen shows the Mac.
    const bool shown = co_await askAgainUntilApproved(
        model, [&] { return !task->isCancelled() && hooks.showing(); },
        [&] { return model.prepareLocalNetworkRoute(local->mac, true); });
    if (!shown) co_return;
  } else if (const auto* saved = std::get_if<CheckSavedRoute>(&preparation)) {
    co_await awaitDetailWork(model.checkSavedRouteAvailability(saved->route));
  } else {
    co_await awaitDetailWork(model.selectRoute(std::get<SelectRoute>(preparation).device));
  }
  if (hooks.showing()) hooks.setPreparing(false);
}

asio::awaitable<void> startDetailSession(VantrelAppModel& model, Device device, DeviceDetailHooks hooks) {
  if (hooks.showing()) hooks.setPreparing(true);
  co_await awaitDetailWork(model.routeChoice().connect(device));
  (void)co_await askAgainUntilApproved(model, hooks.showing, [&] { return model.routeChoice().connect(device); });
  if (!hooks.showing()) co_return;
  hooks.setPreparing(false);
  const auto& session = model.sessions().activeSession();
  if (isSessionLive(session ? std::optional<std::string>(session->status) : std::nullopt)) hooks.presentFullScreen();
}

asio::awaitable<void> trustDetailHost(VantrelAppModel& model, Device device, DeviceDetailHooks hooks) {
  if (hooks.showing()) hooks.setPreparing(true);
  try {
    (void)co_await model.submitLocalPairingCode(std::move(device));
  } catch (const std::system_error&) {
  }
  if (!hooks.showing()) co_return;
  hooks.setPreparing(false);
  if (model.isAwaitingOwnerApproval()) hooks.restartRouteTask();
}

asio::awaitable<void> sendDetailShortcut(VantrelAppModel& model, std::string key) {
  try {
    co_await model.sendKeyRepeated(std::move(key), {"command"}, 1, true);
  } catch (const std::system_error&) {
  }
}

}  // namespace vantrel
