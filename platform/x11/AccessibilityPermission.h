#pragma once
// Whether synthetic input may be posted. Linux has no permission pane; the
// X11 answer is "the display has the XTest extension", asked once.

#include <atomic>
#include <memory>
#include <string>

namespace vantrel {

class AccessibilityPermission {
 public:
  virtual ~AccessibilityPermission() = default;
  virtual bool isGranted() const = 0;
};

// A flag tests (and the simulated permission pane) set directly.
class FixedAccessibilityPermission final : public AccessibilityPermission {
 public:
  explicit FixedAccessibilityPermission(bool granted) : granted_(granted) {}
  bool isGranted() const override { return granted_.load(); }
  void setGranted(bool granted) { granted_.store(granted); }

 private:
  std::atomic<bool> granted_;
};

// Asks the display once whether XTest is present; a display that cannot be
// opened answers not granted (never null).
std::unique_ptr<AccessibilityPermission> makeX11AccessibilityPermission(const std::string& displayName = {});

}  // namespace vantrel
