#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/x11/DisplayLoss.h"

namespace vantrel {
namespace {

std::atomic<DisplayLossHandler> gHandler{nullptr};

void connectionEnded(Display* display, void*) {
  if (DisplayLossHandler handler = gHandler.load()) handler(DisplayString(display));
  std::exit(1);
}

}  // namespace

void setDisplayLossHandler(DisplayLossHandler handler, _XDisplay* toolkitDisplay) {
  gHandler.store(handler);
  // The toolkit's own report ends the process itself; this one leaves that
  // to each connection's end.
  XSetIOErrorHandler([](Display* display) {
    std::fprintf(stderr, "X connection to %s broken\n", DisplayString(display));
    return 0;
  });
  if (toolkitDisplay) endThroughDisplayLossHandler(toolkitDisplay);
}

void endThroughDisplayLossHandler(_XDisplay* display) { XSetIOErrorExitHandler(display, connectionEnded, nullptr); }

bool xcbConnectionBroken(xcb_connection_t* connection) {
  return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

}  // namespace vantrel
