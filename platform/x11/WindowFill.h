#pragma once
// Colours a toolkit window on the X server itself, for surfaces whose colour
// must change at once rather than at the toolkit's next paint.

#include <cstdint>

struct xcb_connection_t;

namespace vantrel {

// Sets `window`'s background to `pixel` (0xRRGGBB) and clears the window to
// it; the server has done both when this returns.
void fillWindowOnServer(xcb_connection_t* connection, std::uint32_t window, std::uint32_t pixel);

// Returns once the X server has done everything sent on `connection` so far.
void finishXRequests(xcb_connection_t* connection);

}  // namespace vantrel
