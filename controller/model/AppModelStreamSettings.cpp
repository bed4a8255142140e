// Stream settings: the video transport stored for the next session and
// announced to a live one, and the zoomed region sent to the host at most
// every 0.15 s while Zoom Boost is on.
#include <cmath>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"

namespace vantrel {
namespace {

constexpr auto kZoomViewportInterval = std::chrono::milliseconds(150);
constexpr double kZoomViewportTolerance = 0.008;

bool isFinite(const NormalizedViewport& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.width) && std::isfinite(v.height);
}

bool nearlyEqual(const NormalizedViewport& a, const NormalizedViewport& b) {
  return std::fabs(a.x - b.x) < kZoomViewportTolerance && std::fabs(a.y - b.y) < kZoomViewportTolerance &&
         std::fabs(a.width - b.width) < kZoomViewportTolerance &&
         std::fabs(a.height - b.height) < kZoomViewportTolerance;
}

std::string_view liveTransportText(VantrelVideoTransportMode mode) {
  switch (mode.value()) {
    case VantrelVideoTransportMode::webRTC: return "Using Stable WebRTC video";
    case VantrelVideoTransportMode::nativeVideoToolbox: return "Using experimental Native VideoToolbox video";
    case VantrelVideoTransportMode::auto_: return "Auto video transport selected; using Stable WebRTC video";
  }
  return {};
}

}  // namespace

asio::awaitable<void> VantrelAppModel::selectVideoTransportMode(VantrelVideoTransportMode mode) {
  auto self = shared_from_this();
  videoTransportMode.set(mode);
  (void)defaults_.setString(kVideoTransportModeKey, std::string(mode.rawValue()));
  const auto& session = activeSession.peek();
  if (session && session->status == sessionStatus::kActive) {
    co_await switchVideoTransportLive();
    lastMessage.set(std::string(liveTransportText(mode)));
  } else {
    lastMessage.set(std::string(controllerTitle(mode)) + " will be used for the next session");
  }
}

asio::awaitable<void> VantrelAppModel::switchVideoTransportLive() {
  auto self = shared_from_this();
  auto route = controlRoute();
  if (!route) {
    if (!isCancellationError(route.error())) lastMessage.set(route.error().localizedDescription());
    co_return;
  }
  const auto session = activeSession.peek();
  const auto& device = selectedDevice.peek();
  if (!session || session->status != sessionStatus::kActive || !device || session->deviceId != device->id) co_return;
  // The host is always asked for its native transport with WebRTC behind it,
  // whichever mode was picked.
  JSONObject payload{{"requestedVideoTransport", JSONValue::string("native_videotoolbox")},
                     {"fallbackVideoTransport", JSONValue::string("webrtc")},
                     {"label", JSONValue::string("Native VideoToolbox")}};
  auto sent = co_await route->api.sendControllerSignal(
      route->controllerToken, session->id, std::string(signalType::kVideoTransportMode), std::move(payload));
  if (!sent) {
    if (ModelError error(sent.error()); !isCancellationError(error)) lastMessage.set(error.localizedDescription());
  }
}

void VantrelAppModel::updateZoomViewport(std::optional<NormalizedViewport> viewport, bool immediate) {
  NormalizedViewport region = viewport && isFinite(*viewport) ? *viewport : NormalizedViewport::wholeScreen();
  if (!zoomAwareCaptureEnabled.peek()) region = NormalizedViewport::wholeScreen();
  pendingZoomViewport.set(region);
  scheduleZoomViewportUpdate(immediate);
}

bool VantrelAppModel::zoomViewportSendPending() const {
  return zoomViewportSendTask_ && !zoomViewportSendTask_->isFinished() && !zoomViewportSendTask_->isCancelled();
}

void VantrelAppModel::scheduleZoomViewportUpdate(bool immediate) {
  if (!immediate && zoomViewportSendPending()) return;
  auto delay = std::chrono::steady_clock::duration::zero();
  if (immediate) {
    if (zoomViewportSendTask_) zoomViewportSendTask_->cancel();
  } else if (lastZoomViewportSentAt) {
    delay = std::max(delay, kZoomViewportInterval - (deps_.clock->now() - *lastZoomViewportSentAt));
  }
  std::weak_ptr<VantrelAppModel> weak = weak_from_this();
  zoomViewportSendTask_ = spawnTask([weak, delay](std::shared_ptr<ModelTask> task) {
    return [](std::weak_ptr<VantrelAppModel> weak, std::chrono::steady_clock::duration delay,
              std::shared_ptr<ModelTask> task) -> asio::awaitable<void> {
      if (delay > delay.zero()) {
        auto model = weak.lock();
        if (!model || !co_await model->wait(delay) || task->isCancelled()) co_return;
      }
      if (auto model = weak.lock()) co_await model->flushZoomViewport();
    }(weak, delay, std::move(task));
  });
}

asio::awaitable<void> VantrelAppModel::flushZoomViewport() {
  auto self = shared_from_this();
  zoomViewportSendTask_.reset();
  const auto pending = pendingZoomViewport.peek();
  if (!pending) co_return;
  const bool whole = *pending == NormalizedViewport::wholeScreen();
  if (!lastSentZoomViewport && whole) co_return;
  if (lastSentZoomViewport && nearlyEqual(*pending, *lastSentZoomViewport)) co_return;
  // Recorded before the signal goes out: a failed send is not repeated.
  lastZoomViewportSentAt = deps_.clock->now();
  lastSentZoomViewport = whole ? std::nullopt : pending;
  co_await sendZoomViewport(*pending);
}

asio::awaitable<void> VantrelAppModel::sendZoomViewport(NormalizedViewport viewport) {
  auto self = shared_from_this();
  auto route = controlRoute();
  if (!route) co_return;
  const auto session = activeSession.peek();
  const auto& device = selectedDevice.peek();
  if (!session || session->status != sessionStatus::kActive || !device || session->deviceId != device->id) co_return;
  JSONObject payload{{"quality", JSONValue::string(std::string(rawValue(videoQuality.peek())))},
                     {"nativeSpeedMode", JSONValue::boolean(nativeSpeedModeEnabled.peek())},
                     {"viewportOnly", JSONValue::boolean(true)},
                     {"viewportX", JSONValue::number(viewport.x)},
                     {"viewportY", JSONValue::number(viewport.y)},
                     {"viewportWidth", JSONValue::number(viewport.width)},
                     {"viewportHeight", JSONValue::number(viewport.height)}};
  (void)co_await route->api.sendControllerSignal(route->controllerToken, session->id, std::string(signalType::kQuality),
                                                 std::move(payload));
}

}  // namespace vantrel
