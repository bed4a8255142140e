#include "platform/x11/WindowFill.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace vantrel {

void fillWindowOnServer(xcb_connection_t* connection, std::uint32_t window, std::uint32_t pixel) {
  xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &pixel);
  finishXRequests(connection);
  xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
  finishXRequests(connection);
}

void finishXRequests(xcb_connection_t* connection) {
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace vantrel
