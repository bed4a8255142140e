// Stream settings: the stored choices, the video transport stored for the
// next session and announced to a live one, and the zoomed region sent to the
// host at most every 0.15 s while Zoom Boost is on.
#include "controller/model/StreamSettingsPart.h"

#include <cmath>

#include "controller/model/SupportRoutines.h"
#include "core/util/Text.h"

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

void StreamSettingsPart::load() {
  videoTransportMode.set(storedVideoTransportMode());
  auto policy = defaults_.getString(kConnectionPolicyKey);
  connectionPolicy.set(
      VantrelConnectionPolicy::parse(policy ? std::optional<std::string_view>(*policy) : std::nullopt));
  nativeSpeedModeEnabled.set(loadNativeSpeedMode());
  zoomAwareCaptureEnabled.set(
      defaults_.value(kZoomAwareCaptureKey) ? defaults_.getBool(kZoomAwareCaptureKey).value_or(false) : true);
}

VantrelVideoTransportMode StreamSettingsPart::storedVideoTransportMode() {
  auto normalized = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return asciiLowercased(trimmedWhitespaceAndNewlines(*text));
  };
  if (!defaults_.getBool(kVideoTransportUpgradeKey).value_or(false)) {
    (void)defaults_.setBool(kVideoTransportUpgradeKey, true);
    auto text = normalized(defaults_.getString(kVideoTransportModeKey));
    if (!text || (*text != "native_videotoolbox" && *text != "auto")) {
      (void)defaults_.setString(kVideoTransportModeKey, "auto");
      return VantrelVideoTransportMode::auto_;
    }
  }
  auto text = normalized(defaults_.getString(kVideoTransportModeKey));
  if (!text) return VantrelVideoTransportMode::auto_;
  if (*text == "native_videotoolbox") return VantrelVideoTransportMode::nativeVideoToolbox;
  if (*text == "auto") return VantrelVideoTransportMode::auto_;
  (void)defaults_.setString(kVideoTransportModeKey, "auto");
  return VantrelVideoTransportMode::auto_;
}

bool StreamSettingsPart::loadNativeSpeedMode() {
  const std::string marker = std::string(kNativeSpeedModeKey) + ".recommendedDefaultUpgrade.v2";
  if (environmentFlag("VANTREL_FORCE_NATIVE_SPEED_MODE", environment_, false) ||
      !defaults_.value(kNativeSpeedModeKey)) {
    (void)defaults_.setBool(kNativeSpeedModeKey, true);
    (void)defaults_.setBool(marker, true);
    return true;
  }
  const bool stored = defaults_.getBool(kNativeSpeedModeKey).value_or(false);
  if (defaults_.getBool(marker).value_or(false)) return stored;
  (void)defaults_.setBool(marker, true);
  if (!stored) (void)defaults_.setBool(kNativeSpeedModeKey, true);
  return true;
}

std::vector<VantrelVideoTransportMode> StreamSettingsPart::selectableVideoTransportModes() {
  return {VantrelVideoTransportMode::nativeVideoToolbox, VantrelVideoTransportMode::auto_};
}

std::string StreamSettingsPart::connectionPolicyLabel() const {
  switch (connectionPolicy().value()) {
    case VantrelConnectionPolicy::localOnly: return "Local Only / same network only";
    case VantrelConnectionPolicy::directPreferred: return "Direct Preferred / no media relay";
    case VantrelConnectionPolicy::relayAllowed: return "Relay Disabled / legacy setting ignored";
  }
  return {};
}

std::string StreamSettingsPart::videoTransportSummary(const std::optional<RemoteSession>& session) const {
  const VantrelVideoTransportMode mode = session ? requestedVideoTransport(*session) : videoTransportMode();
  return std::string(controllerTitle(mode)) + " / " + std::string(controllerDetail(mode));
}

std::optional<RemoteSession> StreamSettingsPart::liveSessionOnSelectedHost() const {
  const auto& session = activeSession_.peek();
  const auto device = selectedDevice_.peek();
  if (!session || session->status != sessionStatus::kActive || !device || session->deviceId != device->id) {
    return std::nullopt;
  }
  return session;
}

bool StreamSettingsPart::reportUnsaved(std::string_view setting, const Status<SettingsError>& saved) {
  auto message = unsavedSettingMessage(setting, saved);
  if (message) lastMessage_.set(std::move(*message));
  return !message;
}

bool StreamSettingsPart::applyNativeSpeedModeChange() {
  return reportUnsaved("Speed Mode", defaults_.setBool(kNativeSpeedModeKey, nativeSpeedModeEnabled.peek()));
}

asio::awaitable<void> StreamSettingsPart::changeNativeSpeedMode(bool enabled) {
  nativeSpeedModeEnabled.set(enabled);
  const auto& session = activeSession_.peek();
  if (session && session->status == sessionStatus::kActive) co_await applyVideoQualityToLiveSession();
  applyNativeSpeedModeChange();
}

bool StreamSettingsPart::applyZoomAwareCaptureChange() {
  if (!zoomAwareCaptureEnabled.peek() && lastSentZoomViewport) updateZoomViewport(std::nullopt, true);
  return reportUnsaved("Zoom Boost", defaults_.setBool(kZoomAwareCaptureKey, zoomAwareCaptureEnabled.peek()));
}

void StreamSettingsPart::setMacControllerNativeVideo(NativeVideoView view, bool active) {
  if (view != macControllerNativeVideoView.peek()) macControllerNativeVideoView.set(view);
  macControllerNativeVideoActive.set(active);
}

asio::awaitable<void> StreamSettingsPart::selectVideoTransportMode(VantrelVideoTransportMode mode) {
  videoTransportMode.set(mode);
  const auto saved = defaults_.setString(kVideoTransportModeKey, std::string(mode.rawValue()));
  const auto& session = activeSession_.peek();
  if (session && session->status == sessionStatus::kActive) {
    co_await switchVideoTransportLive();
    lastMessage_.set(std::string(liveTransportText(mode)));
  } else {
    lastMessage_.set(std::string(controllerTitle(mode)) + " will be used for the next session");
  }
  // Last, so the status line keeps it.
  reportUnsaved("The video transport", saved);
}

std::optional<StreamSettingsPart::LiveSignalTarget> StreamSettingsPart::liveSignalTarget() {
  auto route = route_.controlRoute();
  if (!route) {
    if (!isCancellationError(route.error())) lastMessage_.set(route.error().localizedDescription());
    return std::nullopt;
  }
  auto session = liveSessionOnSelectedHost();
  if (!session) return std::nullopt;
  return LiveSignalTarget{std::move(*route), std::move(*session)};
}

asio::awaitable<void> StreamSettingsPart::switchVideoTransportLive() {
  auto target = liveSignalTarget();
  if (!target) co_return;
  // The host is always asked for its native transport with WebRTC behind it,
  // whichever mode was picked.
  JSONObject payload{{"requestedVideoTransport", JSONValue::string("native_videotoolbox")},
                     {"fallbackVideoTransport", JSONValue::string("webrtc")},
                     {"label", JSONValue::string("Native VideoToolbox")}};
  auto sent =
      co_await target->route.api.sendControllerSignal(target->route.controllerToken, target->session.id,
                                                      std::string(signalType::kVideoTransportMode), std::move(payload));
  if (!sent) {
    if (ModelError error(sent.error()); !isCancellationError(error)) lastMessage_.set(error.localizedDescription());
  }
}

void StreamSettingsPart::chooseVideoTransport(std::optional<VantrelVideoTransportMode> switched) {
  videoTransportMode.set(switched ? *switched : storedVideoTransportMode());
}

asio::awaitable<void> StreamSettingsPart::applyVideoQualityToLiveSession() {
  auto target = liveSignalTarget();
  if (!target) co_return;
  const VideoQuality quality = videoQuality.peek();
  JSONObject payload{{"quality", JSONValue::string(std::string(rawValue(quality)))},
                     {"label", JSONValue::string(std::string(title(quality)))},
                     {"nativeSpeedMode", JSONValue::boolean(nativeSpeedModeEnabled.peek())}};
  if (auto height = maxHeight(quality)) payload["maxHeight"] = JSONValue::number(*height);
  if (quality == VideoQuality::native) {
    const std::int64_t fps =
        nativeSourceTargetFramesPerSecondOverride.value_or(nativeSpeedModeEnabled.peek() ? 45 : 60);
    payload["targetFramesPerSecond"] = JSONValue::number(static_cast<double>(fps));
  }
  auto sent = co_await target->route.api.sendControllerSignal(target->route.controllerToken, target->session.id,
                                                              std::string(signalType::kQuality), std::move(payload));
  if (sent) {
    lastMessage_.set(qualityStatusText(quality));
  } else if (ModelError error(sent.error()); !isCancellationError(error)) {
    lastMessage_.set(error.localizedDescription());
  }
}

void StreamSettingsPart::updateZoomViewport(std::optional<NormalizedViewport> viewport, bool immediate) {
  NormalizedViewport region = viewport && isFinite(*viewport) ? *viewport : NormalizedViewport::wholeScreen();
  if (!zoomAwareCaptureEnabled.peek()) region = NormalizedViewport::wholeScreen();
  pendingZoomViewport.set(region);
  scheduleZoomViewportUpdate(immediate);
}

bool StreamSettingsPart::zoomViewportSendPending() const {
  return zoomViewportSendTask_ && !zoomViewportSendTask_->isFinished() && !zoomViewportSendTask_->isCancelled();
}

void StreamSettingsPart::scheduleZoomViewportUpdate(bool immediate) {
  if (!immediate && zoomViewportSendPending()) return;
  auto delay = std::chrono::steady_clock::duration::zero();
  if (immediate) {
    if (zoomViewportSendTask_) zoomViewportSendTask_->cancel();
  } else if (lastZoomViewportSentAt) {
    delay = std::max(delay, kZoomViewportInterval - (clock_.now() - *lastZoomViewportSentAt));
  }
  zoomViewportSendTask_ = tasks_.start(
      [this, delay](std::shared_ptr<ModelTask> task) { return runZoomViewportSend(std::move(task), delay); });
}

asio::awaitable<void> StreamSettingsPart::runZoomViewportSend(std::shared_ptr<ModelTask> task,
                                                              std::chrono::steady_clock::duration delay) {
  // Cancelled once the model stops: past each suspension, nothing of it is touched.
  if (task->isCancelled()) co_return;
  if (delay > delay.zero()) {
    if (!co_await pauseFor(sleeper_, delay) || task->isCancelled()) co_return;
  }
  auto owner = tasks_.holdOwner();
  if (!owner) co_return;
  co_await flushZoomViewport();
}

asio::awaitable<void> StreamSettingsPart::flushZoomViewport() {
  zoomViewportSendTask_.reset();
  const auto pending = pendingZoomViewport.peek();
  if (!pending) co_return;
  const bool whole = *pending == NormalizedViewport::wholeScreen();
  if (!lastSentZoomViewport && whole) co_return;
  if (lastSentZoomViewport && nearlyEqual(*pending, *lastSentZoomViewport)) co_return;
  // Recorded before the signal goes out: a failed send is not repeated.
  lastZoomViewportSentAt = clock_.now();
  lastSentZoomViewport = whole ? std::nullopt : pending;
  co_await sendZoomViewport(*pending);
}

asio::awaitable<void> StreamSettingsPart::sendZoomViewport(NormalizedViewport viewport) {
  auto route = route_.controlRoute();
  if (!route) co_return;
  const auto session = liveSessionOnSelectedHost();
  if (!session) co_return;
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

// ---- what a new session asks for ----

JSONObject StreamSettingsPart::sessionCapabilities() const {
  const VideoQuality quality = videoQuality.peek();
  const bool speed = nativeSpeedModeEnabled.peek();
  const VantrelConnectionPolicy policy = connectionPolicy.peek();
  JSONObject metadata{
      {"requestedCapabilities", JSONValue::stringArray({"semanticControl", "screenControl", "lowLatencyWebRTC",
                                                        "encryptedCommands", "pointerMove"})},
      // The native transport is asked for whatever was chosen, WebRTC as
      // its fallback: the host decides with what it can run.
      {"requestedVideoTransport", JSONValue::string("native_videotoolbox")},
      {"videoTransportFallback", JSONValue::string("webrtc")},
      {"nativeVideoCodecs", JSONValue::stringArray({"h264"})},
      {"quality", JSONValue::string(std::string(rawValue(quality)))},
      {"nativeSpeedMode", JSONValue::boolean(speed)},
      {"nativeSourceTargetFramesPerSecond",
       JSONValue::number(static_cast<double>(nativeSourceTargetFramesPerSecondOverride.value_or(speed ? 45 : 60)))},
      {"videoTransportSelectionVersion", JSONValue::number(1)},
      {"connectionPolicy", JSONValue::string(std::string(policy.rawValue()))},
      {"coordinatorAllowed", JSONValue::boolean(policy == VantrelConnectionPolicy::directPreferred)},
      {"relayAllowed", JSONValue::boolean(false)},
      {"client", JSONValue::string("macos")},
      {"controllerPlatform", JSONValue::string("macos")},
      {"desktopController", JSONValue::boolean(true)},
      {"macDesktopStreaming", JSONValue::boolean(true)},
      {"desktopControllerStreaming", JSONValue::boolean(true)},
  };
  if (auto height = maxHeight(quality)) metadata["maxHeight"] = JSONValue::number(*height);
  return metadata;
}

}  // namespace vantrel
