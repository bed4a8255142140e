#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/x11/WindowSystem.h"
#include "platform/x11/X11Handles.h"

namespace vantrel {
namespace {

// How long activation waits for the window manager to report the window active.
constexpr auto kActivationWait = std::chrono::milliseconds(500);

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(x11::DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    clientList_ = XInternAtom(d, "_NET_CLIENT_LIST", False);
    clientListStacking_ = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    activeWindow_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    wmName_ = XInternAtom(d, "_NET_WM_NAME", False);
    wmPid_ = XInternAtom(d, "_NET_WM_PID", False);
    utf8String_ = XInternAtom(d, "UTF8_STRING", False);
    windowType_ = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    dockType_ = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    desktopType_ = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  }

  std::vector<WindowRecord> listWindows() override {
    std::lock_guard lock(mutex_);
    return windowsLocked();
  }

  std::vector<AppRecord> listApps() override {
    std::lock_guard lock(mutex_);
    return appsFromWindows(windowsLocked());
  }

  std::optional<WindowId> activeWindow() override {
    std::lock_guard lock(mutex_);
    return activeLocked();
  }

  bool activateWindow(WindowId id) override {
    std::lock_guard lock(mutex_);
    return activateLocked(id);
  }

  bool activateApp(const std::string& appId) override {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    // The topmost of its windows: _NET_CLIENT_LIST_STACKING runs bottom to top.
    auto stacking = windowList(clientListStacking_);
    if (stacking.empty()) stacking = windowList(clientList_);
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      if (classOf(d, *it).second == appId) return activateLocked(*it);
    }
    return false;
  }

 private:
  // A format-32 property of `w` of the expected type, at most `limit` items;
  // empty when it is missing or of another type. Format-32 items arrive as
  // longs whatever the word size.
  std::vector<unsigned long> longs(Window w, Atom property, Atom expectedType, long limit) {
    std::vector<unsigned long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_.get(), w, property, 0, limit, False, expectedType, &type, &format, &count, &after,
                           &data) != Success) {
      return out;
    }
    x11::XPtr<unsigned char> owned(data);
    if (type != expectedType || format != 32 || !data) return out;
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
    return out;
  }

  std::vector<Window> windowList(Atom property) {
    auto ids = longs(DefaultRootWindow(display_.get()), property, XA_WINDOW, 1 << 16);
    return std::vector<Window>(ids.begin(), ids.end());
  }

  std::optional<unsigned long> cardinal(Window w, Atom property, Atom expectedType) {
    auto values = longs(w, property, expectedType, 1);
    if (values.empty()) return std::nullopt;
    return values.front();
  }

  std::string title(Window w) {
    Display* d = display_.get();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, wmName_, 0, 1 << 14, False, utf8String_, &type, &format, &count, &after, &data) ==
        Success) {
      x11::XPtr<unsigned char> owned(data);
      if (type == utf8String_ && format == 8 && data) return std::string(reinterpret_cast<char*>(data), count);
    }
    XTextProperty text{};
    if (XGetWMName(d, w, &text) && text.value) {
      x11::XPtr<unsigned char> owned(text.value);
      return std::string(reinterpret_cast<char*>(text.value), text.nitems);
    }
    return {};
  }

  static std::pair<std::string, std::string> classOf(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return {};
    std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  // Panels and the desktop's own background are part of the desktop, not
  // windows a person switches to; window managers list them as clients too.
  bool isDesktopSurface(Window w) {
    const auto types = longs(w, windowType_, XA_ATOM, 32);
    return std::any_of(types.begin(), types.end(),
                       [&](unsigned long t) { return t == dockType_ || t == desktopType_; });
  }

  std::optional<WindowId> activeLocked() {
    auto active = cardinal(DefaultRootWindow(display_.get()), activeWindow_, XA_WINDOW);
    if (!active || *active == 0) return std::nullopt;
    return static_cast<WindowId>(*active);
  }

  std::vector<WindowRecord> windowsLocked() {
    Display* d = display_.get();
    const auto active = activeLocked();
    const PixelRect main = x11::mainDisplayRect(d);
    // A window may vanish while we read it; openDisplay's error handler
    // ignores the errors that causes.
    std::vector<WindowRecord> out;
    for (Window w : windowList(clientList_)) {
      XWindowAttributes attributes{};
      if (isDesktopSurface(w) || !XGetWindowAttributes(d, w, &attributes)) continue;
      WindowRecord record;
      record.id = w;
      record.title = title(w);
      auto [instance, appClass] = classOf(d, w);
      record.instanceName = std::move(instance);
      record.appId = std::move(appClass);
      if (auto pid = cardinal(w, wmPid_, XA_CARDINAL)) record.pid = static_cast<std::int32_t>(*pid);
      record.focused = active && *active == w;
      int rootX = 0, rootY = 0;
      Window child = 0;
      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rootX, &rootY, &child);
      record.geometry = {rootX - main.x, rootY - main.y, attributes.width, attributes.height};
      out.push_back(std::move(record));
    }
    return out;
  }

  bool activateLocked(WindowId id) {
    Display* d = display_.get();
    const auto managed = windowList(clientList_);
    if (std::find(managed.begin(), managed.end(), static_cast<Window>(id)) == managed.end()) return false;
    Window root = DefaultRootWindow(d);
    // Listen for the window manager's answer only while waiting for it, so
    // no notices pile up in between.
    XSelectInput(d, root, PropertyChangeMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(id);
    event.xclient.message_type = activeWindow_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    bool active = activeLocked() == id;
    while (!active && nextActiveWindowChange(deadline)) active = activeLocked() == id;
    XSelectInput(d, root, NoEventMask);
    XSync(d, True);
    return active;
  }

  // Waits on the connection for a change of _NET_ACTIVE_WINDOW; false at the
  // deadline or when the connection fails.
  bool nextActiveWindowChange(std::chrono::steady_clock::time_point deadline) {
    Display* d = display_.get();
    for (;;) {
      while (XPending(d) > 0) {
        XEvent event{};
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == activeWindow_) return true;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd connection{ConnectionNumber(d), POLLIN, 0};
      const int ready = ::poll(&connection, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0 && (connection.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
  }

  std::mutex mutex_;
  x11::DisplayPtr display_;
  Atom clientList_ = 0;
  Atom clientListStacking_ = 0;
  Atom activeWindow_ = 0;
  Atom wmName_ = 0;
  Atom wmPid_ = 0;
  Atom utf8String_ = 0;
  Atom windowType_ = 0;
  Atom dockType_ = 0;
  Atom desktopType_ = 0;
};

}  // namespace

std::unique_ptr<WindowSystem> makeX11WindowSystem(const std::string& displayName) {
  auto display = x11::openDisplay(displayName);
  if (!display) return nullptr;
  return std::make_unique<X11WindowSystem>(std::move(display));
}

}  // namespace vantrel
