#include <algorithm>

#include "tests/support/platform/x11/FakeWindowSystem.h"

namespace vantrel {

std::vector<WindowRecord> FakeWindowSystem::listWindows() {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::vector<AppRecord> FakeWindowSystem::listApps() {
  std::lock_guard lock(mutex_);
  return appsFromWindows(windows_);
}

std::optional<WindowId> FakeWindowSystem::activeWindow() {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w.focused) return w.id;
  }
  return std::nullopt;
}

bool FakeWindowSystem::activateWindow(WindowId id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const WindowRecord& w) { return w.id == id; });
  if (it == windows_.end() || refused_.count(id)) return false;
  for (auto& w : windows_) w.focused = (w.id == id);
  activations_.push_back(id);
  return true;
}

bool FakeWindowSystem::activateApp(const std::string& appId) {
  std::optional<WindowId> top;
  {
    std::lock_guard lock(mutex_);
    // The last window in the list stands for the topmost one.
    for (const auto& w : windows_) {
      if (w.appId == appId) top = w.id;
    }
  }
  return top && activateWindow(*top);
}

void FakeWindowSystem::setWindows(std::vector<WindowRecord> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void FakeWindowSystem::refuseActivation(WindowId id) {
  std::lock_guard lock(mutex_);
  refused_.insert(id);
}

std::vector<WindowId> FakeWindowSystem::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

}  // namespace vantrel
