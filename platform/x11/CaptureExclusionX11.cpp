// Our headers first: Xlib defines a `Status` macro.
#include "platform/x11/CaptureExclusion.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>

#include "platform/x11/ExcludedWindows.h"

namespace vantrel {

struct CaptureExclusion::State {
  x11::DisplayPtr display;
  Window root = 0;
  Atom marker = None;
};

CaptureExclusion::CaptureExclusion(std::unique_ptr<State> state) : state_(std::move(state)) {}

CaptureExclusion::~CaptureExclusion() {
  Display* d = state_->display.get();
  XCompositeUnredirectSubwindows(d, state_->root, CompositeRedirectAutomatic);
  XSync(d, False);
}

std::unique_ptr<CaptureExclusion> CaptureExclusion::open(const std::string& display, std::string& whyNot) {
  auto state = std::make_unique<State>();
  state->display = x11::openDisplay(display);
  if (!state->display) {
    whyNot = "the X display cannot be opened";
    return nullptr;
  }
  Display* d = state->display.get();
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 2;
  if (!XCompositeQueryExtension(d, &eventBase, &errorBase) || !XCompositeQueryVersion(d, &major, &minor) ||
      (major == 0 && minor < 2)) {
    whyNot = "the X server lacks Composite 0.2";
    return nullptr;
  }
  state->root = DefaultRootWindow(d);
  state->marker = XInternAtom(d, x11::kCaptureExcludedProperty, False);
  // Automatic: the server keeps painting the screen itself, and each
  // top-level window keeps its whole contents, also where others cover it.
  XCompositeRedirectSubwindows(d, state->root, CompositeRedirectAutomatic);
  XSync(d, False);
  return std::unique_ptr<CaptureExclusion>(new CaptureExclusion(std::move(state)));
}

bool CaptureExclusion::exclude(unsigned long window) {
  Display* d = state_->display.get();
  const unsigned long one = 1;
  XChangeProperty(d, window, state_->marker, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&one), 1);
  XSync(d, False);
  return true;
}

namespace x11 {

namespace {

// 32 bits a pixel, blue in the lowest byte: what the grabs hand on.
bool bgrxLayout(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0xff00 && image->blue_mask == 0xff;
}

// One row of 32-bit pixels, the unused byte set as the grabs set it.
void copyRow(std::uint8_t* dst, const char* src, int width) {
  std::memcpy(dst, src, static_cast<std::size_t>(width) * 4);
  for (int x = 0; x < width; ++x) dst[x * 4 + 3] = 0xff;
}

// Windows over one marked window that the grabs keep as the screen shows
// them; past this many, the rest are repainted from beneath.
constexpr std::size_t kMaxAbove = 64;

// `whole` less each of `holes`, as rectangles that do not overlap.
std::vector<PixelRect> without(const PixelRect& whole, const std::vector<PixelRect>& holes) {
  std::vector<PixelRect> left{whole};
  for (const PixelRect& hole : holes) {
    std::vector<PixelRect> next;
    for (const PixelRect& r : left) {
      const PixelRect cut = r.intersection(hole);
      if (cut.isEmpty()) {
        next.push_back(r);
        continue;
      }
      if (cut.y > r.y) next.push_back(PixelRect{r.x, r.y, r.width, cut.y - r.y});
      if (cut.maxY() < r.maxY()) next.push_back(PixelRect{r.x, cut.maxY(), r.width, r.maxY() - cut.maxY()});
      if (cut.x > r.x) next.push_back(PixelRect{r.x, cut.y, cut.x - r.x, cut.height});
      if (cut.maxX() < r.maxX()) next.push_back(PixelRect{cut.maxX(), cut.y, r.maxX() - cut.maxX(), cut.height});
    }
    left = std::move(next);
  }
  return left;
}

}  // namespace

ExcludedWindows::ExcludedWindows(Display* display, bool trackDamage)
    : display_(display), root_(DefaultRootWindow(display)), trackDamage_(trackDamage) {}

ExcludedWindows::~ExcludedWindows() {
  watch({});
  if (scratch_) XFixesDestroyRegion(display_, scratch_);
}

bool ExcludedWindows::start(bool followEvents) {
  marker_ = XInternAtom(display_, kCaptureExcludedProperty, False);
  rootPixmap_ = XInternAtom(display_, "_XROOTPMAP_ID", False);
  if (trackDamage_) {
    int errorBase = 0;
    if (!XDamageQueryExtension(display_, &damageEventBase_, &errorBase)) return false;
    scratch_ = XFixesCreateRegion(display_, nullptr, 0);
  }
  shm_ = XShmQueryExtension(display_);
  followEvents_ = followEvents;
  if (followEvents) XSelectInput(display_, root_, SubstructureNotifyMask | PropertyChangeMask);
  return true;
}

void ExcludedWindows::noteEvent(const XEvent& event) {
  switch (event.type) {
    case MapNotify:
      // Marked before mapping: look again.
      marked_.erase(event.xmap.window);
      stale_ = true;
      return;
    case DestroyNotify:
      marked_.erase(event.xdestroywindow.window);
      stale_ = true;
      return;
    case CreateNotify:
    case UnmapNotify:
    case ConfigureNotify:
    case ReparentNotify:
    case CirculateNotify:
    case GravityNotify: stale_ = true; return;
    case PropertyNotify:
      if (event.xproperty.window == root_ && event.xproperty.atom == rootPixmap_) stale_ = true;
      return;
    default: break;
  }
  if (damageEventBase_ >= 0 && event.type == damageEventBase_ + XDamageNotify) {
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    notified_.insert(notify.damage);
  }
}

bool ExcludedWindows::isMarked(Window window) {
  auto found = marked_.find(window);
  if (found != marked_.end()) return found->second;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool marked = XGetWindowProperty(display_, window, marker_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                         &after, &data) == Success &&
                      type == XA_CARDINAL && count == 1;
  if (data) XFree(data);
  marked_[window] = marked;
  return marked;
}

void ExcludedWindows::refresh() {
  if (!stale_) return;
  stale_ = !followEvents_;
  // Without map events, a window marked since the last look goes unseen.
  if (!followEvents_) marked_.clear();
  std::vector<Window> stack;  // bottom first
  {
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) stack.assign(children, children + count);
    if (children) XFree(children);
  }
  // Forget windows that are gone, so the answers stay bounded.
  for (auto it = marked_.begin(); it != marked_.end();) {
    it = std::find(stack.begin(), stack.end(), it->first) == stack.end() ? marked_.erase(it) : std::next(it);
  }
  // A marked window that came, went or moved, or one above it that did: its
  // rectangles may now show something else.
  const auto shape = [this] {
    std::vector<PixelRect> rects;
    for (const Plan& plan : plans_) {
      rects.push_back(plan.rect);
      rects.insert(rects.end(), plan.above.begin(), plan.above.end());
      rects.push_back(PixelRect{});
    }
    return rects;
  };
  const std::vector<PixelRect> before = shape();
  plans_.clear();
  std::map<Window, std::optional<XWindowAttributes>> attributes;
  auto attributesOf = [&](Window window) -> const std::optional<XWindowAttributes>& {
    auto found = attributes.find(window);
    if (found != attributes.end()) return found->second;
    XWindowAttributes a{};
    std::optional<XWindowAttributes> answer;
    if (XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable && a.c_class == InputOutput) {
      answer = a;
    }
    return attributes.emplace(window, answer).first->second;
  };
  std::set<Window> beneathAll;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (!isMarked(stack[i])) continue;
    const auto& marked = attributesOf(stack[i]);
    if (!marked) continue;
    Plan plan;
    plan.rect = PixelRect{marked->x, marked->y, marked->width + 2 * marked->border_width,
                          marked->height + 2 * marked->border_width};
    for (std::size_t j = 0; j < i; ++j) {
      if (isMarked(stack[j])) continue;
      const auto& below = attributesOf(stack[j]);
      if (!below || (below->depth != 24 && below->depth != 32)) continue;
      const PixelRect inside{below->x + below->border_width, below->y + below->border_width, below->width,
                             below->height};
      if (inside.intersection(plan.rect).isEmpty()) continue;
      plan.beneath.push_back(Beneath{stack[j], inside, below->depth, below->visual});
      beneathAll.insert(stack[j]);
    }
    // What lies above it is on the screen as it should be: a menu or a
    // tooltip over the pill stays in the picture.
    for (std::size_t j = i + 1; j < stack.size() && plan.above.size() < kMaxAbove; ++j) {
      if (isMarked(stack[j])) continue;
      const auto& over = attributesOf(stack[j]);
      if (!over) continue;
      const PixelRect outer{over->x, over->y, over->width + 2 * over->border_width,
                            over->height + 2 * over->border_width};
      const PixelRect cut = outer.intersection(plan.rect);
      if (!cut.isEmpty()) plan.above.push_back(cut);
    }
    plan.uncovered = without(plan.rect, plan.above);
    plans_.push_back(std::move(plan));
  }
  background_ = None;
  if (!plans_.empty()) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root_, rootPixmap_, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_PIXMAP && format == 32 && count == 1) {
      background_ = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
  }
  if (trackDamage_) watch(beneathAll);
  std::size_t largest = 0;
  for (const Plan& plan : plans_) {
    largest = std::max(largest, static_cast<std::size_t>(plan.rect.width) * plan.rect.height * 4);
  }
  if (shm_ && largest > 0 && (!segment_ || segment_->bytes() < largest)) {
    segment_.reset();
    segment_ = ShmSegment::create(display_, largest);
  }
  // A marked window that came, went or moved: its rectangles may now show
  // something else.
  std::vector<PixelRect> after;
  for (const Plan& plan : plans_) after.push_back(plan.rect);
  const auto same = [](const PixelRect& a, const PixelRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  if (!std::equal(before.begin(), before.end(), after.begin(), after.end(), same)) {
    pending_.insert(pending_.end(), before.begin(), before.end());
    pending_.insert(pending_.end(), after.begin(), after.end());
  }
}

void ExcludedWindows::watch(const std::set<Window>& windows) {
  for (auto it = damages_.begin(); it != damages_.end();) {
    if (windows.contains(it->first)) {
      ++it;
      continue;
    }
    XDamageDestroy(display_, it->second);
    notified_.erase(it->second);
    it = damages_.erase(it);
  }
  for (Window window : windows) {
    if (damages_.contains(window)) continue;
    damages_[window] = XDamageCreate(display_, window, XDamageReportNonEmpty);
    // Unwatched until now: what it shows beneath may have changed.
    for (const Plan& plan : plans_) {
      for (const Beneath& b : plan.beneath) {
        if (b.window == window) pending_.push_back(plan.rect.intersection(b.rect));
      }
    }
  }
}

bool ExcludedWindows::covers(const PixelRect& r) const {
  return std::any_of(plans_.begin(), plans_.end(), [&](const Plan& plan) {
    return plan.rect.contains(r) && std::none_of(plan.above.begin(), plan.above.end(),
                                                 [&](const PixelRect& a) { return a.intersection(r).width > 0; });
  });
}

void ExcludedWindows::takeDamage(std::vector<PixelRect>& out) {
  out.insert(out.end(), pending_.begin(), pending_.end());
  pending_.clear();
  if (notified_.empty()) return;
  for (const auto& [window, damage] : damages_) {
    if (!notified_.contains(damage)) continue;
    XDamageSubtract(display_, damage, None, scratch_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display_, scratch_, &count);
    for (const Plan& plan : plans_) {
      for (const Beneath& b : plan.beneath) {
        if (b.window != window) continue;
        for (int i = 0; i < count; ++i) {
          const PixelRect changed =
              PixelRect{b.rect.x + rects[i].x, b.rect.y + rects[i].y, rects[i].width, rects[i].height}.intersection(
                  plan.rect);
          if (!changed.isEmpty()) out.push_back(changed);
        }
      }
    }
    if (rects) XFree(rects);
  }
  notified_.clear();
}

ImagePtr ExcludedWindows::read(Drawable drawable, Visual* visual, int depth, const PixelRect& piece) {
  const auto width = static_cast<unsigned>(piece.width);
  const auto height = static_cast<unsigned>(piece.height);
  if (segment_ && static_cast<std::size_t>(piece.width) * piece.height * 4 <= segment_->bytes()) {
    ImagePtr image(XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, segment_->info(),
                                   width, height));
    if (image && static_cast<std::size_t>(image->bytes_per_line) * image->height <= segment_->bytes()) {
      image->data = segment_->info()->shmaddr;
      if (XShmGetImage(display_, drawable, image.get(), piece.x, piece.y, AllPlanes)) return image;
    }
  }
  return ImagePtr(XGetImage(display_, drawable, piece.x, piece.y, width, height, AllPlanes, ZPixmap));
}

void ExcludedWindows::fillBackground(std::uint8_t* pixels, int stride, const PixelRect& area, const PixelRect& part) {
  ImagePtr image;
  if (background_ != None) {
    // A desktop background set the usual way; anything else reads as black.
    const int screen = DefaultScreen(display_);
    image = read(background_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), part);
    if (image && !bgrxLayout(image.get())) image.reset();
  }
  for (int y = 0; y < part.height; ++y) {
    std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(part.y - area.y + y) * stride + (part.x - area.x) * 4;
    if (image) {
      copyRow(row, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line, part.width);
    } else {
      for (int x = 0; x < part.width; ++x) std::memcpy(row + x * 4, "\0\0\0\xff", 4);
    }
  }
}

void ExcludedWindows::paintBeneath(std::uint8_t* pixels, int stride, const PixelRect& area) {
  for (const Plan& plan : plans_) {
    for (const PixelRect& uncovered : plan.uncovered) paintBeneath(plan, pixels, stride, area, uncovered);
  }
}

void ExcludedWindows::paintBeneath(const Plan& plan, std::uint8_t* pixels, int stride, const PixelRect& area,
                                   const PixelRect& uncovered) {
  const PixelRect part = uncovered.intersection(area);
  if (part.isEmpty()) return;
  fillBackground(pixels, stride, area, part);
  for (const Beneath& b : plan.beneath) {
    const PixelRect piece = part.intersection(b.rect);
    if (piece.isEmpty()) continue;
    ImagePtr image =
        read(b.window, b.visual, b.depth, PixelRect{piece.x - b.rect.x, piece.y - b.rect.y, piece.width, piece.height});
    if (!image || !bgrxLayout(image.get())) continue;
    for (int y = 0; y < piece.height; ++y) {
      std::uint8_t* dst = pixels + static_cast<std::ptrdiff_t>(piece.y - area.y + y) * stride + (piece.x - area.x) * 4;
      // Copied as they are, translucent windows too: the server paints
      // redirected windows onto the screen that way.
      copyRow(dst, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line, piece.width);
    }
  }
}

}  // namespace x11

}  // namespace vantrel
