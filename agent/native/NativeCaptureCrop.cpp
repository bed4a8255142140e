#include "agent/native/NativeCaptureCrop.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

// ---- crop state ----

NativeCaptureCropState::Geometry NativeCaptureCropState::frameGeometry(std::int64_t width, std::int64_t height) const {
  std::lock_guard lock(lock_);
  if (activeCropPixels_ && static_cast<std::int64_t>(activeCropPixels_->width) == width &&
      static_cast<std::int64_t>(activeCropPixels_->height) == height) {
    return Cropped{*activeCropPixels_};
  }
  if (!activeCropPixels_ && fullPixelSize_.width == 0 && fullPixelSize_.height == 0) return FullFrame{};
  if (static_cast<std::int64_t>(fullPixelSize_.width) == width &&
      static_cast<std::int64_t>(fullPixelSize_.height) == height) {
    return FullFrame{};
  }
  return Unknown{};
}

std::optional<NativeRect> NativeCaptureCropState::activeCropPixels() const {
  std::lock_guard lock(lock_);
  return activeCropPixels_;
}

void NativeCaptureCropState::setActiveCropPixels(std::optional<NativeRect> crop) {
  std::lock_guard lock(lock_);
  activeCropPixels_ = crop;
}

NativeSize NativeCaptureCropState::fullPixelSize() const {
  std::lock_guard lock(lock_);
  return fullPixelSize_;
}

void NativeCaptureCropState::setFullPixelSize(NativeSize size) {
  std::lock_guard lock(lock_);
  fullPixelSize_ = size;
}

// ---- planner ----

namespace {

constexpr double kLadder[] = {0.25, 0.5, 1.0};

double snapped(double fraction) {
  for (double step : kLadder) {
    if (fraction <= step) return step;
  }
  return 1.0;
}

std::int64_t evenFloor(double value) {
  const auto whole = static_cast<std::int64_t>(std::floor(value));
  return whole & ~std::int64_t{1};
}

}  // namespace

ZoomCropPlanner::ZoomCropPlanner(NativeSize screenPixelSize, const NativeTransportSettings& settings)
    : screenPixelSize_(screenPixelSize),
      marginFactor_(static_cast<double>(settings.zoomCropMarginPercent) / 100.0),
      maxPanVelocityPerSecond_(static_cast<double>(settings.zoomCropMaxPanVelocityPermille) / 1000.0),
      fallbackHoldNanoseconds_(static_cast<std::uint64_t>(settings.zoomCropFallbackHoldMilliseconds) * 1'000'000) {}

bool ZoomCropPlanner::fullFrame() {
  if (!cropRectPixels_) return false;
  cropRectPixels_.reset();
  return true;
}

bool ZoomCropPlanner::plan(std::optional<NativeRect> viewport, std::uint64_t nowNs) {
  if (!viewport || !std::isfinite(viewport->x) || !std::isfinite(viewport->y) || !std::isfinite(viewport->width) ||
      !std::isfinite(viewport->height)) {
    return fullFrame();
  }
  if (viewport->width >= 0.999 && viewport->height >= 0.999) return fullFrame();
  const NativeRect v = viewport->intersection(NativeRect{0, 0, 1, 1});
  if (!(v.width > 0) || !(v.height > 0)) return fullFrame();

  updateVelocity(v, nowNs);
  if (std::hypot(smoothedVelocity_.dx, smoothedVelocity_.dy) > maxPanVelocityPerSecond_) {
    fallbackUntilUptimeNs_ = nowNs + fallbackHoldNanoseconds_;
  }
  if (fallbackUntilUptimeNs_ > nowNs) return fullFrame();

  const double fw = snapped(v.width * marginFactor_);
  const double fh = snapped(v.height * marginFactor_);
  if (fw >= 1.0 && fh >= 1.0) return fullFrame();

  const double W = screenPixelSize_.width;
  const double H = screenPixelSize_.height;
  const std::int64_t cw = evenFloor(fw * W);
  const std::int64_t ch = evenFloor(fh * H);
  if (cw < 2 || ch < 2) return fullFrame();

  const NativeRect vp{W * v.x, H * v.y, W * v.width, H * v.height};
  if (cropRectPixels_ && static_cast<std::int64_t>(cropRectPixels_->width) == cw &&
      static_cast<std::int64_t>(cropRectPixels_->height) == ch) {
    const double e = edgeComfortFraction_;
    const NativeRect& c = *cropRectPixels_;
    const NativeRect comfort{c.x + c.width * e, c.y + c.height * e, (1 - 2 * e) * c.width, (1 - 2 * e) * c.height};
    if (comfort.contains(vp)) return false;
  }
  const double cx = vp.midX() + W * (smoothedVelocity_.dx * panLeadSeconds_);
  const double cy = vp.midY() + H * (smoothedVelocity_.dy * panLeadSeconds_);
  auto position = [](double centre, double extent, std::int64_t size) {
    const double placed =
        std::min(extent - static_cast<double>(size), std::max(0.0, centre - static_cast<double>(size) / 2));
    return std::max<std::int64_t>(evenFloor(placed), 0);
  };
  const NativeRect planned{static_cast<double>(position(cx, W, cw)), static_cast<double>(position(cy, H, ch)),
                           static_cast<double>(cw), static_cast<double>(ch)};
  if (cropRectPixels_ && *cropRectPixels_ == planned) return false;
  cropRectPixels_ = planned;
  return true;
}

void ZoomCropPlanner::updateVelocity(const NativeRect& v, std::uint64_t nowNs) {
  if (lastViewport_ && lastViewportUptimeNs_ && nowNs > *lastViewportUptimeNs_) {
    const double dt = static_cast<double>(nowNs - *lastViewportUptimeNs_) / 1e9;
    if (dt < 2.0 && std::abs(v.width - lastViewport_->width) < 0.01 &&
        std::abs(v.height - lastViewport_->height) < 0.01) {
      const NativeVector instantaneous{(v.midX() - lastViewport_->midX()) / dt,
                                       (v.midY() - lastViewport_->midY()) / dt};
      smoothedVelocity_ = NativeVector{0.6 * instantaneous.dx + 0.4 * smoothedVelocity_.dx,
                                       0.6 * instantaneous.dy + 0.4 * smoothedVelocity_.dy};
      lastViewport_ = v;
      lastViewportUptimeNs_ = nowNs;
      return;
    }
  }
  smoothedVelocity_ = NativeVector{};
  lastViewport_ = v;
  lastViewportUptimeNs_ = nowNs;
}

std::optional<NativeRect> forcedZoomViewport(const NativeTransportSettings& settings) {
  if (!settings.zoomCropForceViewport) return std::nullopt;
  const double s = *settings.zoomCropForceViewport;
  return NativeRect{(1 - s) / 2, (1 - s) / 2, s, s};
}

std::optional<NativeRect> validViewport(double x, double y, double width, double height) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  return NativeRect{x, y, width, height};
}

}  // namespace vantrel
