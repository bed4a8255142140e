#pragma once
// The main display: the RandR primary output (else the first active output,
// else the whole screen). Its bounds are in global display points, so its
// origin is always (0, 0); `rootOriginX/Y` say where it sits on the X root.

#include <memory>
#include <optional>
#include <string>

#include "core/util/Geometry.h"

namespace vantrel {

using DisplayBounds = ScreenRect;

class DisplayInfo {
 public:
  DisplayInfo() = default;
  DisplayInfo(const DisplayInfo&) = delete;
  DisplayInfo& operator=(const DisplayInfo&) = delete;
  virtual ~DisplayInfo() = default;

  // Read fresh on every call; absent when the display cannot be queried.
  virtual std::optional<DisplayBounds> mainDisplayBounds() = 0;

  // Why the display cannot be queried on this host ("display unavailable: no
  // X display"); empty when it can.
  virtual std::string unavailableReason() const { return {}; }

  // True once the server has closed the connection. Asked of the socket
  // alone: Xlib ends the process when it meets a dead server itself.
  virtual bool connectionLost() { return false; }
};

// Null when the display cannot be opened.
std::unique_ptr<DisplayInfo> makeX11DisplayInfo(const std::string& displayName = {});

// Stands in where the display cannot be queried: no bounds, and
// unavailableReason() answers `reason`.
std::unique_ptr<DisplayInfo> makeUnavailableDisplayInfo(std::string reason);

}  // namespace vantrel
