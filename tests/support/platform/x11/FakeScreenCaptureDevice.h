#pragma once
// A screen of one colour that a test repaints and damages by hand.

#include <deque>
#include <mutex>
#include <vector>

#include "platform/x11/ScreenCaptureDevice.h"

namespace vantrel {

class FakeScreenCaptureDevice final : public ScreenCaptureDevice {
 public:
  FakeScreenCaptureDevice(int width, int height, bool trackDamage)
      : main_{0, 0, width, height}, trackDamage_(trackDamage) {
    fill(0x202020);
  }

  PixelRect mainDisplay() const override { return main_; }
  bool tracksDamage() const override { return trackDamage_; }

  CaptureStatus capture(const PixelRect& region, bool onlyIfDamaged, CapturedPixels& pixels,
                        std::vector<PixelRect>& damage) override {
    damage.clear();
    regions.push_back(region);
    if (!scripted.empty()) {
      const CaptureStatus status = scripted.front();
      scripted.pop_front();
      if (status != CaptureStatus::ok) return status;
    }
    if (trackDamage_) {
      damage.swap(pendingDamage_);
      if (onlyIfDamaged && damage.empty()) return CaptureStatus::timeout;
    }
    if (region.x < 0 || region.y < 0 || region.x + region.width > main_.width ||
        region.y + region.height > main_.height) {
      return CaptureStatus::reinit;
    }
    pixels.bgrx = bgrx_.data() + (static_cast<std::size_t>(region.y) * main_.width + region.x) * 4;
    pixels.stride = main_.width * 4;
    pixels.width = region.width;
    pixels.height = region.height;
    ++grabs;
    return CaptureStatus::ok;
  }

  // A number only a manual queue's watches know: a test signals it.
  static constexpr int kEventDescriptor = 1'000'000;
  int eventDescriptor() const override { return trackDamage_ ? kEventDescriptor : -1; }
  bool takeDamageEvents() override { return !pendingDamage_.empty(); }

  void fill(std::uint32_t rgb) {
    bgrx_.resize(static_cast<std::size_t>(main_.width) * main_.height * 4);
    for (std::size_t i = 0; i < bgrx_.size(); i += 4) {
      bgrx_[i] = rgb & 0xff;
      bgrx_[i + 1] = (rgb >> 8) & 0xff;
      bgrx_[i + 2] = (rgb >> 16) & 0xff;
      bgrx_[i + 3] = 0xff;
    }
  }
  void damage(PixelRect rect) { pendingDamage_.push_back(rect); }
  void resize(int width, int height) {
    main_ = PixelRect{0, 0, width, height};
    fill(0x202020);
  }

  std::deque<CaptureStatus> scripted;
  std::vector<PixelRect> regions;
  int grabs = 0;

 private:
  PixelRect main_;
  bool trackDamage_;
  std::vector<std::uint8_t> bgrx_;
  std::vector<PixelRect> pendingDamage_;
};

}  // namespace vantrel
