#pragma once
// The grabs' side of CaptureExclusion: which top-level windows are marked,
// what lies beneath each, and repainting their rectangles in a grab from
// those windows (kept by the Composite redirection). Include only from
// platform/x11/*.cpp; use with the connection's own lock held.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "platform/x11/ShmSegment.h"
#include "platform/x11/X11Handles.h"

namespace vantrel::x11 {

// The property that marks a window (CARDINAL, any value).
inline constexpr const char* kCaptureExcludedProperty = "_VANTREL_CAPTURE_EXCLUDED";

class ExcludedWindows {
 public:
  // With `trackDamage`, the windows beneath are watched for changes that
  // the root's damage cannot show (the marked window hides them there).
  ExcludedWindows(Display* display, bool trackDamage);
  ~ExcludedWindows();
  ExcludedWindows(const ExcludedWindows&) = delete;
  ExcludedWindows& operator=(const ExcludedWindows&) = delete;

  // With `followEvents`, asks for the root's structure events on this
  // connection, which must then read its events often (they pass through
  // `noteEvent`); without, every `refresh` reads the stack again.
  bool start(bool followEvents);
  // Every event read from the connection passes through here.
  void noteEvent(const XEvent& event);
  // Whether the window stack changed since the last `refresh`.
  bool stale() const { return stale_; }
  // Reads the stack again when it changed: one query of the tree, and the
  // attributes of what lies beneath a marked window while one is mapped.
  void refresh();
  bool empty() const { return plans_.empty(); }
  // Whether `r` (root coordinates) lies wholly inside a marked window and
  // under no window above it: such damage is the marked window's own drawing.
  bool covers(const PixelRect& r) const;
  // What changed beneath the marked windows since the last call (and their
  // whole rectangles after the stack changed), in root coordinates.
  void takeDamage(std::vector<PixelRect>& out);
  // Repaints the marked windows' part of `area` (root coordinates) in a
  // 32-bit BGRX image of that area, where no unmarked window lies above them.
  void paintBeneath(std::uint8_t* pixels, int stride, const PixelRect& area);

 private:
  struct Beneath {
    Window window = 0;
    PixelRect rect;  // its inside (no border), root coordinates
    int depth = 24;
    Visual* visual = nullptr;
  };
  struct Plan {
    PixelRect rect;
    std::vector<Beneath> beneath;      // bottom first
    std::vector<PixelRect> above;      // parts of `rect` under unmarked windows above it
    std::vector<PixelRect> uncovered;  // `rect` less `above`: what the grabs repaint
  };
  bool isMarked(Window window);
  void watch(const std::set<Window>& windows);
  void paintBeneath(const Plan& plan, std::uint8_t* pixels, int stride, const PixelRect& area,
                    const PixelRect& uncovered);
  void fillBackground(std::uint8_t* pixels, int stride, const PixelRect& area, const PixelRect& part);
  // A piece of a drawable through the shared segment (one small reply),
  // else through the socket.
  ImagePtr read(Drawable drawable, Visual* visual, int depth, const PixelRect& piece);

  Display* display_;
  Window root_;
  bool trackDamage_;
  Atom marker_ = None;
  Atom rootPixmap_ = None;
  int damageEventBase_ = -1;
  bool followEvents_ = false;
  bool stale_ = true;
  std::map<Window, bool> marked_;
  std::vector<Plan> plans_;
  Pixmap background_ = None;
  std::map<Window, Damage> damages_;
  std::set<Damage> notified_;
  std::vector<PixelRect> pending_;
  XserverRegion scratch_ = 0;
  bool shm_ = false;
  std::unique_ptr<ShmSegment> segment_;
};

}  // namespace vantrel::x11
