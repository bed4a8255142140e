#pragma once
// Owners for Xlib handles and small helpers shared by the X11 backends.
// Include only from platform/x11/*.cpp.

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

#include "core/util/Geometry.h"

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
// errors (Xlib's default one would end the process). A connection whose
// server goes ends through the display-loss handler (DisplayLoss.h).
DisplayPtr openDisplay(const std::string& name);

// The main display's rectangle on the root window: the RandR primary output,
// else the first output with a CRTC, else the whole screen.
PixelRect mainDisplayRect(Display* display);

// mainDisplayRect of one connection, kept until RandR reports a change of
// the screen, its outputs or its CRTCs: asking costs four round trips to the
// server, and a pointer move asks more than once. Use with the connection's
// own lock held.
class MainDisplayCache {
 public:
  // Which events a call looks at: those the server has sent so far, or,
  // right after a round trip, those Xlib read with its reply (everything
  // sent before it), which costs no read of the socket.
  enum class Events { read, alreadyQueued };

  PixelRect get(Display* display, Events events = Events::read);
  // Takes the connection's events, for the cache and for Xlib's keymap;
  // call instead of draining them elsewhere.
  void drainEvents(Display* display, Events events = Events::read);

 private:
  bool watching_ = false;
  int randrEventBase_ = -1;
  std::optional<PixelRect> rect_;
};

}  // namespace vantrel::x11
