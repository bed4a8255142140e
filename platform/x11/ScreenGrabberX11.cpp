// Our headers first: Xlib defines a `Status` macro.
#include "platform/x11/ScreenGrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstring>
#include <mutex>

#include "platform/x11/ExcludedWindows.h"
#include "platform/x11/X11Handles.h"

namespace vantrel {

namespace {

// One colour channel of a pixel value scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long max = (1UL << bits) - 1;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  X11ScreenGrabber(x11::DisplayPtr display, std::unique_ptr<DisplayInfo> info)
      : display_(std::move(display)), info_(std::move(info)), excluded_(display_.get(), false) {
    // Grabs come seldom: events would pile up between them.
    excluded_.start(false);
  }

  std::optional<RasterImage> grabMainDisplay() override {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    const PixelRect rect = x11::mainDisplayRect(d);
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    excluded_.refresh();
    x11::ImagePtr image(XGetImage(d, DefaultRootWindow(d), rect.x, rect.y, static_cast<unsigned>(rect.width),
                                  static_cast<unsigned>(rect.height), AllPlanes, ZPixmap));
    if (!image || image->width != rect.width || image->height != rect.height) return std::nullopt;

    RasterImage out{static_cast<int>(rect.width), static_cast<int>(rect.height), {}};
    out.bgrx.resize(static_cast<std::size_t>(rect.width) * rect.height * RasterImage::kBytesPerPixel);
    const std::size_t rowBytes = static_cast<std::size_t>(rect.width) * RasterImage::kBytesPerPixel;
    const bool nativeLayout = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                              image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int y = 0; y < rect.height; ++y) {
      std::uint8_t* dst = out.bgrx.data() + y * rowBytes;
      if (nativeLayout) {
        std::memcpy(dst, image->data + static_cast<std::size_t>(y) * image->bytes_per_line, rowBytes);
        for (std::size_t i = 3; i < rowBytes; i += 4) dst[i] = 0xff;
        continue;
      }
      for (int x = 0; x < rect.width; ++x, dst += 4) {
        const unsigned long pixel = XGetPixel(image.get(), x, y);
        dst[0] = channel(pixel, image->blue_mask);
        dst[1] = channel(pixel, image->green_mask);
        dst[2] = channel(pixel, image->red_mask);
        dst[3] = 0xff;
      }
    }
    excluded_.paintBeneath(out.bgrx.data(), static_cast<int>(rowBytes), rect);
    return out;
  }

  std::optional<DisplayBounds> mainDisplayBounds() override { return info_->mainDisplayBounds(); }

 private:
  std::mutex mutex_;
  x11::DisplayPtr display_;
  std::unique_ptr<DisplayInfo> info_;
  x11::ExcludedWindows excluded_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> makeX11ScreenGrabber(const std::string& displayName) {
  auto display = x11::openDisplay(displayName);
  auto info = makeX11DisplayInfo(displayName);
  if (!display || !info) return nullptr;
  return std::make_unique<X11ScreenGrabber>(std::move(display), std::move(info));
}

}  // namespace vantrel
