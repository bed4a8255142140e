// What keeping a window out of the screen grabs (the session pill) costs:
// a whole-screen grab with the pill grabbed as it is against the pill
// repainted from the windows beneath it, on the video path and the still
// path; a still screen's damage check; the redirection's own cost to a
// client drawing into a window; and the X server's memory for it.
// Run on a private display of the size to measure, optimized build, and
// note the machine's load:
//   bash benchmarks/capture_exclusion.sh            (1280x720 and 1920x1080)
//   XVFB_PID=<pid> DISPLAY=:N build/release/benchmarks/capture_exclusion_benchmark [grabs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/x11/CaptureExclusion.h"
#include "platform/x11/ScreenCaptureDevice.h"
#include "platform/x11/ScreenGrabber.h"

// Last: Xlib defines macros (Status, None, Bool) that would rename our types.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

struct Figures {
  double median = 0;
  double p95 = 0;
};

Figures measure(int runs, const std::function<void()>& once) {
  std::vector<double> ms;
  once();  // warm
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

long serverKilobytes() {
  const char* pid = std::getenv("XVFB_PID");
  if (!pid) return -1;
  std::ifstream status(std::string("/proc/") + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

Window solidWindow(Display* d, int x, int y, int w, int h, unsigned long colour) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = colour;
  const Window window =
      XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, window);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const int width = DisplayWidth(d, DefaultScreen(d));
  const int height = DisplayHeight(d, DefaultScreen(d));
  // A desktop: a full-screen window, three application windows (two under
  // the pill's place) and the pill at the top centre.
  solidWindow(d, 0, 0, width, height, 0x202830);
  solidWindow(d, 40, 0, width / 2, height / 2, 0x3366cc);
  solidWindow(d, width / 2 - 100, 30, width / 2, height / 2, 0xcc6633);
  solidWindow(d, width / 4, height / 2, width / 2, height / 3, 0x33cc66);
  const int pillWidth = 420;
  const int pillHeight = 56;
  const Window pill =
      XCreateSimpleWindow(d, DefaultRootWindow(d), (width - pillWidth) / 2, 14, pillWidth, pillHeight, 0, 0, 0x141418);
  XSetWindowAttributes over{};
  over.override_redirect = True;
  XChangeWindowAttributes(d, pill, CWOverrideRedirect, &over);
  XSync(d, False);

  auto video = makeX11ScreenCaptureDevice({}, true);
  auto still = makeX11ScreenGrabber({});
  if (!video || !still) {
    std::fprintf(stderr, "no grab paths on this display\n");
    return 1;
  }
  const PixelRect whole = video->mainDisplay();
  CapturedPixels pixels;
  std::vector<PixelRect> damage;
  const auto report = [&](const char* mode) {
    const Figures grab = measure(runs, [&] { video->capture(whole, false, pixels, damage); });
    const Figures stillGrab = measure(std::max(runs / 4, 10), [&] { (void)still->grabMainDisplay(); });
    video->capture(whole, false, pixels, damage);
    const Figures idle = measure(runs, [&] { video->capture(whole, true, pixels, damage); });
    std::printf(
        "%dx%d %-22s video grab %6.2f ms (p95 %6.2f)  still grab %6.2f ms (p95 %6.2f)  still-screen check %5.3f ms\n",
        width, height, mode, grab.median, grab.p95, stillGrab.median, stillGrab.p95, idle.median);
  };

  // A client drawing: a window-sized image put into a window, waited for.
  const int drawWidth = width / 2;
  const int drawHeight = height / 2;
  std::vector<char> bytes(static_cast<std::size_t>(drawWidth) * drawHeight * 4, 0x55);
  XImage* image =
      XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), static_cast<unsigned>(DefaultDepth(d, 0)), ZPixmap, 0,
                   bytes.data(), static_cast<unsigned>(drawWidth), static_cast<unsigned>(drawHeight), 32, 0);
  const Window canvas = solidWindow(d, width / 4, height / 4, drawWidth, drawHeight, 0);
  GC gc = XCreateGC(d, canvas, 0, nullptr);
  XLowerWindow(d, canvas);
  XSync(d, False);
  const auto drawing = [&] {
    return measure(runs / 2, [&] {
      XPutImage(d, canvas, gc, image, 0, 0, 0, 0, static_cast<unsigned>(drawWidth), static_cast<unsigned>(drawHeight));
      XSync(d, False);
    });
  };

  XMapRaised(d, pill);
  XSync(d, False);
  report("pill grabbed");
  const Figures plainDraw = drawing();
  const long before = serverKilobytes();

  std::string whyNot;
  auto exclusion = CaptureExclusion::open({}, whyNot);
  if (!exclusion) {
    std::fprintf(stderr, "no exclusion: %s\n", whyNot.c_str());
    return 1;
  }
  XUnmapWindow(d, pill);
  XSync(d, False);
  exclusion->exclude(pill);
  XMapRaised(d, pill);
  XSync(d, False);
  report("pill kept out");
  const Figures redirectedDraw = drawing();
  const long after = serverKilobytes();
  std::printf("%dx%d client draw of %dx%d: %.2f ms plain, %.2f ms redirected (p95 %.2f / %.2f)\n", width, height,
              drawWidth, drawHeight, plainDraw.median, redirectedDraw.median, plainDraw.p95, redirectedDraw.p95);
  const long windowsBytes = static_cast<long>(width) * height * 4 + 2L * (width / 2) * (height / 2) * 4 +
                            static_cast<long>(width / 2) * (height / 3) * 4 +
                            static_cast<long>(drawWidth) * drawHeight * 4 + pillWidth * pillHeight * 4L;
  if (before >= 0) {
    std::printf("%dx%d server memory: %ld kB before, %ld kB redirected (+%ld kB; the windows' areas are %ld kB)\n",
                width, height, before, after, after - before, windowsBytes / 1024);
  }
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(d, gc);
  exclusion.reset();
  XCloseDisplay(d);
  return 0;
}
