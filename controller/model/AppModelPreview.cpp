// The screen preview that doubles as the session watchdog, the refresh after
// the controller comes back, the end states and lost-session recovery.
#include <asio/co_spawn.hpp>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "core/concurrency/Tasks.h"
#include "core/encoding/Base64.h"
#include "core/model/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

constexpr auto kPreviewInterval = std::chrono::milliseconds(125);

bool isLostSessionError(const ModelError& error) {
  const auto* api = error.apiError();
  return api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 404;
}

bool mentionsSessionNotFound(const ModelError& error) {
  const auto* api = error.apiError();
  return api && api->message().find("session_not_found") != std::string::npos;
}

}  // namespace

// ---- Local Pairing Code keys ----

// ---- preview ----

void VantrelAppModel::startScreenPreview(bool immediately) {
  std::weak_ptr<VantrelAppModel> weak = weak_from_this();
  if (immediately) {
    spawn([](std::weak_ptr<VantrelAppModel> weak) -> asio::awaitable<void> {
      if (auto self = weak.lock()) co_await self->pollScreenPreview();
    }(weak));
  }
  if (screenPreviewTask_) return;
  isScreenPreviewRunning.set(true);
  // The coroutine takes its state as parameters: a capturing lambda would
  // be gone before the loop's first suspension ends.
  screenPreviewTask_ = spawnTask([weak](std::shared_ptr<ModelTask> task) {
    return [](std::weak_ptr<VantrelAppModel> weak, std::shared_ptr<ModelTask> task) -> asio::awaitable<void> {
      while (!task->isCancelled()) {
        Sleeper* sleeper = nullptr;
        {
          // Held only for the round: the pause keeps nothing alive.
          std::shared_ptr<VantrelAppModel> self = weak.lock();
          if (!self) co_return;
          co_await self->pollScreenPreview();
          sleeper = self->deps_.sleeper;
        }
        try {
          co_await sleepFor(*sleeper, kPreviewInterval);
        } catch (const std::system_error&) {
          if (task->isCancelled()) co_return;
        }
      }
    }(weak, std::move(task));
  });
}

asio::awaitable<void> VantrelAppModel::pollScreenPreview() {
  auto self = shared_from_this();
  std::optional<LostLocalSessionFailureContext> context;
  std::optional<std::string> polled;
  auto fail = [&](const ModelError& error) {
    // A session ended while the request was out (a lock-down, the user)
    // leaves nothing to report: its route may refuse us by now.
    if (polled && (!activeSession.peek() || activeSession.peek()->id != *polled)) return;
    if (isLostSessionError(error)) {
      if (!selectedLocalMac.peek() && !selectedDirectMac.peek()) return;
      if (mentionsSessionNotFound(error) && context) sessions_.scheduleLostSessionRecovery(*context);
      return;
    }
    if (!isCancellationError(error)) lastMessage.set(error.localizedDescription());
  };
  auto route = controlRoute();
  if (!route) co_return fail(route.error());
  const auto session = activeSession.peek();
  if (!session) co_return;
  const auto device = selectedDevice.peek();
  if (!device || device->id != session->deviceId) co_return tearDownActiveSession();
  if (auto identity = sessions_.currentLostLocalSessionRouteIdentity()) {
    context = LostLocalSessionFailureContext{session->id, session->deviceId, *identity};
  }
  polled = session->id;
  auto read = co_await route->api.controllerSession(route->controllerToken, session->id);
  if (!read) co_return fail(ModelError(read.error()));
  const auto& now = activeSession.peek();
  const auto& selected = selectedDevice.peek();
  if (!now || now->id != session->id || !selected || now->deviceId != selected->id) co_return;
  activeSession.set(*read);
  if (read->status != sessionStatus::kActive) co_return applyEndedSession(*read);

  const auto started = deps_.clock->now();
  auto frame = co_await route->api.latestScreenFrame(route->controllerToken, session->id);
  if (!frame) co_return fail(ModelError(frame.error()));
  auto opened = openScreenFrame(*frame);
  if (!opened) co_return fail(opened.error());
  if (!*opened || (*opened)->empty()) co_return;
  const auto& live = activeSession.peek();
  const auto& host = selectedDevice.peek();
  if (!live || live->status != sessionStatus::kActive || !host || frame->sessionId != live->id ||
      frame->deviceId != host->id || live->deviceId != host->id) {
    co_return;
  }
  latestScreenFrame.set(*frame);
  latestScreenFrameData.set(std::move(**opened));
  lastFrameReceivedAt.set(VantrelISO8601::format(deps_.clock->wallNow()));
  lastFrameRoundTripMilliseconds.set(
      std::chrono::duration_cast<std::chrono::milliseconds>(deps_.clock->now() - started).count());
}

ModelResult<std::optional<Bytes>> VantrelAppModel::openScreenFrame(const ScreenFrame& frame) {
  auto decoded = dataFromBase64(frame.imageBase64);
  if (!decoded) return std::optional<Bytes>();
  if (frame.encryption != std::optional<std::string>(VantrelSessionCrypto::algorithm)) return decoded;
  const auto& device = selectedDevice.peek();
  if (!device || !device->publicKey) {
    return Unexpected{
        ModelError::described(std::string(errorDescription(VantrelScreenFrameError::missingAgentPublicKey)))};
  }
  if (auto trusted = checkTrustedDeviceKey(*device); !trusted) return Unexpected{trusted.error()};
  auto identity = controllerDeviceIdentity();
  if (!identity) return Unexpected{identity.error()};
  auto opened = VantrelSessionCrypto::openScreenFrame(*decoded, *identity, *device->publicKey, frame.sessionId);
  if (!opened) return Unexpected{ModelError::described(opened.error().description())};
  return std::optional<Bytes>(std::move(*opened));
}

void VantrelAppModel::dropLatestScreenFrame() {
  latestScreenFrame.set(std::nullopt);
  latestScreenFrameData.set(std::nullopt);
  lastFrameReceivedAt.set(std::nullopt);
}

void VantrelAppModel::clearScreenFrame() {
  dropLatestScreenFrame();
  lastFrameRoundTripMilliseconds.set(std::nullopt);
}

// ---- refresh and end states ----

asio::awaitable<void> VantrelAppModel::refreshActiveSession() {
  auto self = shared_from_this();
  const auto session = activeSession.peek();
  if (!session) co_return;
  auto failed = [&](const ModelError& error) {
    if (isCancellationError(error)) return;
    startScreenPreview(true);
    lastMessage.set(error.localizedDescription());
  };
  auto route = controlRoute();
  if (!route) co_return failed(route.error());
  auto read = co_await route->api.controllerSession(route->controllerToken, session->id);
  if (!read) co_return failed(ModelError(read.error()));
  activeSession.set(*read);
  if (read->status == sessionStatus::kActive) co_return startScreenPreview(true);
  if (!co_await restoreSessionAfterSleep(*read, std::move(*route))) applyEndedSession(*read);
}

asio::awaitable<bool> VantrelAppModel::restoreSessionAfterSleep(RemoteSession session, ControlRoute route) {
  auto self = shared_from_this();
  if (!isDeadClientSessionEnd(session)) co_return false;
  const auto device = selectedDevice.peek();
  if (!device || device->id != session.deviceId) co_return false;
  if (auto trusted = checkTrustedDeviceKey(*device); !trusted) {
    if (!isCancellationError(trusted.error())) lastMessage.set(trusted.error().localizedDescription());
    co_return true;
  }
  if (!co_await requireLocalUnlock("Unlock Vantrel to resume controlling your Mac.")) {
    lastMessage.set("Local authentication was cancelled");
    co_return true;
  }
  lastMessage.set("Restoring session after iPhone sleep...");
  auto opened = co_await sessions_.requestSessionAndWait(std::move(route), *device, std::nullopt);
  if (!opened && !isCancellationError(opened.error())) lastMessage.set(opened.error().localizedDescription());
  co_return true;
}

void VantrelAppModel::applyEndedSession(const RemoteSession& session) {
  activeSession.set(session);
  clearScreenFrame();
  sessions_.forgetCommandCrypto();
  stopScreenPreview();
  if (session.status == "ended") {
    lastMessage.set("Session disconnected");
  } else if (session.status == "failed") {
    lastMessage.set("Session failed");
  } else if (session.status == "cancelled") {
    lastMessage.set("Session cancelled");
  } else {
    lastMessage.set("Session " + session.status);
  }
}

}  // namespace vantrel
