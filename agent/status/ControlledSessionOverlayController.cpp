#include "agent/status/ControlledSessionOverlayController.h"

#include <algorithm>

namespace vantrel {
namespace {

// The one Linux modifier the wire's "command" becomes.
Modifier commandModifier() {
  static const Modifier command = modifierForWireName("command").value_or(Modifier::control);
  return command;
}

KeySym escapeKeysym() {
  static const KeySym escape = keyForName("escape").value().keysym;
  return escape;
}

}  // namespace

ControlledSessionOverlayController::ControlledSessionOverlayController(OverlayPlatform& platform)
    : platform_(platform) {}

ControlledSessionOverlayController::~ControlledSessionOverlayController() {
  *self_ = nullptr;
  hide();
}

bool ControlledSessionOverlayController::matches(const OverlayKeyEvent& event) {
  return event.keysym == escapeKeysym() && event.modifiers.contains(commandModifier());
}

bool ControlledSessionOverlayController::handleKeyDown(const OverlayKeyEvent& event) {
  if (!matches(event)) return false;
  if (event.modifiers.contains(Modifier::shift)) {
    if (onLockDown_) onLockDown_();
  } else if (onDisconnect_) {
    onDisconnect_();
  }
  return true;
}

PixelRect ControlledSessionOverlayController::pillFrame(const PixelRect& screen, int pillWidth, int pillHeight) {
  const std::int64_t width = std::max<std::int64_t>(0, std::min<std::int64_t>(pillWidth, screen.width - 48));
  const int height = std::max(pillHeight, 56);
  return PixelRect{screen.x + (screen.width - width) / 2, screen.y + 14, width, height};
}

void ControlledSessionOverlayController::show() {
  const std::vector<PixelRect> screens = platform_.screens();
  if (!screens.empty() && screens.size() != panels_.size()) {
    for (auto& panel : panels_) panel->close();
    panels_.clear();
    for (const PixelRect& screen : screens) panels_.push_back(platform_.makePanel(screen));
  }
  if (!localMonitor_ && !globalMonitor_) {
    std::weak_ptr<ControlledSessionOverlayController*> weak = self_;
    localMonitor_ = platform_.addLocalMonitor([weak](const OverlayKeyEvent& event) {
      auto self = weak.lock();
      return self && *self && (*self)->handleKeyDown(event);
    });
    globalMonitor_ = platform_.addGlobalMonitor([weak](const OverlayKeyEvent& event) {
      if (auto self = weak.lock(); self && *self) (*self)->handleKeyDown(event);
    });
  }
  if (screens.size() == panels_.size()) {
    for (std::size_t i = 0; i < screens.size(); ++i) panels_[i]->setFrame(screens[i]);
  }
  for (auto& panel : panels_) panel->orderFront();
}

void ControlledSessionOverlayController::hide() {
  for (auto& panel : panels_) panel->orderOut();
  if (localMonitor_) platform_.removeMonitor(*localMonitor_);
  localMonitor_.reset();
  if (globalMonitor_) platform_.removeMonitor(*globalMonitor_);
  globalMonitor_.reset();
}

}  // namespace vantrel
