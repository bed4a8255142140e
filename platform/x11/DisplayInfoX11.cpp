#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>

#include "platform/x11/DisplayInfo.h"
#include "platform/x11/DisplayLoss.h"
#include "platform/x11/X11Handles.h"

namespace vantrel {
namespace x11 {

DisplayPtr openDisplay(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Our connections are used from several threads (one each, under a lock).
    XInitThreads();
    // Xlib's default handler ends the process on any protocol error, and a
    // window that closes while we read it is an ordinary event here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  });
  DisplayPtr display(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
  // A server that goes ends the process through the one handler, whichever
  // thread's connection met it first.
  if (display) endThroughDisplayLossHandler(display.get());
  return display;
}

PixelRect mainDisplayRect(Display* display) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  PixelRect whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return whole;
  int major = 0;
  int minor = 0;
  if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) return whole;

  struct ResourcesFree {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
  };
  struct CrtcFree {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
  };
  struct OutputFree {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
  };
  std::unique_ptr<XRRScreenResources, ResourcesFree> resources(XRRGetScreenResourcesCurrent(display, root));
  if (!resources) return whole;

  auto rectOfOutput = [&](RROutput output) -> std::optional<PixelRect> {
    std::unique_ptr<XRROutputInfo, OutputFree> info(XRRGetOutputInfo(display, resources.get(), output));
    if (!info || info->crtc == 0 || info->connection == RR_Disconnected) return std::nullopt;
    std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(display, resources.get(), info->crtc));
    if (!crtc || crtc->width == 0 || crtc->height == 0) return std::nullopt;
    return PixelRect{crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
  };

  if (RROutput primary = XRRGetOutputPrimary(display, root)) {
    if (auto r = rectOfOutput(primary)) return *r;
  }
  for (int i = 0; i < resources->noutput; ++i) {
    if (auto r = rectOfOutput(resources->outputs[i])) return *r;
  }
  return whole;
}

void MainDisplayCache::drainEvents(Display* display, Events events) {
  const int mode = events == Events::alreadyQueued ? QueuedAlready : QueuedAfterFlush;
  while (XEventsQueued(display, mode) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    if (randrEventBase_ >= 0 && event.type >= randrEventBase_ && event.type < randrEventBase_ + RRNumberEvents) {
      XRRUpdateConfiguration(&event);
      rect_.reset();
    }
  }
}

PixelRect MainDisplayCache::get(Display* display, Events events) {
  if (!watching_) {
    watching_ = true;
    int errorBase = 0;
    // Told before the first read, so no change falls between the two.
    if (XRRQueryExtension(display, &randrEventBase_, &errorBase)) {
      XRRSelectInput(display, DefaultRootWindow(display),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
      randrEventBase_ = -1;  // without RandR the screen keeps its size
    }
  }
  drainEvents(display, events);
  if (!rect_) rect_ = mainDisplayRect(display);
  return *rect_;
}

}  // namespace x11

namespace {

class X11DisplayInfo final : public DisplayInfo {
 public:
  explicit X11DisplayInfo(x11::DisplayPtr display) : display_(std::move(display)) {
    // A server that goes ends this connection, not the process: Xlib's
    // default is to exit on the first call (closing included) that meets it.
    // The process-wide handler only tells; each connection's exit handler
    // decides, and other connections keep Xlib's exit.
    static std::once_flag tellOnly;
    std::call_once(tellOnly, [] {
      XSetIOErrorHandler([](Display* d) {
        std::fprintf(stderr, "X connection to %s broken\n", DisplayString(d));
        return 0;
      });
    });
    XSetIOErrorExitHandler(
        display_.get(), [](Display*, void*) {}, nullptr);
  }

  std::optional<DisplayBounds> mainDisplayBounds() override {
    std::lock_guard lock(mutex_);
    const PixelRect r = mainDisplay_.get(display_.get());
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return DisplayBounds{0, 0, static_cast<double>(r.width), static_cast<double>(r.height)};
  }

  bool connectionLost() override {
    std::lock_guard lock(mutex_);
    pollfd socket{ConnectionNumber(display_.get()), POLLIN, 0};
    if (::poll(&socket, 1, 0) <= 0) return false;
    if (socket.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    // Readable: events waiting, or the end of the stream.
    char byte = 0;
    return ::recv(socket.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  std::mutex mutex_;
  x11::DisplayPtr display_;
  x11::MainDisplayCache mainDisplay_;
};

}  // namespace

std::unique_ptr<DisplayInfo> makeX11DisplayInfo(const std::string& displayName) {
  auto display = x11::openDisplay(displayName);
  if (!display) return nullptr;
  return std::make_unique<X11DisplayInfo>(std::move(display));
}

}  // namespace vantrel
