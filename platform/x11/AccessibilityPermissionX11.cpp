#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/x11/AccessibilityPermission.h"
#include "platform/x11/X11Handles.h"

namespace vantrel {

std::unique_ptr<AccessibilityPermission> makeX11AccessibilityPermission(const std::string& displayName) {
  bool granted = false;
  if (auto display = x11::openDisplay(displayName)) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    granted = XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor);
  }
  return std::make_unique<FixedAccessibilityPermission>(granted);
}

}  // namespace vantrel
