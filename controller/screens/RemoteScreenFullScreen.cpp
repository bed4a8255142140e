#include "controller/screens/RemoteScreenFullScreen.h"

#include <algorithm>
#include <asio/awaitable.hpp>
#include <cmath>

#include "controller/model/SupportRoutines.h"
#include "controller/model/TaskStarter.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ClickModeToolbar.h"
#include "controller/viewer/WindowInputBridge.h"

namespace vantrel {
namespace {

constexpr double kFillTolerance = 0.12;
constexpr double kSideMargin = 60;
constexpr double kZoomStep = 1.25;
constexpr double kZoomOutSnap = 1.05;
constexpr double kActionHintSeconds = 2.0;

// The largest rectangle of aspect `ratio` inside `box`, centred in it.
ScreenRect fitted(const ScreenRect& box, double ratio) {
  const auto fit = aspectFitRect(box.width, box.height, ratio, 1);
  if (!fit) return {box.x, box.y, 0, 0};
  return {box.x + fit->x, box.y + fit->y, fit->width, fit->height};
}

// The smallest rectangle of aspect `ratio` covering `box`, centred on it.
ScreenRect covering(const ScreenRect& box, double ratio) {
  ScreenRect r;
  if (box.width / box.height >= ratio) {
    r.width = box.width;
    r.height = box.width / ratio;
  } else {
    r.height = box.height;
    r.width = ratio * box.height;
  }
  r.x = box.x + (box.width - r.width) / 2;
  r.y = box.y + (box.height - r.height) / 2;
  return r;
}

double unitClamped(double value) {
  if (!(value > 0)) return 0;  // also NaN
  return std::min(value, 1.0);
}

std::string sizeText(std::pair<std::int64_t, std::int64_t> size) {
  return std::to_string(size.first) + "x" + std::to_string(size.second);
}

std::optional<std::pair<std::int64_t, std::int64_t>> displaySizeOf(const std::optional<ScreenFrame>& frame) {
  if (!frame) return std::nullopt;
  return std::make_pair(frame->displayWidth, frame->displayHeight);
}

// The hint stays its time unless a newer one (or the screen's end) cancels it.
asio::awaitable<void> clearHintLater(VantrelAppModel& model, std::function<void()> clear,
                                     std::chrono::nanoseconds delay, std::shared_ptr<ModelTask> task) {
  co_await model.sleep(delay);
  if (task->isCancelled()) co_return;
  clear();
}

asio::awaitable<void> refreshThenSync(VantrelAppModel& model, std::weak_ptr<bool> alive,
                                      RemoteScreenFullScreen* screen) {
  co_await model.refreshActiveSession();
  if (alive.lock()) screen->syncZoomViewport(true);
}

// Copy and paste end by saying what came of them (nothing selected, an
// empty clipboard, the text copied) in place of the press's own hint.
asio::awaitable<void> thenTellOutcome(VantrelAppModel& model, asio::awaitable<void> work, std::weak_ptr<bool> alive,
                                      RemoteScreenFullScreen* screen) {
  co_await std::move(work);
  if (!alive.lock()) co_return;
  if (const auto& message = model.lastMessage.peek()) screen->showTopHint(*message, kActionHintSeconds);
}

asio::awaitable<void> applyQuality(VantrelAppModel& model, VideoQuality quality) {
  model.stream().videoQuality.set(quality);
  co_await model.applyVideoQualityToLiveSession();
}

}  // namespace

std::string_view rawValue(FullScreenControlsMode mode) {
  switch (mode) {
    case FullScreenControlsMode::all: return "all";
    case FullScreenControlsMode::essentials: return "essentials";
    case FullScreenControlsMode::minimal: return "minimal";
  }
  return {};
}

std::optional<FullScreenControlsMode> fullScreenControlsModeFromRawValue(std::string_view text) {
  for (auto mode : {FullScreenControlsMode::all, FullScreenControlsMode::essentials, FullScreenControlsMode::minimal}) {
    if (rawValue(mode) == text) return mode;
  }
  return std::nullopt;
}

std::optional<ScreenRect> fullScreenDisplayRect(const FullScreenDisplayInput& in) {
  // A frame without pixels (or a window without area) has no rectangle to
  // draw in: treated as no frame rather than divided by.
  if (!in.hasFrame || in.frameWidth <= 0 || in.frameHeight <= 0) return std::nullopt;
  const double top = std::clamp(in.top, 0.0, std::max(in.height - 1, 0.0));
  const double height = in.height - top;
  if (!(in.width > 0) || !(height > 0)) return std::nullopt;
  const double fw = double(in.frameWidth);
  const double fh = double(in.frameHeight);
  const double ratio = std::max(0.1, fw / fh);
  const ScreenRect container{0, top, in.width, height};
  bool fill = false;
  if (!in.nativeVideoActive) {
    if (in.displayMode == FullScreenDisplayMode::immersiveFill) {
      fill = true;
    } else {
      const double a = std::max(0.1, fw / std::max(fh, 1.0));
      const double v = std::max(0.1, in.width / height);
      // Below a toolbar, a fill that spills over the top and bottom would
      // cut the host's top edge off under it: fitted instead.
      fill = std::abs(v - a) / std::max(v, a) <= kFillTolerance && !(top > 0 && v > ratio);
    }
  }
  if (fill) return covering(container, ratio);
  ScreenRect rect = fitted(container, ratio);
  if (in.effectiveControlsMode != FullScreenControlsMode::minimal &&
      (rect.x < kSideMargin || container.maxX() - rect.maxX() < kSideMargin)) {
    rect = fitted({kSideMargin, top, std::max(in.width - 2 * kSideMargin, 1.0), std::max(height, 1.0)}, ratio);
  }
  return rect;
}

ScreenRect zoomedDisplayRect(const ScreenRect& display, double scale, ScreenOffset offset) {
  ScreenRect z;
  z.width = display.width * scale;
  z.height = display.height * scale;
  z.x = display.midX() - z.width / 2 + offset.width;
  z.y = display.midY() - z.height / 2 + offset.height;
  return z;
}

std::optional<ScreenPoint> normalizedPointInPicture(const ScreenRect& zoomed, ScreenPoint location) {
  if (!(zoomed.width > 0) || !(zoomed.height > 0) || !zoomed.contains(location)) return std::nullopt;
  return ScreenPoint{unitClamped((location.x - zoomed.x) / zoomed.width),
                     unitClamped((location.y - zoomed.y) / zoomed.height)};
}

std::optional<ScreenRect> visibleZoomViewport(const ScreenRect& z, const ScreenRect& area) {
  const double minX = std::max(z.x, area.x);
  const double minY = std::max(z.y, area.y);
  const double maxX = std::min(z.maxX(), area.maxX());
  const double maxY = std::min(z.maxY(), area.maxY());
  const double vw = maxX - minX;
  const double vh = maxY - minY;
  if (!(z.width > 1) || !(z.height > 1) || !(vw > 1) || !(vh > 1)) return std::nullopt;
  ScreenRect viewport{(minX - z.x) / z.width, (minY - z.y) / z.height, vw / z.width, vh / z.height};
  if (!std::isfinite(viewport.x) || !std::isfinite(viewport.y) || !std::isfinite(viewport.width) ||
      !std::isfinite(viewport.height))
    return std::nullopt;
  return viewport;
}

ScreenOffset launcherSwitcherPanelSize(double width, double height) {
  return {std::min(640.0, std::max(320.0, width - 138)), std::max(height - 24, 280.0)};
}

std::string fullScreenSurfaceLabel(const SurfaceLabelInput& in) {
  std::vector<std::string> parts;
  if (in.nativeVideoActive) {
    parts.emplace_back("Live video rendered, native VideoToolbox");
    if (in.displaySize) parts.push_back(sizeText(*in.displaySize));
  } else if (in.displaySize && in.hasFrameData) {
    parts.emplace_back("Screen frame received");
    parts.push_back(sizeText(*in.displaySize));
  } else {
    parts.emplace_back("Waiting for screen: Waiting for screen");
  }
  parts.push_back("zoom " + std::to_string(std::lround(in.zoomScale * 100)) + "%");
  if (!in.nativeVideoActive && in.displaySize && in.hasFrameData && in.darkRatio) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "dark ratio %.2f", *in.darkRatio);
    parts.emplace_back(ratio);
  }
  std::string label;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!label.empty()) label += ", ";
    label += part;
  }
  return label;
}

std::string fullScreenToolbarSessionTitle(const std::optional<std::string>& deviceName,
                                          const std::optional<std::string>& sessionDeviceId,
                                          const std::optional<std::pair<std::int64_t, std::int64_t>>& displaySize) {
  std::string title = deviceName ? *deviceName : sessionDeviceId ? *sessionDeviceId : std::string("Remote Mac");
  if (displaySize) title += " \u00b7 " + sizeText(*displaySize);
  return title;
}

// ---- the screen ----

RemoteScreenFullScreen::RemoteScreenFullScreen(VantrelAppModel& model, Hooks hooks)
    : model_(model), hooks_(std::move(hooks)) {}

RemoteScreenFullScreen::~RemoteScreenFullScreen() {
  if (topHintTask_) topHintTask_->cancel();
}

void RemoteScreenFullScreen::notify() {
  if (hooks_.changed) hooks_.changed();
}

void RemoteScreenFullScreen::handleAppear() {
  // Each presentation is a new screen.
  displayMode_ = FullScreenDisplayMode::safeFit;
  keyboardEntryVisible_ = false;
  keyboardControlsHidden_ = false;
  keyboardControlsMode_ = FullScreenControlsMode::minimal;
  zoomScale_ = committedZoomScale_ = 1;
  zoomOffset_ = committedZoomOffset_ = {};
  zoomPanGestureActive_ = zoomScaleGestureActive_ = false;
  lastZoomHintPercent_ = 100;
  zoomAnimated_ = false;
  launcherSwitcherVisible_ = false;
  sessionEndRequested_ = false;
  if (hooks_.gesturesAppear) hooks_.gesturesAppear();

  controlsMode_ = FullScreenControlsMode::minimal;
  auto& defaults = model_.standardDefaults();
  (void)defaults.setString(fullScreenSettings::kControlsMode, std::string(rawValue(FullScreenControlsMode::minimal)));
  (void)defaults.setBool(fullScreenSettings::kKeyboardAutoOpenEnabled, false);
  showTopHint("Desktop control active", 1.8);
  model_.spawn(model_.refreshActiveSession());
}

void RemoteScreenFullScreen::handleScenePhaseChange(ScenePhase phase) {
  switch (phase) {
    case ScenePhase::background:
    case ScenePhase::inactive:
      model_.preview().latestScreenFrame.set(std::nullopt);
      model_.preview().latestScreenFrameData.set(std::nullopt);
      model_.preview().lastFrameReceivedAt.set(std::nullopt);
      model_.preview().lastFrameRoundTripMilliseconds.set(std::nullopt);
      break;
    case ScenePhase::active: model_.spawn(refreshThenSync(model_, alive_, this)); break;
  }
}

void RemoteScreenFullScreen::handleDisappear() {
  setSwitcherVisible(false);
  if (hooks_.switcherVisibilityChanged) hooks_.switcherVisibilityChanged(false);
  if (topHintTask_) topHintTask_->cancel();
  topHintTask_.reset();
  topHintText_.reset();
  // The host goes back to streaming the whole screen.
  model_.stream().pendingZoomViewport.set(ScreenRect::wholeScreen());
  model_.scheduleZoomViewportUpdate(false);
  // The hold timer stops and held buttons are let go before the close ends
  // the session.
  if (hooks_.gesturesDisappear) hooks_.gesturesDisappear();
  zoomScaleGestureActive_ = false;
  closeFullScreen();
  notify();
}

void RemoteScreenFullScreen::closeFullScreen() {
  if (sessionEndRequested_) return;
  sessionEndRequested_ = true;
  if (hooks_.closeToRouteList) {
    hooks_.closeToRouteList();
  } else if (hooks_.dismiss) {
    hooks_.dismiss();
  }
}

// ---- geometry ----

void RemoteScreenFullScreen::setWindowSize(double width, double height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  notify();
}

FullScreenControlsMode RemoteScreenFullScreen::effectiveControlsMode() const {
  if (keyboardEntryVisible_) return keyboardControlsMode_;
  if (keyboardControlsHidden_) return FullScreenControlsMode::minimal;
  return controlsMode_;
}

void RemoteScreenFullScreen::setKeyboardControls(bool entryVisible, bool controlsHidden, FullScreenControlsMode mode) {
  keyboardEntryVisible_ = entryVisible;
  keyboardControlsHidden_ = controlsHidden;
  keyboardControlsMode_ = mode;
  notify();
}

void RemoteScreenFullScreen::keyboardEntryOpened(bool controlsHidden, FullScreenControlsMode mode) {
  setKeyboardControls(true, controlsHidden, mode);
  if (hooks_.closeMenus) hooks_.closeMenus();
  setSwitcherVisible(false);
}

std::optional<ScreenRect> RemoteScreenFullScreen::displayRect() const {
  const auto& frame = model_.preview().latestScreenFrame.peek();
  FullScreenDisplayInput in;
  in.hasFrame = frame.has_value();
  if (frame) {
    in.frameWidth = frame->width;
    in.frameHeight = frame->height;
  }
  in.nativeVideoActive = model_.stream().macControllerNativeVideoActive.peek();
  in.displayMode = displayMode_;
  in.effectiveControlsMode = effectiveControlsMode();
  in.width = width_;
  in.height = height_;
  in.top = kPictureTop;
  return fullScreenDisplayRect(in);
}

ScreenRect RemoteScreenFullScreen::pictureArea() const {
  const double top = std::min(kPictureTop, std::max(height_, 0.0));
  return {0, top, std::max(width_, 0.0), std::max(height_ - top, 0.0)};
}

std::optional<ScreenRect> RemoteScreenFullScreen::videoRect() const {
  const auto display = displayRect();
  if (!display) return std::nullopt;
  return zoomedDisplayRect(*display, zoomScale_, zoomOffset_);
}

ScreenOffset RemoteScreenFullScreen::clampedZoomOffset(ScreenOffset proposed, double scale) const {
  const auto display = displayRect();
  if (!(scale > kUnzoomedLimit) || !display) return {};
  const double limitX = std::max(0.0, display->width * (scale - 1) * 0.5);
  const double limitY = std::max(0.0, display->height * (scale - 1) * 0.5);
  return {std::clamp(proposed.width, -limitX, limitX), std::clamp(proposed.height, -limitY, limitY)};
}

std::optional<ScreenPoint> RemoteScreenFullScreen::normalizedRemotePoint(ScreenPoint location) const {
  const auto zoomed = videoRect();
  // What zoom pushed up under the toolbar is out of sight, and out of reach.
  if (!zoomed || !pictureArea().contains(location)) return std::nullopt;
  return normalizedPointInPicture(*zoomed, location);
}

// ---- zoom and pan ----

double RemoteScreenFullScreen::maximumZoom() const {
  return model_.standardDefaults().getBool(fullScreenSettings::kExtremeZoomEnabled).value_or(false) ? 20.0 : 7.0;
}

void RemoteScreenFullScreen::setZoom(double scale, ScreenOffset offset, bool animated) {
  if (scale == zoomScale_ && offset == zoomOffset_) return;
  if (animated != zoomAnimated_) {
    zoomAnimated_ = animated;
    if (hooks_.zoomAnimatedChanged) hooks_.zoomAnimatedChanged();
  }
  zoomScale_ = scale;
  zoomOffset_ = offset;
  // Every change of the picture's place tells the host what is visible.
  syncZoomViewport(false);
  notify();
}

void RemoteScreenFullScreen::updateZoomPan(ScreenOffset translation) {
  if (zoomScale_ <= kUnzoomedLimit || std::hypot(translation.width, translation.height) < kPanThreshold) return;
  zoomPanGestureActive_ = true;
  setZoom(zoomScale_, clampedZoomOffset({committedZoomOffset_.width + translation.width,
                                         committedZoomOffset_.height + translation.height},
                                        zoomScale_));
}

void RemoteScreenFullScreen::finishZoomPan(ScreenOffset translation) {
  if (zoomScale_ <= kUnzoomedLimit || std::hypot(translation.width, translation.height) < kPanThreshold) {
    zoomPanGestureActive_ = false;
    return;
  }
  committedZoomOffset_ = clampedZoomOffset(zoomOffset_, zoomScale_);
  zoomPanGestureActive_ = false;
  setZoom(zoomScale_, committedZoomOffset_);
  syncZoomViewport(true);
}

void RemoteScreenFullScreen::endZoomPan() {
  if (!zoomPanGestureActive_) return;
  zoomPanGestureActive_ = false;
  setZoom(zoomScale_, committedZoomOffset_);
}

void RemoteScreenFullScreen::handleMagnificationChanged(double magnification) {
  zoomScaleGestureActive_ = true;
  const double s = std::clamp(magnification * committedZoomScale_, 1.0, maximumZoom());
  setZoom(s, clampedZoomOffset(committedZoomOffset_, s));
  showZoomHint(false, s, 0.7);
}

void RemoteScreenFullScreen::handleMagnificationEnded(double magnification) {
  const double s = std::clamp(magnification * committedZoomScale_, 1.0, maximumZoom());
  zoomScaleGestureActive_ = false;
  const bool reset = s <= kUnzoomedLimit;
  if (reset) {
    resetZoom();
  } else {
    committedZoomScale_ = s;
    committedZoomOffset_ = clampedZoomOffset(zoomOffset_, s);
    setZoom(s, committedZoomOffset_);
  }
  showZoomHint(true, reset ? 1.0 : s, reset ? 1.0 : 1.2);
  syncZoomViewport(true);
}

void RemoteScreenFullScreen::zoomIn() { setZoomScaleAnimated(std::clamp(zoomScale_ * kZoomStep, 1.0, maximumZoom())); }

void RemoteScreenFullScreen::zoomOut() {
  const double target = std::clamp(zoomScale_ / kZoomStep, 1.0, maximumZoom());
  if (target <= kZoomOutSnap) {
    resetZoom(true);
    showZoomHint(true, 1.0, 1.2);
    return;
  }
  setZoomScaleAnimated(target);
}

void RemoteScreenFullScreen::setZoomScaleAnimated(double target) {
  ScreenOffset offset = zoomOffset_;
  // The host point at the picture's centre stays there.
  if (std::isfinite(zoomScale_) && std::isfinite(target) && zoomScale_ > 0.01) {
    offset.width *= target / zoomScale_;
    offset.height *= target / zoomScale_;
  }
  committedZoomScale_ = target;
  const ScreenOffset clamped = clampedZoomOffset(offset, target);
  committedZoomOffset_ = clamped;
  setZoom(target, clamped, true);
  showZoomHint(true, target, 1.2);
}

void RemoteScreenFullScreen::resetZoom(bool animated) {
  committedZoomScale_ = 1;
  committedZoomOffset_ = {};
  zoomPanGestureActive_ = false;
  zoomScaleGestureActive_ = false;
  lastZoomHintPercent_ = 100;
  setZoom(1, {}, animated);
  notify();
}

void RemoteScreenFullScreen::showZoomHint(bool force, double scale, double seconds) {
  const int percent = static_cast<int>(std::lround(scale * 100));
  if (!force && percent == lastZoomHintPercent_) return;
  lastZoomHintPercent_ = percent;
  showTopHint("Zoom " + std::to_string(percent) + "%", seconds);
}

void RemoteScreenFullScreen::syncZoomViewport(bool immediate) {
  const auto display = displayRect();
  if (zoomScale_ > kUnzoomedLimit && display) {
    if (zoomPanGestureActive_ || zoomScaleGestureActive_) {
      // While the user pinches or pans the host sends the whole screen.
      model_.stream().pendingZoomViewport.set(ScreenRect::wholeScreen());
      model_.scheduleZoomViewportUpdate(true);
      return;
    }
    if (auto viewport = visibleZoomViewport(zoomedDisplayRect(*display, zoomScale_, zoomOffset_), pictureArea())) {
      model_.updateZoomViewport(*viewport, immediate);
      return;
    }
  }
  model_.stream().pendingZoomViewport.set(ScreenRect::wholeScreen());
  model_.scheduleZoomViewportUpdate(immediate);
}

// ---- hint banner ----

void RemoteScreenFullScreen::showTopHint(std::string text, double seconds) {
  if (topHintTask_) topHintTask_->cancel();
  topHintText_ = std::move(text);
  const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(0.0, seconds) * 1e9));
  VantrelAppModel& model = model_;
  std::weak_ptr<bool> alive = alive_;
  auto clear = [alive, this] {
    if (!alive.lock()) return;
    topHintText_.reset();
    notify();
  };
  topHintTask_ = model_.startScreenTask(
      [&model, clear, delay](std::shared_ptr<ModelTask> task) { return clearHintLater(model, clear, delay, task); });
  notify();
}

void RemoteScreenFullScreen::showActionHint(std::string text) {
  auto& defaults = model_.standardDefaults();
  const std::int64_t count = defaults.getInt64(fullScreenSettings::kActionHintCount).value_or(0);
  (void)defaults.setInt64(fullScreenSettings::kActionHintCount, count + 1);
  showTopHint(std::move(text), kActionHintSeconds);
}

// ---- toolbar ----

std::string RemoteScreenFullScreen::toolbarSessionTitle() const {
  std::optional<std::string> name;
  if (const auto& device = model_.selectedDevice.peek()) name = device->name;
  std::optional<std::string> sessionDevice;
  if (const auto& session = model_.sessions().activeSession.peek()) sessionDevice = session->deviceId;
  return fullScreenToolbarSessionTitle(name, sessionDevice, displaySizeOf(model_.preview().latestScreenFrame.peek()));
}

std::string RemoteScreenFullScreen::surfaceLabel(std::optional<double> darkRatio) const {
  SurfaceLabelInput in;
  in.nativeVideoActive = model_.stream().macControllerNativeVideoActive.peek();
  in.displaySize = displaySizeOf(model_.preview().latestScreenFrame.peek());
  in.hasFrameData = model_.preview().latestScreenFrameData.peek().has_value();
  in.darkRatio = darkRatio;
  in.zoomScale = zoomScale_;
  return fullScreenSurfaceLabel(in);
}

MacControllerToolbarState RemoteScreenFullScreen::toolbarState() const {
  MacControllerToolbarState s;
  s.sessionTitle = toolbarSessionTitle();
  s.nativeVideoActive = model_.stream().macControllerNativeVideoActive.peek();
  const bool fill = displayMode_ == FullScreenDisplayMode::immersiveFill;
  s.displayModeSystemImage = fill ? "rectangle.inset.filled" : "arrow.up.left.and.arrow.down.right";
  s.displayModeLabel = fill ? "Fill" : "Fit";
  const bool trackpad = model_.pointerMode.peek() == PointerMode::trackpad;
  s.pointerModeSystemImage = trackpad ? "rectangle.and.hand.point.up.left" : "hand.point.up.left";
  s.pointerModeLabel = trackpad ? "Trackpad" : "Direct Touch";
  const bool twice = model_.clickMode.peek() == ClickMode::doubleClick;
  s.clickModeSystemImage = twice ? "cursorarrow.click.2" : "cursorarrow.click";
  s.clickModeLabel = twice ? "Double-click" : "Click";
  s.controllerClipboardLabel = std::string(kControllerClipboardLabel);
  const VideoQuality quality = model_.stream().videoQuality.peek();
  s.qualityLabel = "Quality: " + std::string(title(quality));
  for (VideoQuality q : kAllVideoQualities) {
    s.qualityChoices.push_back(
        {std::string(rawValue(q)), std::string(title(q)) + "  " + std::string(detailText(q)), "circle", q == quality});
  }
  const VantrelVideoTransportMode transport = model_.stream().videoTransportMode.peek();
  s.transportLabel = "Video Transport: " + std::string(controllerTitle(transport)) + ". Applies to the next session.";
  for (VantrelVideoTransportMode mode : VantrelAppModel::selectableVideoTransportModes()) {
    s.transportChoices.push_back({std::string(mode.rawValue()),
                                  std::string(controllerTitle(mode)) + "  " + std::string(controllerDetail(mode)),
                                  std::string(systemImage(mode)), mode == transport});
  }
  return s;
}

void RemoteScreenFullScreen::setSwitcherVisible(bool visible) {
  if (visible == launcherSwitcherVisible_) return;
  launcherSwitcherVisible_ = visible;
  // The window's own keys and pointer pause while the panel is open.
  if (hooks_.switcherVisibilityChanged) hooks_.switcherVisibilityChanged(visible);
  notify();
}

void RemoteScreenFullScreen::toggleSwitcher() {
  setSwitcherVisible(!launcherSwitcherVisible_);
  showActionHint(launcherSwitcherVisible_ ? "Window switcher" : "Switcher closed");
}

void RemoteScreenFullScreen::copySelection() {
  showActionHint("Copying Mac selection");
  model_.spawn(thenTellOutcome(model_, model_.copyMacSelection(), alive_, this));
}

void RemoteScreenFullScreen::pasteClipboard() {
  showActionHint("Pasting " + std::string(kControllerClipboardLabel));
  model_.spawn(thenTellOutcome(model_, model_.pasteControllerClipboardIntoTarget(), alive_, this));
}

void RemoteScreenFullScreen::toggleDisplayMode() {
  displayMode_ = displayMode_ == FullScreenDisplayMode::safeFit ? FullScreenDisplayMode::immersiveFill
                                                                : FullScreenDisplayMode::safeFit;
  resetZoom();
  showActionHint(displayMode_ == FullScreenDisplayMode::immersiveFill ? "Fill" : "Fit");
}

void RemoteScreenFullScreen::togglePointerMode() {
  if (model_.pointerMode.peek() == PointerMode::trackpad) {
    model_.pointerMode.set(PointerMode::screen);
    showActionHint("Direct touch");
  } else {
    model_.pointerMode.set(PointerMode::trackpad);
    showActionHint("Trackpad");
  }
}

void RemoteScreenFullScreen::toggleClickMode() {
  resetTransientClickMode(model_);
  if (model_.clickMode.peek() == ClickMode::doubleClick) {
    model_.clickMode.set(ClickMode::click);
    showActionHint("Click mode");
  } else {
    model_.clickMode.set(ClickMode::doubleClick);
    showActionHint("Double-click mode");
  }
}

void RemoteScreenFullScreen::scrollNudge(std::string_view text, std::int64_t deltaY) {
  showActionHint(std::string(text));
  model_.spawn(model_.sendScroll(0, deltaY));
}

void RemoteScreenFullScreen::selectQuality(std::string_view id) {
  const auto quality = videoQualityFromRawValue(id);
  if (!quality) return;
  showActionHint("Quality " + std::string(title(*quality)));
  model_.spawn(applyQuality(model_, *quality));
}

void RemoteScreenFullScreen::selectTransport(std::string_view id) {
  // "webrtc" is accepted though the menu does not offer it.
  const auto mode = VantrelVideoTransportMode::fromRawValue(id);
  if (!mode) return;
  showActionHint("Transport " + std::string(controllerTitle(*mode)) + " on next session");
  model_.spawn(model_.selectVideoTransportMode(*mode));
}

}  // namespace vantrel
