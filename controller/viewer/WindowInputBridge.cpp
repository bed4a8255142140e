#include "controller/viewer/WindowInputBridge.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

std::optional<MacNativeSurfaceRect> aspectFitRect(double sw, double sh, double vw, double vh) {
  for (double v : {sw, sh, vw, vh}) {
    if (!std::isfinite(v) || v <= 0) return std::nullopt;
  }
  const double aspect = vw / vh;
  if (sw / sh < aspect) return MacNativeSurfaceRect{0, (sh - sw / aspect) * 0.5, sw, sw / aspect};
  return MacNativeSurfaceRect{(sw - aspect * sh) * 0.5, 0, aspect * sh, sh};
}

// ---- dispatcher ----

std::shared_ptr<MacNativeControllerFallbackCommandDispatcher> MacNativeControllerFallbackCommandDispatcher::create(
    MainExecutor& main, Sender sender) {
  return std::shared_ptr<MacNativeControllerFallbackCommandDispatcher>(
      new MacNativeControllerFallbackCommandDispatcher(main, std::move(sender)));
}

std::vector<MacNativeControllerFallbackCommandDispatcher::PendingCommand>
MacNativeControllerFallbackCommandDispatcher::unsentCommands() const {
  return {pending_.begin() + static_cast<std::ptrdiff_t>(nextCommandIndex_), pending_.end()};
}

namespace {

double clampDelta(double v) {
  return std::clamp(v, -MacNativeControllerFallbackCommandDispatcher::kMaxAccumulatedMotionDelta,
                    MacNativeControllerFallbackCommandDispatcher::kMaxAccumulatedMotionDelta);
}

std::optional<CommandCoordinates> summed(const std::optional<CommandCoordinates>& older,
                                         const std::optional<CommandCoordinates>& newer) {
  if (!older || !newer) return std::nullopt;
  return CommandCoordinates{clampDelta(older->x + newer->x), clampDelta(older->y + newer->y)};
}

bool isButtonRelease(const HostCommand& command) {
  const auto* button = std::get_if<PointerButtonCommand>(&command);
  return button && !button->pressed;
}

}  // namespace

std::optional<HostCommand> MacNativeControllerFallbackCommandDispatcher::merged(const HostCommand& older,
                                                                                const HostCommand& newer) const {
  if (const auto* n = std::get_if<PointerDragMoveCommand>(&newer)) {
    const auto* o = std::get_if<PointerDragMoveCommand>(&older);
    if (!o) return std::nullopt;
    if (n->at.normalized) return newer;
    auto delta = summed(o->delta, n->delta);
    if (!delta) return std::nullopt;
    PointerDragMoveCommand out = *n;
    out.delta = delta;
    return out;
  }
  if (const auto* n = std::get_if<PointerMoveCommand>(&newer)) {
    const auto* o = std::get_if<PointerMoveCommand>(&older);
    auto delta = o ? summed(o->delta, n->delta) : std::nullopt;
    if (!delta) return std::nullopt;
    return PointerMoveCommand{delta};
  }
  if (const auto* n = std::get_if<ScrollCommand>(&newer)) {
    const auto* o = std::get_if<ScrollCommand>(&older);
    if (!o || !o->deltaX || !o->deltaY || !n->deltaX || !n->deltaY) return std::nullopt;
    // The newer point stays: the wheel goes where the pointer is now.
    ScrollCommand out = *n;
    out.deltaX = static_cast<std::int32_t>(clampDelta(static_cast<double>(*o->deltaX) + *n->deltaX));
    out.deltaY = static_cast<std::int32_t>(clampDelta(static_cast<double>(*o->deltaY) + *n->deltaY));
    return out;
  }
  if (const auto* n = std::get_if<KeyboardTextCommand>(&newer)) {
    const auto* o = std::get_if<KeyboardTextCommand>(&older);
    if (!o || !o->text || !n->text || o->text->size() + n->text->size() > kMaxKeyboardTextBytes) return std::nullopt;
    return KeyboardTextCommand{*o->text + *n->text, {}};
  }
  return std::nullopt;
}

bool MacNativeControllerFallbackCommandDispatcher::makeRoom(bool isRelease) {
  if (pending_.size() - nextCommandIndex_ < kMaxPendingCommandCount) return true;
  const auto unsent = pending_.begin() + static_cast<std::ptrdiff_t>(nextCommandIndex_);
  auto victim =
      std::find_if(unsent, pending_.end(), [](const PendingCommand& p) { return !isButtonRelease(p.command); });
  if (victim != pending_.end()) {
    pending_.erase(victim);
    return true;
  }
  if (!isRelease) return false;
  pending_.erase(unsent);
  return true;
}

void MacNativeControllerFallbackCommandDispatcher::enqueue(HostCommand command, const std::string& sessionId) {
  const bool hasUnsent = nextCommandIndex_ < pending_.size();
  if (hasUnsent && pending_[nextCommandIndex_].sessionId != sessionId) {
    pending_.clear();
    nextCommandIndex_ = 0;
  }
  bool done = false;
  if (nextCommandIndex_ < pending_.size()) {
    if (auto m = merged(pending_.back().command, command)) {
      pending_.back() = {sessionId, std::move(*m)};
      done = true;
    }
  }
  if (!done) {
    if (!makeRoom(isButtonRelease(command))) return;
    pending_.push_back({sessionId, std::move(command)});
  }
  if (!draining_) {
    draining_ = true;
    main_.post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->drain();
    });
  }
}

void MacNativeControllerFallbackCommandDispatcher::drain() {
  if (nextCommandIndex_ >= pending_.size()) {
    draining_ = false;
    return;
  }
  const std::size_t i = nextCommandIndex_++;
  PendingCommand entry = pending_[i];
  if (i > 30 && pending_.size() <= 2 * (i + 1)) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    nextCommandIndex_ = 0;
  }
  sender_(entry, [weak = weak_from_this(), &main = main_] {
    main.post([weak] {
      if (auto self = weak.lock()) self->drain();
    });
  });
}

void MacNativeControllerFallbackCommandDispatcher::filterPendingInput() {
  std::vector<PendingCommand> kept;
  for (std::size_t i = nextCommandIndex_; i < pending_.size(); ++i) {
    if (isButtonRelease(pending_[i].command)) kept.push_back(pending_[i]);
  }
  pending_ = std::move(kept);
  nextCommandIndex_ = 0;
}

// ---- surface pointer ----

std::optional<MacNativeSurfacePointerTracker::Gesture> MacNativeSurfacePointerTracker::handle(
    Phase phase, double x, double y, const std::string& button, const std::optional<MacNativeSurfaceRect>& video) {
  using K = VantrelInputCommandKind;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const auto normalized = [&](bool clamp) -> std::optional<std::pair<double, double>> {
    if (!video || video->width <= 0 || video->height <= 0) return std::nullopt;
    double nx = (x - video->x) / video->width;
    double ny = (y - video->y) / video->height;
    if (clamp) {
      nx = std::clamp(nx, 0.0, 1.0);
      ny = std::clamp(ny, 0.0, 1.0);
    } else if (nx < 0 || nx > 1 || ny < 0 || ny > 1) {
      return std::nullopt;
    }
    return std::make_pair(nx, ny);
  };
  const auto gesture = [&](K kind, const std::optional<std::pair<double, double>>& point, std::string name) {
    lastPoint_ = point;
    Gesture g{kind, std::nullopt, std::nullopt, std::move(name)};
    if (point) {
      g.normalizedX = point->first;
      g.normalizedY = point->second;
    }
    return g;
  };
  switch (phase) {
    case Phase::press: {
      if (heldButton_) return std::nullopt;
      auto point = normalized(false);
      if (!point) return std::nullopt;
      heldButton_ = button;
      return gesture(K::pointerButtonDown, point, button);
    }
    case Phase::move: {
      if (!heldButton_) return std::nullopt;
      auto point = normalized(true);
      // Without a picture, or on the same host point, there is nothing to drag.
      if (!point || point == lastPoint_) return std::nullopt;
      return gesture(K::pointerDragMove, point, *heldButton_);
    }
    case Phase::release: {
      if (!heldButton_ || *heldButton_ != button) return std::nullopt;
      heldButton_.reset();
      return gesture(K::pointerButtonUp, normalized(true), button);
    }
  }
  return std::nullopt;
}

// ---- bridge ----

void MacNativeControllerWindowInputBridge::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled && options_.dispatcher) options_.dispatcher->filterPendingInput();
}

std::optional<MacNativeBridgeSession> MacNativeControllerWindowInputBridge::liveSession() const {
  auto session = options_.activeSession ? options_.activeSession() : std::nullopt;
  if (!session || session->status != "active") return std::nullopt;
  return session;
}

void MacNativeControllerWindowInputBridge::send(const std::string& sessionId, const HostCommand& command) {
  if (options_.directCommandSender && options_.directCommandSender(sessionId, command)) return;
  if (options_.dispatcher) options_.dispatcher->enqueue(command, sessionId);
}

std::optional<MacNativeSurfaceRect> MacNativeControllerWindowInputBridge::videoRect() const {
  auto surface = options_.surfaceSize ? options_.surfaceSize() : std::nullopt;
  if (!surface) return std::nullopt;
  std::optional<PixelSize> video;
  if (auto geometry = options_.captureGeometryProvider ? options_.captureGeometryProvider() : std::nullopt) {
    video = PixelSize{geometry->cropRectPixels.width, geometry->cropRectPixels.height};
  }
  if (!video && options_.surfacePixelSizeProvider) video = options_.surfacePixelSizeProvider();
  if (!video && options_.latestScreenFrameSize) video = options_.latestScreenFrameSize();
  if (!video || video->width <= 0 || video->height <= 0) return std::nullopt;
  return aspectFitRect(surface->first, surface->second, static_cast<double>(video->width),
                       static_cast<double>(video->height));
}

bool MacNativeControllerWindowInputBridge::handleKeyDown(const MacNativeControllerInputMapper::LocalKeyPress& press) {
  if (!enabled_) return false;
  auto session = liveSession();
  if (!session) return false;
  auto command = MacNativeControllerInputMapper::keyCommand(press);
  if (!command) return false;
  send(session->id, *command);
  return true;
}

bool MacNativeControllerWindowInputBridge::handleScroll(const MacNativeControllerInputMapper::LocalWheelTurn& turn,
                                                        double x, double y) {
  if (!enabled_) return false;
  auto session = liveSession();
  if (!session) return false;
  auto rect = videoRect();
  // Over the letterbox bars the event stays the window's.
  if (!rect || x < rect->x || y < rect->y || x > rect->x + rect->width || y > rect->y + rect->height) return false;
  auto command = MacNativeControllerInputMapper::scrollCommand(turn);
  if (!command) return false;
  // The wheel scrolls what is under the person's pointer: the host warps its
  // pointer to the point the scroll carries, not wherever it last clicked.
  auto geometry = options_.captureGeometryProvider ? options_.captureGeometryProvider() : std::nullopt;
  command->at.normalized = CommandCoordinates{rect->width > 0 ? (x - rect->x) / rect->width : 0.5,
                                              rect->height > 0 ? (y - rect->y) / rect->height : 0.5};
  send(session->id, MacNativeControllerInputMapper::mapCommandThroughCaptureGeometry(*command, geometry));
  return true;
}

bool MacNativeControllerWindowInputBridge::handleModelCommand(const HostCommand& command) {
  auto session = liveSession();
  if (!session) return false;
  if (!enabled_ && !isButtonRelease(command)) return true;
  auto geometry = options_.captureGeometryProvider ? options_.captureGeometryProvider() : std::nullopt;
  send(session->id, MacNativeControllerInputMapper::mapCommandThroughCaptureGeometry(command, geometry));
  return true;
}

}  // namespace vantrel
