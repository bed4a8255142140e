// The MIT-SHM capture with XDamage against a real Xvfb: the pixels of a
// painted window, the regions a changing window damages, and nothing at all
// from a still screen.
#include <gtest/gtest.h>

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

  // One typed character damages a small region inside the window.
  focus(*client);
  device->capture(device->mainDisplay(), true, pixels, damage);
  ASSERT_TRUE(server_->run({"xdotool", "type", "x"}));
  ASSERT_TRUE(client->waitForLine("key_press"));
  ASSERT_EQ(grab(*device, true, pixels, damage), CaptureStatus::ok);
  ASSERT_FALSE(damage.empty());
  bool inWindow = false;
  for (const auto& rect : damage) {
    inWindow |= rect.x >= 200 && rect.y >= 150 && rect.width * rect.height <= 400 * 300;
  }
  EXPECT_TRUE(inWindow);
}

TEST_F(ScreenCaptureDeviceTest, AnAnimatedWindowKeepsDamagingTheScreen) {
  auto device = makeX11ScreenCaptureDevice(server_->displayName(), true);
  ASSERT_TRUE(device);
  auto client = startClient("Animated", {"--fill", "2040a0", "--animate"});
  CapturedPixels pixels;
  std::vector<PixelRect> damage;
  int grabs = 0;
  const auto end = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < end) {
    if (device->capture(device->mainDisplay(), true, pixels, damage) == CaptureStatus::ok) ++grabs;
    std::this_thread::sleep_for(16ms);  // a grab per frame, as the capture loop paces
  }
  EXPECT_GE(grabs, 15) << "a square moving 60 times a second";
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
