// The MIT-SHM capture with XDamage against a real Xvfb: the pixels of a
// painted window, the regions a changing window damages, and nothing at all
// from a still screen.
#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

#include "platform/x11/ScreenCaptureDevice.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XDesktopTest.h"

namespace vantrel {
namespace {

using test::waitUntil;

using namespace std::chrono_literals;

class ScreenCaptureDeviceTest : public test::XDesktopTest {
 protected:
  // The pixel at (x, y) of a grab of the whole display, as 0xRRGGBB.
  static std::uint32_t pixel(const CapturedPixels& pixels, int x, int y) {
    const std::uint8_t* p = pixels.bgrx + static_cast<std::ptrdiff_t>(y) * pixels.stride + x * 4;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  }

  // Grabs until a grab succeeds (or gives up); the damage of every call is
  // gathered.
  CaptureStatus grab(ScreenCaptureDevice& device, bool onlyIfDamaged, CapturedPixels& pixels,
                     std::vector<PixelRect>& damage, std::chrono::milliseconds patience = 2s) {
    std::vector<PixelRect> gathered;
    CaptureStatus status = CaptureStatus::timeout;
    (void)waitUntil(
        "a grab",
        [&] {
          status = device.capture(device.mainDisplay(), onlyIfDamaged, pixels, damage);
          gathered.insert(gathered.end(), damage.begin(), damage.end());
          return status == CaptureStatus::ok;
        },
        patience);
    damage = gathered;
    return status;
  }
};

TEST_F(ScreenCaptureDeviceTest, AWindowsPixelsAndItsChangesAreCaptured) {
  auto device = makeX11ScreenCaptureDevice(server_->displayName(), true);
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->tracksDamage());
  EXPECT_EQ(device->mainDisplay(), (PixelRect{0, 0, 1280, 800}));

  auto client = startClient("Painted", {"--fill", "20a040", "--echo"});
  ASSERT_TRUE(server_->run({"xdotool", "windowmove", "--sync", std::to_string(client->windowId()), "200", "150"}));
  CapturedPixels pixels;
  std::vector<PixelRect> damage;
  ASSERT_EQ(grab(*device, false, pixels, damage), CaptureStatus::ok);
  ASSERT_EQ(pixels.width, 1280);
  ASSERT_EQ(pixels.height, 800);
  // Inside the window, below its title.
  EXPECT_TRUE(waitUntil("the painted pixel in a grab",
                        [&] {
                          grab(*device, false, pixels, damage);
                          return pixel(pixels, 400, 300) == 0x20a040;
                        }))
      << std::hex << pixel(pixels, 400, 300);

  // Still: nothing to grab, once what the paint left has had time to
  // arrive (nothing tells when it all has).
  std::this_thread::sleep_for(200ms);
  device->capture(device->mainDisplay(), true, pixels, damage);
  EXPECT_EQ(device->capture(device->mainDisplay(), true, pixels, damage), CaptureStatus::timeout);
  EXPECT_TRUE(damage.empty());

  // One typed character damages a small region inside the window; its
  // notification wakes a wait on the device's descriptor.
  focus(*client);
  EXPECT_TRUE(waitUntil("a still screen", [&] {
    return device->capture(device->mainDisplay(), true, pixels, damage) == CaptureStatus::timeout;
  }));
  ASSERT_GE(device->eventDescriptor(), 0);
  ASSERT_TRUE(server_->run({"xdotool", "type", "x"}));
  ASSERT_TRUE(client->waitForLine("key_press"));
  pollfd readable{device->eventDescriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 2000), 1);
  EXPECT_TRUE(waitUntil("the damage notification", [&] { return device->takeDamageEvents(); }));
  ASSERT_EQ(grab(*device, true, pixels, damage), CaptureStatus::ok);
  ASSERT_FALSE(damage.empty());
  bool inWindow = false;
  for (const auto& rect : damage) {
    inWindow |= rect.x >= 200 && rect.y >= 150 && rect.width * rect.height <= 400 * 300;
  }
  EXPECT_TRUE(inWindow);

  // The next character alone: only its part is grabbed, with the pixels
  // the whole screen shows there.
  EXPECT_TRUE(waitUntil("a still screen", [&] {
    return device->capture(device->mainDisplay(), true, pixels, damage) == CaptureStatus::timeout;
  }));
  ASSERT_TRUE(server_->run({"xdotool", "type", "y"}));
  ASSERT_TRUE(client->waitForLine("key_press"));
  CapturedPixels part;
  ASSERT_TRUE(waitUntil("a grab of the changed part", [&] {
    return device->captureDamagedPart(device->mainDisplay(), part, damage) == CaptureStatus::ok;
  }));
  EXPECT_LT(part.width * part.height, 400 * 300);
  EXPECT_EQ(part.x % 2, 0);
  EXPECT_EQ(part.y % 2, 0);
  EXPECT_GE(part.x, 200);
  std::vector<std::uint32_t> seen;
  for (int y = 0; y < part.height; ++y) {
    for (int x = 0; x < part.width; ++x) seen.push_back(pixel(part, x, y));
  }
  ASSERT_EQ(device->capture(device->mainDisplay(), false, pixels, damage), CaptureStatus::ok);
  std::size_t mismatches = 0;
  for (int y = 0; y < part.height; ++y) {
    for (int x = 0; x < part.width; ++x) {
      mismatches += seen[static_cast<std::size_t>(y * part.width + x)] != pixel(pixels, part.x + x, part.y + y);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(ScreenCaptureDeviceTest, AnAnimatedWindowKeepsDamagingTheScreen) {
  auto device = makeX11ScreenCaptureDevice(server_->displayName(), true);
  ASSERT_TRUE(device);
  auto client = startClient("Animated", {"--fill", "2040a0", "--animate"});
  CapturedPixels pixels;
  std::vector<PixelRect> damage;
  // Damage keeps coming: every grab after the first finds new damage soon.
  // How many come a second is the machine's speed, not the device's promise.
  int grabs = 0;
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(waitUntil(
        "the next damaged grab",
        [&] {
          std::this_thread::sleep_for(16ms);  // a grab per frame, as the capture loop paces
          return device->capture(device->mainDisplay(), true, pixels, damage) == CaptureStatus::ok;
        },
        10s))
        << grabs << " damaged grabs before the square stopped damaging the screen";
    ++grabs;
  }
}

TEST_F(ScreenCaptureDeviceTest, ThePollingBackendGrabsEveryTimeAndReportsNoDamage) {
  auto device = makeX11ScreenCaptureDevice(server_->displayName(), false);
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->tracksDamage());
  CapturedPixels pixels;
  std::vector<PixelRect> damage;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(device->capture(PixelRect{100, 50, 320, 240}, true, pixels, damage), CaptureStatus::ok);
    EXPECT_TRUE(damage.empty());
  }
  EXPECT_EQ(pixels.width, 320);
  EXPECT_EQ(pixels.height, 240);
  EXPECT_EQ(device->capture(PixelRect{1200, 0, 320, 240}, false, pixels, damage), CaptureStatus::reinit)
      << "a region past the display";
}

}  // namespace
}  // namespace vantrel
