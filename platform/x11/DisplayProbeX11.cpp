#include <memory>
#include <string>

#include "platform/permissions/PermissionState.h"
#include "platform/x11/AccessibilityPermission.h"
#include "platform/x11/DisplayInfo.h"

// The permission model's Linux answers come from the X display.

namespace vantrel {

DisplayProbeOpener x11DisplayProbe(std::string displayName) {
  return [displayName]() -> std::optional<DisplayProbe> {
    std::shared_ptr<DisplayInfo> display = makeX11DisplayInfo(displayName);
    if (!display) return std::nullopt;
    const bool screen = display->mainDisplayBounds().has_value();
    // Asked once per kept connection.
    const bool xtest = makeX11AccessibilityPermission(displayName)->isGranted();
    DisplayInfo* kept = display.get();
    return DisplayProbe{screen, xtest, std::move(display), [kept] { return kept->connectionLost(); }};
  };
}

}  // namespace vantrel
