#pragma once
// A process whose X display goes away. Xlib and the toolkit each end the
// process with exit() from whichever thread met the loss, while the other
// threads keep running into what exit() tears down (a crash instead of an
// end). A handler set here ends the process instead.

struct _XDisplay;
struct xcb_connection_t;

namespace vantrel {

// Must not return. Called from whichever thread met the loss, perhaps
// several at once.
using DisplayLossHandler = void (*)(const char* displayName);

// Set once at start-up, after the toolkit has opened its connection:
// Xlib's process-wide report then only tells, and each connection's end
// (the toolkit's `toolkitDisplay` included) goes to `handler`.
void setDisplayLossHandler(DisplayLossHandler handler, _XDisplay* toolkitDisplay);

// Where a connection opened by platform/x11 ends when its server goes: the
// handler, else exit(1) as Xlib itself would.
void endThroughDisplayLossHandler(_XDisplay* display);

// True once the toolkit's xcb connection has broken (its server went).
bool xcbConnectionBroken(xcb_connection_t* connection);

}  // namespace vantrel
