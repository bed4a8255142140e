#include "controller/viewer/ControllerWindowLayout.h"

#include <algorithm>
#include <cmath>

namespace vantrel {
namespace ControllerWindowLayout {
namespace {

double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

}  // namespace

ControllerWindowSize compactSize(const ControllerWindowRect& visible) {
  return {clamp(visible.width - 32, 390, 460), clamp(visible.height - 32, 620, 820)};
}

ControllerWindowSize liveControlMinimum(const ControllerWindowRect& visible) {
  return {clamp(visible.width * 0.58, 640, 820), clamp(visible.height * 0.62, 480, 600)};
}

ControllerWindowSize liveControlSize(const ControllerWindowRect& visible) {
  const ControllerWindowSize minimum = liveControlMinimum(visible);
  // May end smaller than the minimum on a tiny screen: the screen wins.
  return {std::min(std::max(minimum.width, visible.width - 16), visible.width),
          std::min(std::max(minimum.height, visible.height - 16), visible.height)};
}

ControllerWindowRect centred(const ControllerWindowRect& visible, const ControllerWindowSize& size) {
  const double x = visible.x + (visible.width - size.width) / 2;
  const double y = visible.y + (visible.height - size.height) / 2;
  const double left = std::floor(x), top = std::floor(y);
  return {left, top, std::ceil(x + size.width) - left, std::ceil(y + size.height) - top};
}

}  // namespace ControllerWindowLayout

void ControllerWindowPresenter::applyWindowFrame(bool liveControl, bool animated) {
  const ControllerWindowFacts facts = hooks_.facts();
  isPendingAfterFullScreenExit_ = facts.isFullScreen;
  if (facts.isFullScreen) return;
  const ControllerWindowRect visible = facts.visibleFrame.value_or(ControllerWindowLayout::kFallbackVisibleFrame);
  ControllerWindowFramePlan plan;
  plan.animated = animated;
  bool apply = !facts.isVisible;
  if (liveControl) {
    plan.minimumSize = ControllerWindowLayout::liveControlMinimum(visible);
    apply = apply || facts.frame.width < plan.minimumSize.width || facts.frame.height < plan.minimumSize.height ||
            facts.frame.width < 0.96 * visible.width || facts.frame.height < 0.96 * visible.height;
    if (apply) plan.frame = ControllerWindowLayout::centred(visible, ControllerWindowLayout::liveControlSize(visible));
  } else {
    plan.minimumSize = ControllerWindowLayout::kCompactMinimum;
    apply = apply || facts.frame.width > ControllerWindowLayout::kCompactKeptMaxWidth ||
            facts.frame.height > ControllerWindowLayout::kCompactKeptMaxHeight;
    if (apply) plan.frame = ControllerWindowLayout::centred(visible, ControllerWindowLayout::compactSize(visible));
  }
  hooks_.applyFrame(plan);
}

void ControllerWindowPresenter::setLiveControlPresented(bool active) {
  if (isLiveControlPresented_ == active) return;
  isLiveControlPresented_ = active;
  if (!active) isLocalInputCaptureSuspended_ = false;
  updateInputBridgeCapture();
  applyWindowFrame(active, hooks_.facts().isVisible);
}

void ControllerWindowPresenter::setLocalInputCaptureSuspended(bool suspended) {
  if (isLocalInputCaptureSuspended_ == suspended) return;
  isLocalInputCaptureSuspended_ = suspended;
  updateInputBridgeCapture();
}

void ControllerWindowPresenter::updateInputBridgeCapture() {
  hooks_.setCapturing(isLiveControlPresented_ && !isLocalInputCaptureSuspended_);
}

void ControllerWindowPresenter::handleWindowDidExitFullScreen() {
  const bool pending = isPendingAfterFullScreenExit_;
  isPendingAfterFullScreenExit_ = false;
  if (pending) applyWindowFrame(isLiveControlPresented_, false);
}

}  // namespace vantrel
