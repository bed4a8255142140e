#include "agent/native/NativeVideoTypes.h"

#include <algorithm>

namespace vantrel {

NativeRect NativeRect::intersection(const NativeRect& other) const {
  const double x0 = std::max(x, other.x);
  const double y0 = std::max(y, other.y);
  const double x1 = std::min(maxX(), other.maxX());
  const double y1 = std::min(maxY(), other.maxY());
  if (!(x1 > x0) || !(y1 > y0)) return NativeRect{x0, y0, 0, 0};
  return NativeRect{x0, y0, x1 - x0, y1 - y0};
}

bool NativeRect::contains(const NativeRect& inner) const {
  return inner.x >= x && inner.y >= y && inner.maxX() <= maxX() && inner.maxY() <= maxY();
}

std::string NativeVideoToolboxPublisherError::description() const {
  switch (kind_) {
    case Kind::encoderUnavailable:
      return "VideoToolbox could not create a native hardware video encoder (" + std::to_string(status_) + ").";
    case Kind::peerConnectionUnavailable: return "Native VideoToolbox could not create a secure peer connection.";
    case Kind::displayUnavailable: return "ScreenCaptureKit did not expose an active display for native streaming.";
    case Kind::remoteDescriptionUnavailable: return "Native VideoToolbox did not commit the iPhone answer.";
  }
  return {};
}

}  // namespace vantrel
