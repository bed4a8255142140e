// The preview loop and its rounds, the frame it keeps, and the refresh when
// the controller comes back.
#include "controller/model/ScreenPreviewPart.h"

#include <algorithm>

#include "controller/model/SupportRoutines.h"
#include "core/concurrency/RunOn.h"
#include "core/concurrency/Tasks.h"
#include "core/encoding/Base64.h"
#include "core/identity/SessionCrypto.h"
#include "core/util/ISO8601.h"

namespace vantrel {
namespace {

bool isLostSessionError(const ModelError& error) {
  const auto* api = error.apiError();
  return api && api->kind() == VantrelAPIError::Kind::httpStatus && api->statusCode() == 404;
}

bool mentionsSessionNotFound(const ModelError& error) {
  const auto* api = error.apiError();
  return api && api->message().find("session_not_found") != std::string::npos;
}

bool isSavedRouteSessionRoute(const RemoteSession& session) {
  const auto found = session.metadata.find("route");
  const std::string* text = found == session.metadata.end() ? nullptr : found->second.asString();
  if (!text) return false;
  static constexpr std::string_view kNames[] = {"direct-internet",     "directInternet", "integrated-wireguard",
                                                "integratedWireGuard", "private-mesh",   "privateMesh"};
  for (auto name : kNames) {
    if (*text == name) return true;
  }
  return false;
}

}  // namespace

void ScreenPreviewPart::startScreenPreview(bool immediately) {
  if (immediately) {
    tasks_.start([this](std::shared_ptr<ModelTask> task) { return pollOnce(std::move(task)); });
  }
  if (screenPreviewTask_) return;
  isScreenPreviewRunning.set(true);
  screenPreviewTask_ =
      tasks_.start([this](std::shared_ptr<ModelTask> task) { return runPreviewLoop(std::move(task)); });
}

void ScreenPreviewPart::stopScreenPreview() {
  if (screenPreviewTask_) {
    screenPreviewTask_->cancel();
    screenPreviewTask_.reset();
  }
  isScreenPreviewRunning.set(false);
}

asio::awaitable<void> ScreenPreviewPart::pollOnce(std::shared_ptr<ModelTask> task) {
  // Cancelled at the model's end, before anything of the part is touched.
  if (task->isCancelled()) co_return;
  auto owner = tasks_.holdOwner();
  if (!owner) co_return;
  co_await pollScreenPreview();
}

asio::awaitable<void> ScreenPreviewPart::runPreviewLoop(std::shared_ptr<ModelTask> task) {
  while (!task->isCancelled()) {
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds pause{};
    {
      // Held only for the round: the pause keeps nothing alive (and reads
      // nothing of the part, which may be gone by then).
      auto owner = tasks_.holdOwner();
      if (!owner) co_return;
      co_await pollScreenPreview();
      sleeper = &sleeper_;
      pause = previewPause_;
    }
    try {
      co_await sleepFor(*sleeper, pause);
    } catch (const std::system_error&) {
      if (task->isCancelled()) co_return;
    }
  }
}

asio::awaitable<void> ScreenPreviewPart::pollScreenPreview() {
  std::optional<LostLocalSessionFailureContext> context;
  std::optional<std::string> polled;
  auto fail = [&](const ModelError& error) {
    // A session ended while the request was out (a lock-down, the user)
    // leaves nothing to report: its route may refuse us by now.
    if (polled && (!activeSession_.peek() || activeSession_.peek()->id != *polled)) return;
    if (isLostSessionError(error)) {
      if (!session_.lostSessionRouteIdentity()) return;
      if (mentionsSessionNotFound(error) && context) session_.recoverLostSession(*context);
      return;
    }
    if (!isCancellationError(error)) lastMessage_.set(error.localizedDescription());
  };
  auto route = route_.controlRoute();
  if (!route) co_return fail(route.error());
  const auto session = activeSession_.peek();
  if (!session) co_return;
  const auto device = keys_.selectedHostDevice();
  if (!device || device->id != session->deviceId) co_return session_.tearDownActiveSession();
  if (auto identity = session_.lostSessionRouteIdentity()) {
    context = LostLocalSessionFailureContext{session->id, session->deviceId, *identity};
  }
  polled = session->id;
  auto read = co_await route->api.controllerSession(route->controllerToken, session->id);
  if (!read) co_return fail(ModelError(read.error()));
  const auto& now = activeSession_.peek();
  const auto selected = keys_.selectedHostDevice();
  if (!now || now->id != session->id || !selected || now->deviceId != selected->id) co_return;
  activeSession_.set(*read);
  if (read->status != sessionStatus::kActive) co_return session_.applyEndedSession(*read);

  const auto started = clock_.now();
  auto frame = co_await route->api.latestScreenFrame(route->controllerToken, session->id);
  if (!frame) {
    const VantrelAPIError* api = frame.error().apiError();
    if (api && api->kind() == VantrelAPIError::Kind::responseTooLarge) {
      previewPause_ = std::min(previewPause_ * 2, kLongestPreviewPause);
    }
    co_return fail(ModelError(frame.error()));
  }
  previewPause_ = kPreviewInterval;
  auto opened = co_await openScreenFrame(*frame, route->api.replyDecoder());
  if (!opened) co_return fail(opened.error());
  if (!*opened || (*opened)->empty()) co_return;
  const auto& live = activeSession_.peek();
  const auto host = keys_.selectedHostDevice();
  if (!live || live->status != sessionStatus::kActive || !host || frame->sessionId != live->id ||
      frame->deviceId != host->id || live->deviceId != host->id) {
    co_return;
  }
  // The picture's bytes live on in the frame data alone (the open took the
  // text): the frame record is copied by every screen that reads it.
  latestScreenFrame.set(std::move(*frame));
  latestScreenFrameData.set(std::move(**opened));
  lastFrameReceivedAt.set(VantrelISO8601::format(clock_.wallNow()));
  lastFrameRoundTripMilliseconds.set(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - started).count());
}

asio::awaitable<ModelResult<std::optional<Bytes>>> ScreenPreviewPart::openScreenFrame(
    ScreenFrame& frame, const VantrelAPIClient::ReplyDecoder& decoder) {
  using Opened = ModelResult<std::optional<Bytes>>;
  std::optional<SealingPeer> peer;
  if (frame.encryption == std::optional<std::string>(VantrelSessionCrypto::algorithm)) {
    auto found = sealingPeer(keys_, errorDescription(VantrelScreenFrameError::missingAgentPublicKey));
    if (!found) co_return Unexpected{found.error()};
    peer = std::move(*found);
  }
  // A host's frame is megabytes of text: decoded and opened where its reply
  // was decoded, never on the main actor.
  auto open = [text = std::exchange(frame.imageBase64, {}), peer = std::move(peer),
               sessionId = frame.sessionId]() -> std::optional<Opened> {
    auto decoded = dataFromBase64(text);
    if (!decoded) return Opened(std::optional<Bytes>());
    if (!peer) return Opened(std::move(decoded));
    auto opened = VantrelSessionCrypto::openScreenFrame(*decoded, peer->identity, peer->hostPublicKey, sessionId);
    if (!opened) return Opened(Unexpected{ModelError::described(opened.error().description())});
    return Opened(std::optional<Bytes>(std::move(*opened)));
  };
  if (!decoder || !*decoder) co_return std::move(*open());
  // Optional only because the work's value must have a default.
  co_return std::move(*co_await runOn<std::optional<Opened>>(**decoder, std::move(open)));
}

void ScreenPreviewPart::dropLatestScreenFrame() {
  latestScreenFrame.set(std::nullopt);
  latestScreenFrameData.set(std::nullopt);
  lastFrameReceivedAt.set(std::nullopt);
}

bool ScreenPreviewPart::isSessionLive() const {
  const auto& session = activeSession_.peek();
  return session && session->status == sessionStatus::kActive;
}

void ScreenPreviewPart::dropSavedRouteSession(const std::string& deviceId) {
  if (const auto& session = activeSession_.peek();
      session && session->deviceId == deviceId && isSavedRouteSessionRoute(*session)) {
    activeSession_.set(std::nullopt);
    latestScreenFrame.set(std::nullopt);
    latestScreenFrameData.set(std::nullopt);
  }
}

void ScreenPreviewPart::clearScreenFrame() {
  dropLatestScreenFrame();
  lastFrameRoundTripMilliseconds.set(std::nullopt);
}

void ScreenPreviewPart::endScreenPreview() {
  clearScreenFrame();
  stopScreenPreview();
}

// ---- refresh ----

asio::awaitable<void> ScreenPreviewPart::refreshActiveSession() {
  const auto session = activeSession_.peek();
  if (!session) co_return;
  auto failed = [&](const ModelError& error) {
    if (isCancellationError(error)) return;
    startScreenPreview(true);
    lastMessage_.set(error.localizedDescription());
  };
  auto route = route_.controlRoute();
  if (!route) co_return failed(route.error());
  auto read = co_await route->api.controllerSession(route->controllerToken, session->id);
  if (!read) co_return failed(ModelError(read.error()));
  activeSession_.set(*read);
  if (read->status == sessionStatus::kActive) co_return startScreenPreview(true);
  if (!co_await restoreSessionAfterSleep(*read, std::move(*route))) session_.applyEndedSession(*read);
}

asio::awaitable<bool> ScreenPreviewPart::restoreSessionAfterSleep(RemoteSession session, ControlRoute route) {
  if (!isDeadClientSessionEnd(session)) co_return false;
  const auto device = keys_.selectedHostDevice();
  if (!device || device->id != session.deviceId) co_return false;
  if (auto trusted = keys_.checkTrustedDeviceKey(*device); !trusted) {
    if (!isCancellationError(trusted.error())) lastMessage_.set(trusted.error().localizedDescription());
    co_return true;
  }
  if (!co_await session_.requireLocalUnlock("Unlock Vantrel to resume controlling your Mac.")) {
    lastMessage_.set("Local authentication was cancelled");
    co_return true;
  }
  lastMessage_.set("Restoring session after iPhone sleep...");
  auto opened = co_await session_.reopenSession(std::move(route), *device);
  if (!opened && !isCancellationError(opened.error())) lastMessage_.set(opened.error().localizedDescription());
  co_return true;
}

}  // namespace vantrel
