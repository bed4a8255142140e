#pragma once
// Continuous capture of the main display's pixels for streaming: MIT-SHM
// grabs of the root window into one shared segment, with XDamage telling
// which parts changed since the last grab. The backend without damage
// tracking (plain polling) reports no changed regions.
//
// Capture and encoding are separate: the device only hands out BGRX pixels;
// scaling and conversion happen in platform/media.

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
};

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
  virtual int eventDescriptor() const { return -1; }
  virtual bool takeDamageEvents() { return false; }
};

// `trackDamage` false gives the polling backend. Null when the display
// cannot be opened or lacks MIT-SHM (or XDamage when asked for).
std::unique_ptr<ScreenCaptureDevice> makeX11ScreenCaptureDevice(const std::string& displayName, bool trackDamage);

}  // namespace vantrel
