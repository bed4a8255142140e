#pragma once
// Continuous capture of the main display's pixels for streaming: MIT-SHM
// grabs of the root window into one shared segment, with XDamage telling
// which parts changed since the last grab. The backend without damage
// tracking (plain polling) reports no changed regions.
//
// Capture and encoding are separate: the device only hands out BGRX pixels;
// scaling and conversion happen in platform/media.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/FrameScaler.h"

namespace vantrel {

enum class CaptureStatus {
  ok,
  // Nothing changed since the last grab (damage tracking only); no pixels.
  timeout,
  // The main display changed size or place: ask for its rectangle again.
  reinit,
  // The grab was refused this time (for example mid-resize); try again.
  interrupted,
  // The connection is gone.
  error,
};

// Pixels of one grab, valid until the next call on the device.
struct CapturedPixels {
  const std::uint8_t* bgrx = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  // Where they sit in the region asked for (a part of it was grabbed).
  int x = 0;
  int y = 0;
};

// The part of `region` (display pixels) that `damage` covers: their bounding
// box inside it, widened to even coordinates from the region's origin, in
// display pixels. The whole region when one of its sides is odd; absent when
// no damage falls inside it.
inline std::optional<PixelRect> damagedPartOf(const PixelRect& region, const std::vector<PixelRect>& damage) {
  std::int64_t x0 = region.width;
  std::int64_t y0 = region.height;
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;
  for (const PixelRect& d : damage) {
    const std::int64_t left = std::max<std::int64_t>(d.x - region.x, 0);
    const std::int64_t top = std::max<std::int64_t>(d.y - region.y, 0);
    const std::int64_t right = std::min(d.x + d.width - region.x, region.width);
    const std::int64_t bottom = std::min(d.y + d.height - region.y, region.height);
    if (right <= left || bottom <= top) continue;
    x0 = std::min(x0, left);
    y0 = std::min(y0, top);
    x1 = std::max(x1, right);
    y1 = std::max(y1, bottom);
  }
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  if (region.width % 2 != 0 || region.height % 2 != 0) return region;
  x0 &= ~1;
  y0 &= ~1;
  x1 = std::min((x1 + 1) & ~1, region.width);
  y1 = std::min((y1 + 1) & ~1, region.height);
  return PixelRect{region.x + x0, region.y + y0, x1 - x0, y1 - y0};
}

class ScreenCaptureDevice {
 public:
  virtual ~ScreenCaptureDevice() = default;

  // The main display's size in pixels, as of the last grab (or opening).
  virtual PixelRect mainDisplay() const = 0;
  virtual bool tracksDamage() const = 0;

  // Grabs `region` of the main display (its own pixel coordinates). With
  // `onlyIfDamaged` and damage tracking, returns timeout without a grab when
  // nothing changed. `damage` receives the changed rectangles since the
  // previous call, in main-display pixels (left empty without tracking).
  virtual CaptureStatus capture(const PixelRect& region, bool onlyIfDamaged, CapturedPixels& pixels,
                                std::vector<PixelRect>& damage) = 0;

  // A descriptor that turns readable when the display sends news, new
  // damage among it; -1 without damage tracking. `takeDamageEvents` then
  // reads what came (without blocking) and says whether damage is waiting
  // for the next capture.
  // Like `capture` with `onlyIfDamaged`, but grabs only `damagedPartOf`
  // the region (timeout when the damage misses it); `pixels.x` and
  // `pixels.y` say where that part sits. A backend without parts grabs the
  // whole region.
  virtual CaptureStatus captureDamagedPart(const PixelRect& region, CapturedPixels& pixels,
                                           std::vector<PixelRect>& damage) {
    return capture(region, true, pixels, damage);
  }

  virtual int eventDescriptor() const { return -1; }
  virtual bool takeDamageEvents() { return false; }
};

// `trackDamage` false gives the polling backend. Null when the display
// cannot be opened or lacks MIT-SHM (or XDamage when asked for).
std::unique_ptr<ScreenCaptureDevice> makeX11ScreenCaptureDevice(const std::string& displayName, bool trackDamage);

}  // namespace vantrel
