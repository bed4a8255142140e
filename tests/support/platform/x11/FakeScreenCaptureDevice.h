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
    pixels.x = 0;
    pixels.y = 0;
    ++grabs;
    return CaptureStatus::ok;
  }

  CaptureStatus captureDamagedPart(const PixelRect& region, CapturedPixels& pixels,
                                   std::vector<PixelRect>& damage) override {
    const CaptureStatus status = capture(region, true, pixels, damage);
    if (status != CaptureStatus::ok || !trackDamage_) return status;
    const std::optional<PixelRect> part = damagedPartOf(region, damage);
    if (!part) {
      --grabs;
      return CaptureStatus::timeout;
    }
    parts.push_back(*part);
    pixels.bgrx = bgrx_.data() + (static_cast<std::size_t>(part->y) * main_.width + part->x) * 4;
    pixels.width = part->width;
    pixels.height = part->height;
    pixels.x = part->x - region.x;
    pixels.y = part->y - region.y;
    return CaptureStatus::ok;
  }

  // A number only a manual queue's watches know: a test signals it.
  static constexpr int kEventDescriptor = 1'000'000;
  int eventDescriptor() const override { return trackDamage_ ? kEventDescriptor : -1; }
  bool takeDamageEvents() override { return !pendingDamage_.empty(); }

  // Paints one rectangle (without damaging it).
  void paint(PixelRect rect, std::uint32_t rgb) {
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
      for (int x = rect.x; x < rect.x + rect.width; ++x) {
        std::uint8_t* p = bgrx_.data() + (static_cast<std::size_t>(y) * main_.width + x) * 4;
        p[0] = rgb & 0xff;
        p[1] = (rgb >> 8) & 0xff;
        p[2] = (rgb >> 16) & 0xff;
      }
    }
  }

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
  // The parts grabbed alone, in display pixels.
  std::vector<PixelRect> parts;
  int grabs = 0;

 private:
  PixelRect main_;
  bool trackDamage_;
  std::vector<std::uint8_t> bgrx_;
  std::vector<PixelRect> pendingDamage_;
};

}  // namespace vantrel
