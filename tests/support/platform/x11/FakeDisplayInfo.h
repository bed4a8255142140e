#pragma once
// DisplayInfo with fixed (settable) bounds.

#include <mutex>

#include "platform/x11/DisplayInfo.h"

namespace vantrel {

class FakeDisplayInfo final : public DisplayInfo {
 public:
  explicit FakeDisplayInfo(std::optional<DisplayBounds> bounds = DisplayBounds{0, 0, 1280, 800}) : bounds_(bounds) {}
  std::optional<DisplayBounds> mainDisplayBounds() override {
    std::lock_guard lock(mutex_);
    return bounds_;
  }
  void setBounds(std::optional<DisplayBounds> bounds) {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
  }

 private:
  std::mutex mutex_;
  std::optional<DisplayBounds> bounds_;
};

}  // namespace vantrel
