#pragma once
// Zoom-aware capture: when the controller looks at part of the screen (its
// viewport, in normalised display units) under the "native" preset, the
// capture narrows to a region around it at full resolution. The planner picks
// the region (margin, a ladder of sizes, hysteresis at the edges, pan lead,
// full frame while panning fast); the crop state tells the capture which
// geometry a buffer has.

#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

#include "agent/native/NativeTransportConfiguration.h"
#include "agent/native/NativeVideoTypes.h"

namespace vantrel {

class NativeCaptureCropState {
 public:
  struct Cropped {
    NativeRect crop;
  };
  struct FullFrame {};
  struct Unknown {};
  using Geometry = std::variant<Cropped, FullFrame, Unknown>;

  Geometry frameGeometry(std::int64_t width, std::int64_t height) const;

  std::optional<NativeRect> activeCropPixels() const;
  void setActiveCropPixels(std::optional<NativeRect> crop);
  NativeSize fullPixelSize() const;
  void setFullPixelSize(NativeSize size);

 private:
  mutable std::mutex lock_;
  std::optional<NativeRect> activeCropPixels_;
  NativeSize fullPixelSize_;
};

struct NativeVector {
  double dx = 0;
  double dy = 0;
};

class ZoomCropPlanner {
 public:
  ZoomCropPlanner(NativeSize screenPixelSize, const NativeTransportSettings& settings);

  // True exactly when the planned crop changed.
  bool plan(std::optional<NativeRect> viewport, std::uint64_t nowNs);

  const NativeSize& screenPixelSize() const { return screenPixelSize_; }
  const std::optional<NativeRect>& cropRectPixels() const { return cropRectPixels_; }
  const NativeVector& smoothedVelocity() const { return smoothedVelocity_; }
  std::uint64_t fallbackUntilUptimeNs() const { return fallbackUntilUptimeNs_; }

 private:
  bool fullFrame();
  void updateVelocity(const NativeRect& viewport, std::uint64_t nowNs);

  NativeSize screenPixelSize_;
  double marginFactor_;
  double maxPanVelocityPerSecond_;
  std::uint64_t fallbackHoldNanoseconds_;
  double edgeComfortFraction_ = 0.1;
  double panLeadSeconds_ = 0.25;
  std::optional<NativeRect> cropRectPixels_;
  std::optional<NativeRect> lastViewport_;
  std::optional<std::uint64_t> lastViewportUptimeNs_;
  NativeVector smoothedVelocity_;
  std::uint64_t fallbackUntilUptimeNs_ = 0;
};

// The forced centred viewport of VANTREL_ZOOM_CROP_FORCE_VIEWPORT, if any.
std::optional<NativeRect> forcedZoomViewport(const NativeTransportSettings& settings);

// A viewport from a "quality" signal: all four numbers finite, positive size.
std::optional<NativeRect> validViewport(double x, double y, double width, double height);

}  // namespace vantrel
