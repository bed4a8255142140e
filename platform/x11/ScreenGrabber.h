#pragma once
// The main display's pixels, grabbed on demand (the still-frame path; the
// video path uses ScreenCaptureDevice).

#include <memory>
#include <optional>
#include <string>

#include "platform/media/RasterImage.h"
#include "platform/x11/DisplayInfo.h"

namespace vantrel {

// Grabs the main display's pixels.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // Absent when the grab fails.
  virtual std::optional<RasterImage> grabMainDisplay() = 0;
  // In points (on X11 the same as pixels).
  virtual std::optional<DisplayBounds> mainDisplayBounds() = 0;
};

// The RandR main display of `displayName` ("" = $DISPLAY), read on each grab.
// Null when the display cannot be opened.
std::unique_ptr<ScreenGrabber> makeX11ScreenGrabber(const std::string& displayName = {});

}  // namespace vantrel
