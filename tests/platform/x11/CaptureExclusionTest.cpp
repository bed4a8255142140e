// A window kept out of the screen grabs (the session pill) against a real
// Xvfb: the person at the display sees it, every grab path shows what lies
// beneath it instead, changes beneath it still count as damage, and its own
// repaints do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/x11/CaptureExclusion.h"
#include "platform/x11/ScreenCaptureDevice.h"
#include "platform/x11/ScreenGrabber.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

// Last: Xlib defines macros (Status, None, Bool) that would rename our types.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantrel {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

constexpr std::uint32_t kBeneath = 0x3366cc;
constexpr std::uint32_t kPill = 0xee2211;
// The pill's rectangle, over the beneath window's.
constexpr PixelRect kPillRect{500, 14, 280, 56};
constexpr PixelRect kBeneathRect{300, 0, 680, 300};
// A menu over the pill's right end and below it.
constexpr std::uint32_t kMenu = 0x44aa66;
constexpr PixelRect kMenuRect{700, 40, 160, 120};
// Another screen's pill, half over the beneath window, half over the root.
constexpr PixelRect kOtherPillRect{200, 240, 200, 56};

// One unmanaged solid window on its own connection.
class SolidWindow {
 public:
  // `colour` with an alpha byte other than 0 (premultiplied) makes a
  // translucent window of depth 32.
  SolidWindow(const std::string& display, const PixelRect& rect, std::uint32_t colour)
      : display_(XOpenDisplay(display.c_str())) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    unsigned long mask = CWOverrideRedirect | CWBackPixel;
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    XVisualInfo argb{};
    if ((colour >> 24) != 0 && XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &argb)) {
      depth = 32;
      visual = argb.visual;
      attributes.colormap = XCreateColormap(display_, DefaultRootWindow(display_), visual, AllocNone);
      attributes.border_pixel = 0;
      mask |= CWColormap | CWBorderPixel;
    }
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), rect.x, rect.y, static_cast<unsigned>(rect.width),
                            static_cast<unsigned>(rect.height), 0, depth, InputOutput, visual, mask, &attributes);
    XSync(display_, False);
  }
  ~SolidWindow() { XCloseDisplay(display_); }
  unsigned long id() const { return window_; }
  void map() {
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  void unmap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
  }
  // Paints `rect` (window coordinates) in `colour`.
  void fill(const PixelRect& rect, std::uint32_t colour) {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, colour);
    XFillRectangle(display_, window_, gc, rect.x, rect.y, static_cast<unsigned>(rect.width),
                   static_cast<unsigned>(rect.height));
    XFreeGC(display_, gc);
    XSync(display_, False);
  }
  // Where the server has it and whether it shows, for a failure's message.
  std::string state() {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, window_, &a)) return "gone";
    return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
           std::to_string(a.height) + (a.map_state == IsViewable ? " viewable" : " not viewable");
  }

 private:
  Display* display_;
  Window window_ = 0;
};

std::uint32_t pixelAt(const std::uint8_t* bgrx, int stride, int x, int y) {
  const std::uint8_t* p = bgrx + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

std::string hex(std::uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", colour);
  return text;
}

using Points = std::vector<std::pair<int, int>>;
// Grabs of the whole main display through one grab path opened once (what
// it learnt of the windows carries over); the colours at the points asked for.
using Grab = std::function<std::optional<std::vector<std::uint32_t>>(const Points&)>;

struct GrabPathCase {
  std::string name;
  std::function<Grab(const std::string& display)> open;
};
void PrintTo(const GrabPathCase& path, std::ostream* out) { *out << path.name; }

Grab viaDevice(bool trackDamage, const std::string& display) {
  std::shared_ptr<ScreenCaptureDevice> device = makeX11ScreenCaptureDevice(display, trackDamage);
  return [device](const Points& points) -> std::optional<std::vector<std::uint32_t>> {
    if (!device) return std::nullopt;
    CapturedPixels pixels;
    std::vector<PixelRect> damage;
    if (device->capture(device->mainDisplay(), false, pixels, damage) != CaptureStatus::ok) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (auto [x, y] : points) out.push_back(pixelAt(pixels.bgrx, pixels.stride, x, y));
    return out;
  };
}

Grab viaStillFrames(const std::string& display) {
  std::shared_ptr<ScreenGrabber> grabber = makeX11ScreenGrabber(display);
  return [grabber](const Points& points) -> std::optional<std::vector<std::uint32_t>> {
    if (!grabber) return std::nullopt;
    auto image = grabber->grabMainDisplay();
    if (!image) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (auto [x, y] : points) out.push_back(pixelAt(image->bgrx.data(), image->width * 4, x, y));
    return out;
  };
}

const GrabPathCase kGrabPaths[] = {
    {"VideoWithDamage", [](const std::string& d) { return viaDevice(true, d); }},
    {"VideoPolling", [](const std::string& d) { return viaDevice(false, d); }},
    {"StillFrame", viaStillFrames},
};

// A shared X server on a loaded machine can take seconds to show a change.
constexpr std::chrono::seconds kLoadedServer{30};

::testing::AssertionResult waitLoaded(std::string_view what, const std::function<bool()>& condition) {
  return waitUntil(what, condition, kLoadedServer);
}

class CaptureExclusionTest : public ::testing::TestWithParam<GrabPathCase> {
 protected:
  void SetUp() override {
    VANTREL_START_X_OR_SKIP(server_);
    beneath_ = std::make_unique<SolidWindow>(server_->displayName(), kBeneathRect, kBeneath);
    beneath_->map();
    pill_ = std::make_unique<SolidWindow>(server_->displayName(), kPillRect, kPill);
    otherPill_ = std::make_unique<SolidWindow>(server_->displayName(), kOtherPillRect, kPill);
  }
  // Opens the exclusion and shows the pill, marked, as the overlay does.
  void showExcludedPill() {
    std::string whyNot;
    exclusion_ = CaptureExclusion::open(server_->displayName(), whyNot);
    ASSERT_TRUE(exclusion_) << whyNot;
    ASSERT_TRUE(exclusion_->exclude(pill_->id()));
    ASSERT_TRUE(exclusion_->exclude(otherPill_->id()));
    pill_->map();
    otherPill_->map();
    ASSERT_TRUE(
        waitLoaded("the pill on the screen", [&] { return rootColour(kPillRect.x + 10, kPillRect.y + 10) == kPill; }));
  }
  std::uint32_t rootColour(int x, int y) {
    const std::string rgb = server_->rootPixel(x, y);
    unsigned r = 0, g = 0, b = 0;
    std::sscanf(rgb.c_str(), "%u,%u,%u", &r, &g, &b);
    return (r << 16) | (g << 8) | b;
  }

  std::unique_ptr<test::XTestServer> server_;
  std::unique_ptr<SolidWindow> beneath_;
  std::unique_ptr<SolidWindow> pill_;
  std::unique_ptr<SolidWindow> otherPill_;
  std::unique_ptr<CaptureExclusion> exclusion_;
};

TEST_P(CaptureExclusionTest, GrabsShowWhatLiesBeneathTheMarkedWindowWhileThePersonSeesIt) {
  const Grab grab = GetParam().open(server_->displayName());
  const std::vector<std::pair<int, int>> points{
      {kPillRect.x, kPillRect.y},                                               // its corner
      {kPillRect.x + kPillRect.width / 2, kPillRect.y + kPillRect.height / 2},  // its middle
      {kPillRect.x + kPillRect.width - 1, kPillRect.y + kPillRect.height - 1},  // its far corner
      {kPillRect.x - 20, kPillRect.y + 10},                                     // beside it
      {kOtherPillRect.x + 150, kOtherPillRect.y + 20},                          // the other pill's part over the window
  };
  // Where the other pill covers the bare root, the grabs show the root.
  const std::pair<int, int> overRoot{kOtherPillRect.x + 20, kOtherPillRect.y + 20};
  const std::uint32_t root = rootColour(overRoot.first, overRoot.second);
  // Unmarked, a window is grabbed like any other.
  pill_->map();
  ASSERT_TRUE(waitLoaded("the unmarked window grabbed", [&] {
    auto seen = grab(points);
    return seen && (*seen)[1] == kPill;
  }));
  pill_->unmap();

  showExcludedPill();
  std::optional<std::vector<std::uint32_t>> seen;
  // The windows beneath are read from their own pictures, drawn once the
  // server has handled the redirection of each pill: on a busy machine one
  // point can show it before another.
  const auto allBeneath = [&] {
    return std::all_of(seen->begin(), seen->end(), [](std::uint32_t colour) { return colour == kBeneath; });
  };
  EXPECT_TRUE(
      waitLoaded("a grab of what lies beneath", [&] { return (seen = grab(points)).has_value() && allBeneath(); }))
      << "the window beneath: " << beneath_->state()
      << "; the screen beside the pill: " << hex(rootColour(points[3].first, points[3].second));
  ASSERT_TRUE(seen);
  std::optional<std::vector<std::uint32_t>> bare;
  EXPECT_TRUE(waitLoaded("the root beneath the other pill",
                         [&] { return (bare = grab({overRoot})).has_value() && bare->front() == root; }));
  ASSERT_TRUE(bare);
  EXPECT_EQ(hex(bare->front()), hex(root)) << "the root beneath the other pill";
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(hex((*seen)[i]), hex(kBeneath)) << "at " << points[i].first << "," << points[i].second;
  }
  EXPECT_EQ(rootColour(kPillRect.x + kPillRect.width / 2, kPillRect.y + kPillRect.height / 2), kPill)
      << "the person at the display no longer sees it";

  // Hidden again, the grabs show the screen as it is.
  pill_->unmap();
  otherPill_->unmap();
  beneath_->fill(PixelRect{kPillRect.x - kBeneathRect.x, kPillRect.y, 40, 40}, 0x00ff00);
  ASSERT_TRUE(waitLoaded("the screen as it is", [&] {
    auto after = grab(points);
    return after && (*after)[0] == 0x00ff00;
  }));
}

TEST_P(CaptureExclusionTest, WindowsAboveTheMarkedWindowStayInTheGrabs) {
  const Grab grab = GetParam().open(server_->displayName());
  showExcludedPill();
  SolidWindow menu(server_->displayName(), kMenuRect, kMenu);
  menu.map();
  ASSERT_TRUE(waitLoaded("the menu over the pill on the screen",
                         [&] { return rootColour(kMenuRect.x + 10, kMenuRect.y + 10) == kMenu; }));
  const Points points{
      {kMenuRect.x + 10, kMenuRect.y + 10},                                     // the menu, over the pill
      {kPillRect.x + kPillRect.width - 1, kPillRect.y + kPillRect.height - 1},  // the pill's far corner, under it
      {kPillRect.x + 10, kPillRect.y + 10},                                     // the pill beside the menu
      {kMenuRect.x + 10, kMenuRect.y + 10 - (kMenuRect.y - kPillRect.y)},       // the pill just above the menu
  };
  const std::uint32_t expected[] = {kMenu, kMenu, kBeneath, kBeneath};
  std::optional<std::vector<std::uint32_t>> seen;
  const auto asExpected = [&] { return std::equal(seen->begin(), seen->end(), std::begin(expected)); };
  EXPECT_TRUE(waitLoaded("the menu kept and the pill left out",
                         [&] { return (seen = grab(points)).has_value() && asExpected(); }))
      << "the menu: " << menu.state();
  ASSERT_TRUE(seen);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(hex((*seen)[i]), hex(expected[i])) << "at " << points[i].first << "," << points[i].second;
  }

  // Gone again, the place it had over the pill shows what lies beneath.
  menu.unmap();
  EXPECT_TRUE(waitLoaded("beneath the pill where the menu was", [&] {
    auto after = grab({points[0]});
    return after && after->front() == kBeneath;
  }));
}

INSTANTIATE_TEST_SUITE_P(GrabPaths, CaptureExclusionTest, ::testing::ValuesIn(kGrabPaths),
                         [](const auto& info) { return info.param.name; });

class CaptureExclusionDamageTest : public CaptureExclusionTest {};

TEST_F(CaptureExclusionDamageTest, ChangesBeneathCountAndTheMarkedWindowsOwnDrawingDoesNot) {
  auto device = makeX11ScreenCaptureDevice(server_->displayName(), true);
  ASSERT_TRUE(device);
  CapturedPixels pixels;
  std::vector<PixelRect> damage;
  showExcludedPill();
  const auto still = [&] {
    return waitLoaded("a still screen", [&] {
      return device->capture(device->mainDisplay(), true, pixels, damage) == CaptureStatus::timeout;
    });
  };
  ASSERT_TRUE(still());

  // The pill repaints itself: nothing the grabs show changed.
  pill_->fill(PixelRect{0, 0, kPillRect.width, kPillRect.height}, 0x101010);
  ASSERT_TRUE(waitLoaded("the repaint on the screen",
                         [&] { return rootColour(kPillRect.x + 5, kPillRect.y + 5) == 0x101010u; }));
  EXPECT_EQ(device->capture(device->mainDisplay(), true, pixels, damage), CaptureStatus::timeout)
      << "the pill's own drawing brought damage";

  // A change wholly under the pill is damage there, and the grab shows it.
  const PixelRect under{kPillRect.x + 100, kPillRect.y + 10, 40, 20};
  beneath_->fill(PixelRect{under.x - kBeneathRect.x, under.y - kBeneathRect.y, under.width, under.height}, 0xffff00);
  std::vector<PixelRect> gathered;
  ASSERT_TRUE(waitLoaded("the change beneath grabbed", [&] {
    const CaptureStatus status = device->capture(device->mainDisplay(), true, pixels, damage);
    gathered.insert(gathered.end(), damage.begin(), damage.end());
    return status == CaptureStatus::ok && pixelAt(pixels.bgrx, pixels.stride, under.x + 20, under.y + 10) == 0xffff00;
  }));
  bool covered = false;
  for (const PixelRect& r : gathered) {
    covered |= r.x <= under.x && r.y <= under.y && r.x + r.width >= under.x + under.width &&
               r.y + r.height >= under.y + under.height;
  }
  EXPECT_TRUE(covered) << "no damage over the change";
  EXPECT_EQ(rootColour(under.x + 20, under.y + 10), 0x101010u) << "the pill still covers it";
  CapturedPixels part;
  ASSERT_TRUE(still());
  beneath_->fill(PixelRect{under.x - kBeneathRect.x, under.y - kBeneathRect.y, under.width, under.height}, 0x00ffff);
  ASSERT_TRUE(waitLoaded("the changed part", [&] {
    return device->captureDamagedPart(device->mainDisplay(), part, damage) == CaptureStatus::ok;
  }));
  EXPECT_LE(part.width * part.height, kPillRect.width * kPillRect.height);
  EXPECT_EQ(hex(pixelAt(part.bgrx, part.stride, under.x + 20 - part.x, under.y + 10 - part.y)), hex(0x00ffff));
}

// A menu over the pill draws itself: that is damage the grabs must send.
TEST_F(CaptureExclusionDamageTest, DrawingOfAWindowAboveTheMarkedWindowCounts) {
  auto device = makeX11ScreenCaptureDevice(server_->displayName(), true);
  ASSERT_TRUE(device);
  showExcludedPill();
  SolidWindow menu(server_->displayName(), kMenuRect, kMenu);
  menu.map();
  CapturedPixels pixels;
  std::vector<PixelRect> damage;
  ASSERT_TRUE(waitLoaded("a still screen with the menu", [&] {
    return device->capture(device->mainDisplay(), true, pixels, damage) == CaptureStatus::timeout;
  }));
  // Wholly inside the pill's rectangle, where only the menu shows.
  const PixelRect drawn{kMenuRect.x + 10, kMenuRect.y + 4, 20, 10};
  ASSERT_TRUE(kPillRect.contains(drawn));
  menu.fill(PixelRect{drawn.x - kMenuRect.x, drawn.y - kMenuRect.y, drawn.width, drawn.height}, 0xff00ff);
  EXPECT_TRUE(waitLoaded("the menu's drawing grabbed",
                         [&] {
                           return device->capture(device->mainDisplay(), true, pixels, damage) == CaptureStatus::ok &&
                                  pixelAt(pixels.bgrx, pixels.stride, drawn.x + 5, drawn.y + 5) == 0xff00ff;
                         }))
      << "the menu: " << menu.state();
}

// A translucent window beneath the pill, half over it: the grab shows under
// the pill what the screen shows beside it.
TEST_F(CaptureExclusionDamageTest, TranslucentWindowsBeneathLookAsTheScreenShowsThem) {
  SolidWindow glass(server_->displayName(), PixelRect{kPillRect.x - 60, kPillRect.y, 120, 40}, 0x80402000);
  glass.map();
  showExcludedPill();
  const std::pair<int, int> beside{kPillRect.x - 30, kPillRect.y + 20};
  const std::pair<int, int> under{kPillRect.x + 30, kPillRect.y + 20};
  const std::uint32_t shown = rootColour(beside.first, beside.second);
  ASSERT_NE(shown, kBeneath) << "the window is not on the screen";
  auto seen = kGrabPaths[0].open(server_->displayName())({under, beside});
  ASSERT_TRUE(seen);
  EXPECT_EQ(hex((*seen)[1]), hex(shown));
  EXPECT_EQ(hex((*seen)[0]), hex(shown)) << "under the pill";
}

}  // namespace
}  // namespace vantrel
