#pragma once
// In-memory WindowSystem: windows are set by the test; activation moves the
// focus and is recorded.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/x11/WindowSystem.h"

namespace vantrel {

class FakeWindowSystem final : public WindowSystem {
 public:
  std::vector<WindowRecord> listWindows() override;
  std::vector<AppRecord> listApps() override;
  std::optional<WindowId> activeWindow() override;
  bool activateWindow(WindowId id) override;
  bool activateApp(const std::string& appId) override;

  void setWindows(std::vector<WindowRecord> windows);
  // Activation of this window (or of an app whose topmost window it is) fails.
  void refuseActivation(WindowId id);
  // Windows activated so far, in order (also through activateApp).
  std::vector<WindowId> activations() const;

 private:
  mutable std::mutex mutex_;
  std::vector<WindowRecord> windows_;
  std::set<WindowId> refused_;
  std::vector<WindowId> activations_;
};

}  // namespace vantrel
