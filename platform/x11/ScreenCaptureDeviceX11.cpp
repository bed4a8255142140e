// Our headers first: Xlib defines a `Status` macro.
#include "platform/x11/ScreenCaptureDevice.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/x11/ExcludedWindows.h"
#include "platform/x11/ShmSegment.h"
#include "platform/x11/X11Handles.h"

namespace vantrel {

namespace {

// Blends the pointer's image (premultiplied ARGB, one per unsigned long)
// onto the grabbed pixels: the stream shows the cursor like the screen does.
void drawCursor(const XFixesCursorImage* cursor, const PixelRect& origin, const PixelRect& region, XImage* image) {
  if (!cursor || !cursor->pixels) return;
  const int left = cursor->x - cursor->xhot - origin.x - region.x;
  const int top = cursor->y - cursor->yhot - origin.y - region.y;
  for (int cy = 0; cy < cursor->height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= region.height) continue;
    auto* row = reinterpret_cast<std::uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
    for (int cx = 0; cx < cursor->width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= region.width) continue;
      const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 4;
      const std::uint32_t keep = 255 - alpha;
      p[0] = static_cast<std::uint8_t>((argb & 0xff) + (p[0] * keep + 127) / 255);
      p[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xff) + (p[1] * keep + 127) / 255);
      p[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xff) + (p[2] * keep + 127) / 255);
    }
  }
}

class X11ScreenCaptureDevice final : public ScreenCaptureDevice {
 public:
  X11ScreenCaptureDevice(x11::DisplayPtr display, bool trackDamage)
      : display_(std::move(display)), trackDamage_(trackDamage), excluded_(display_.get(), trackDamage) {
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    visual_ = DefaultVisual(d, DefaultScreen(d));
    depth_ = DefaultDepth(d, DefaultScreen(d));
    refreshMainDisplay();
  }
  ~X11ScreenCaptureDevice() override {
    image_.reset();
    segment_.reset();
    if (damage_) XDamageDestroy(display_.get(), damage_);
    if (parts_) XFixesDestroyRegion(display_.get(), parts_);
  }

  bool start() {
    Display* d = display_.get();
    if (!XShmQueryExtension(d)) return false;
    if (!excluded_.start(true)) return false;
    if (!trackDamage_) return true;
    int eventBase = 0;
    int errorBase = 0;
    if (!XDamageQueryExtension(d, &damageEventBase_, &errorBase)) return false;
    if (!XFixesQueryExtension(d, &eventBase, &errorBase)) return false;
    damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
    parts_ = XFixesCreateRegion(d, nullptr, 0);
    XSync(d, False);
    return damage_ != 0 && parts_ != 0;
  }

  PixelRect mainDisplay() const override { return main_; }
  bool tracksDamage() const override { return trackDamage_; }
  int eventDescriptor() const override { return trackDamage_ ? ConnectionNumber(display_.get()) : -1; }
  bool takeDamageEvents() override {
    if (!trackDamage_) return false;
    drainEvents();
    // A window kept out of the grabs that moved shows other things beneath.
    return damageNotified_ || (excluded_.stale() && !excluded_.empty());
  }

  CaptureStatus capture(const PixelRect& region, bool onlyIfDamaged, CapturedPixels& pixels,
                        std::vector<PixelRect>& damage) override {
    return grab(region, onlyIfDamaged, false, pixels, damage);
  }
  CaptureStatus captureDamagedPart(const PixelRect& region, CapturedPixels& pixels,
                                   std::vector<PixelRect>& damage) override {
    return grab(region, true, true, pixels, damage);
  }

 private:
  CaptureStatus grab(const PixelRect& region, bool onlyIfDamaged, bool partOnly, CapturedPixels& pixels,
                     std::vector<PixelRect>& damage) {
    damage.clear();
    Display* d = display_.get();
    // The main display's rectangle is worth a RandR round trip about once a
    // second, not every frame.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLayoutCheck_ >= std::chrono::seconds(1)) {
      lastLayoutCheck_ = now;
      const PixelRect before = main_;
      refreshMainDisplay();
      if (!(before == main_)) return CaptureStatus::reinit;
    }
    if (region.width < 1 || region.height < 1 || region.x < 0 || region.y < 0 ||
        region.x + region.width > main_.width || region.y + region.height > main_.height) {
      return CaptureStatus::reinit;
    }
    // The pointer is no drawing on the root window: its moves bring no
    // damage, so they count here.
    x11::XPtr<XFixesCursorImage> cursor(XFixesGetCursorImage(d));
    if (trackDamage_) {
      // The damage region is fetched only after a notification: a still
      // screen costs no round trip for it.
      drainEvents();
      excluded_.refresh();
      if (std::exchange(damageNotified_, false)) collectDamage(damage);
      collectExcludedDamage(damage);
      if (cursor) {
        const PixelRect now{cursor->x - cursor->xhot - origin_.x, cursor->y - cursor->yhot - origin_.y, cursor->width,
                            cursor->height};
        if (!(now == lastCursor_) || cursor->cursor_serial != lastCursorSerial_) {
          for (const PixelRect& r : {lastCursor_, now}) {
            const PixelRect shown = r.intersection(main_);
            if (!shown.isEmpty()) damage.push_back(shown);
          }
          lastCursor_ = now;
          lastCursorSerial_ = cursor->cursor_serial;
        }
      }
      if (onlyIfDamaged && damage.empty()) return CaptureStatus::timeout;
    }
    PixelRect part = region;
    if (partOnly && trackDamage_) {
      const std::optional<PixelRect> damaged = damagedPartOf(region, damage);
      if (!damaged) return CaptureStatus::timeout;
      part = *damaged;
    }
    if (!ensureImage(part.width, part.height)) return CaptureStatus::error;
    if (!XShmGetImage(d, root_, image_.get(), origin_.x + part.x, origin_.y + part.y, AllPlanes)) {
      return CaptureStatus::interrupted;
    }
    if (!trackDamage_) {
      drainEvents();
      excluded_.refresh();
    }
    excluded_.paintBeneath(reinterpret_cast<std::uint8_t*>(image_->data), image_->bytes_per_line,
                           PixelRect{origin_.x + part.x, origin_.y + part.y, part.width, part.height});
    drawCursor(cursor.get(), origin_, part, image_.get());
    pixels.bgrx = reinterpret_cast<const std::uint8_t*>(image_->data);
    pixels.stride = image_->bytes_per_line;
    pixels.width = part.width;
    pixels.height = part.height;
    pixels.x = part.x - region.x;
    pixels.y = part.y - region.y;
    return CaptureStatus::ok;
  }

  void refreshMainDisplay() {
    const PixelRect rect = x11::mainDisplayRect(display_.get());
    origin_ = rect;
    main_ = PixelRect{0, 0, rect.width, rect.height};
  }

  void collectDamage(std::vector<PixelRect>& out) {
    Display* d = display_.get();
    // Take what accumulated and leave the damage object empty.
    XDamageSubtract(d, damage_, None, parts_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, parts_, &count);
    for (int i = 0; i < count; ++i) {
      const PixelRect changed{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
      // A window kept out of the grabs drawing itself changes nothing they show.
      if (!excluded_.covers(changed)) addDamage(changed, out);
    }
    if (rects) XFree(rects);
  }

  // Changes beneath the windows kept out of the grabs, which the root's
  // damage does not show.
  void collectExcludedDamage(std::vector<PixelRect>& out) {
    std::vector<PixelRect> changed;
    excluded_.takeDamage(changed);
    for (const PixelRect& r : changed) addDamage(r, out);
  }

  // A root rectangle, in main-display pixels and clipped to it.
  void addDamage(const PixelRect& r, std::vector<PixelRect>& out) const {
    const PixelRect part = PixelRect{r.x - origin_.x, r.y - origin_.y, r.width, r.height}.intersection(main_);
    if (!part.isEmpty()) out.push_back(part);
  }

  // Reads the events waiting (without blocking); a damage notification
  // means the region has something to fetch.
  void drainEvents() {
    Display* d = display_.get();
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == damageEventBase_ + XDamageNotify) damageNotified_ = true;
      excluded_.noteEvent(event);
    }
  }

  bool ensureImage(int width, int height) {
    if (image_ && image_->width == width && image_->height == height) return true;
    image_.reset();
    Display* d = display_.get();
    // One segment for the whole display: every region of it fits.
    const std::size_t needed = static_cast<std::size_t>(std::max<std::int64_t>(main_.width, 1)) *
                               static_cast<std::size_t>(std::max<std::int64_t>(main_.height, 1)) * 4;
    if (!segment_ || segment_->bytes() < needed) {
      segment_.reset();
      segment_ = x11::ShmSegment::create(d, needed);
      if (!segment_) return false;
    }
    x11::ImagePtr image(XShmCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, segment_->info(),
                                        static_cast<unsigned>(width), static_cast<unsigned>(height)));
    if (!image) return false;
    if (image->bits_per_pixel != 32 ||
        static_cast<std::size_t>(image->bytes_per_line) * image->height > segment_->bytes()) {
      return false;
    }
    image->data = segment_->info()->shmaddr;
    image_ = std::move(image);
    return true;
  }

  x11::DisplayPtr display_;
  bool trackDamage_;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 24;
  PixelRect origin_;
  PixelRect main_;
  std::chrono::steady_clock::time_point lastLayoutCheck_ = std::chrono::steady_clock::now();
  std::unique_ptr<x11::ShmSegment> segment_;
  x11::ImagePtr image_;
  PixelRect lastCursor_;
  unsigned long lastCursorSerial_ = 0;
  Damage damage_ = 0;
  XserverRegion parts_ = 0;
  int damageEventBase_ = 0;
  x11::ExcludedWindows excluded_;
  // Whether the damage object may hold rectangles (set at first, so the
  // first capture fetches them).
  bool damageNotified_ = true;
};

}  // namespace

std::unique_ptr<ScreenCaptureDevice> makeX11ScreenCaptureDevice(const std::string& displayName, bool trackDamage) {
  auto display = x11::openDisplay(displayName);
  if (!display) return nullptr;
  auto device = std::make_unique<X11ScreenCaptureDevice>(std::move(display), trackDamage);
  if (!device->start()) return nullptr;
  return device;
}

}  // namespace vantrel
