#pragma once
// A grabber that hands out a gradient image of a set size, or fails.

#include <mutex>

#include "platform/x11/ScreenGrabber.h"

namespace vantrel {

class FakeScreenGrabber final : public ScreenGrabber {
 public:
  FakeScreenGrabber(int pixelWidth = 1280, int pixelHeight = 800,
                    std::optional<DisplayBounds> bounds = DisplayBounds{0, 0, 1280, 800})
      : width_(pixelWidth), height_(pixelHeight), bounds_(bounds) {}

  std::optional<RasterImage> grabMainDisplay() override {
    std::lock_guard lock(mutex_);
    ++grabs_;
    if (failGrab_) return std::nullopt;
    RasterImage image = RasterImage::filled(width_, height_, 0, 0, 0);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        std::uint8_t* p = image.bgrx.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
        p[0] = static_cast<std::uint8_t>(x ^ y);
        p[1] = static_cast<std::uint8_t>(y * 3);
        p[2] = static_cast<std::uint8_t>(x * 5);
      }
    }
    return image;
  }
  std::optional<DisplayBounds> mainDisplayBounds() override {
    std::lock_guard lock(mutex_);
    return bounds_;
  }

  void setFailGrab(bool fail) {
    std::lock_guard lock(mutex_);
    failGrab_ = fail;
  }
  int grabs() const {
    std::lock_guard lock(mutex_);
    return grabs_;
  }

 private:
  mutable std::mutex mutex_;
  int width_;
  int height_;
  std::optional<DisplayBounds> bounds_;
  bool failGrab_ = false;
  int grabs_ = 0;
};

}  // namespace vantrel
