#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <set>

#include "platform/x11/RawKeyMonitor.h"
#include "platform/x11/X11Handles.h"

namespace vantrel {

struct RawKeyMonitor::State {
  Display* display = nullptr;
  int opcode = 0;
  // Keycodes of modifiers now down, as raw events report them.
  std::multiset<unsigned> shift, control, alt, super;
  ~State() {
    if (display) XCloseDisplay(display);
  }
};

std::unique_ptr<RawKeyMonitor> RawKeyMonitor::open(const std::string& displayName, std::string& whyNot) {
  auto state = std::make_unique<State>();
  state->display = x11::openDisplay(displayName).release();
  if (!state->display) {
    whyNot = "cannot open the X display";
    return nullptr;
  }
  int event = 0, error = 0;
  if (!XQueryExtension(state->display, "XInputExtension", &state->opcode, &event, &error)) {
    whyNot = "the X server has no XInput extension";
    return nullptr;
  }
  int major = 2, minor = 0;
  if (XIQueryVersion(state->display, &major, &minor) != Success) {
    whyNot = "the X server lacks XInput 2";
    return nullptr;
  }
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawKeyPress);
  XISetMask(mask, XI_RawKeyRelease);
  XIEventMask eventMask{XIAllMasterDevices, sizeof mask, mask};
  XISelectEvents(state->display, DefaultRootWindow(state->display), &eventMask, 1);
  XFlush(state->display);
  return std::unique_ptr<RawKeyMonitor>(new RawKeyMonitor(std::move(state)));
}

RawKeyMonitor::RawKeyMonitor(std::unique_ptr<State> state) : state_(std::move(state)) {}
RawKeyMonitor::~RawKeyMonitor() = default;

int RawKeyMonitor::fd() const { return ConnectionNumber(state_->display); }

void RawKeyMonitor::drain(const Handler& handler) {
  State& s = *state_;
  while (XPending(s.display) > 0) {
    XEvent event;
    XNextEvent(s.display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != s.opcode || !XGetEventData(s.display, cookie)) continue;
    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const unsigned keycode = static_cast<unsigned>(raw->detail);
      const auto keysym = static_cast<KeySym>(XkbKeycodeToKeysym(s.display, static_cast<KeyCode>(keycode), 0, 0));
      std::multiset<unsigned>* held = nullptr;
      switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R: held = &s.shift; break;
        case XK_Control_L:
        case XK_Control_R: held = &s.control; break;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: held = &s.alt; break;
        case XK_Super_L:
        case XK_Super_R: held = &s.super; break;
        default: break;
      }
      const bool press = cookie->evtype == XI_RawKeyPress;
      if (held) {
        if (press) {
          held->insert(keycode);
        } else if (auto found = held->find(keycode); found != held->end()) {
          held->erase(found);
        }
      } else if (press && handler) {
        ModifierSet modifiers;
        if (!s.shift.empty()) modifiers.insert(Modifier::shift);
        if (!s.control.empty()) modifiers.insert(Modifier::control);
        if (!s.alt.empty()) modifiers.insert(Modifier::alt);
        if (!s.super.empty()) modifiers.insert(Modifier::super);
        handler(keysym, modifiers);
      }
    }
    XFreeEventData(s.display, cookie);
  }
}

}  // namespace vantrel
