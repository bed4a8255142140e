#include "agent/native/NativeVideoTypes.h"

#include <algorithm>

namespace vantrel {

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
