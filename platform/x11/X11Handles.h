#pragma once
// Owners for Xlib handles and small helpers shared by the X11 backends.
// Include only from platform/x11/*.cpp.

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

namespace vantrel::x11 {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// "" opens $DISPLAY. Null when it cannot be opened. The first call makes
// Xlib thread-aware and installs an error handler that ignores protocol
// errors (Xlib's default one would end the process).
DisplayPtr openDisplay(const std::string& name);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The main display's rectangle on the root window: the RandR primary output,
// else the first output with a CRTC, else the whole screen.
Rect mainDisplayRect(Display* display);

}  // namespace vantrel::x11
