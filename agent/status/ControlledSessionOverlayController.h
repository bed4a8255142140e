#pragma once
// The pill on every screen while a controller drives this host over the
// local network ("Vantrel session active on this Mac"), and its two key
// commands: Command-Escape ends the local sessions, Command-Shift-Escape
// locks access down. Command is the modifier the command table maps the wire
// name "command" to (Control here), decided in KeyNames.
//
// This decides what exists and what a key means; the platform part draws
// the panels and delivers the keys: a local monitor for keys addressed to
// this application (which can swallow them) and a global one for keys
// addressed to others (which only observes). Main actor.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/status/StatusServices.h"
#include "core/util/Geometry.h"
#include "platform/x11/KeyNames.h"

namespace vantrel {

struct OverlayKeyEvent {
  KeySym keysym = 0;
  ModifierSet modifiers;
};

inline constexpr std::string_view kOverlayTitle = "Vantrel session active on this Mac";
inline constexpr std::string_view kOverlayHint = kSessionOverlayKeyHint;

// One panel on one screen.
class OverlayPanel {
 public:
  virtual ~OverlayPanel() = default;
  virtual void setFrame(const PixelRect& screenFrame) = 0;
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual void close() = 0;
};

class OverlayPlatform {
 public:
  using MonitorToken = int;
  // The local handler answers whether it handled the event (it is then
  // swallowed); the global one only observes.
  using LocalHandler = std::function<bool(const OverlayKeyEvent&)>;
  using GlobalHandler = std::function<void(const OverlayKeyEvent&)>;

  virtual ~OverlayPlatform() = default;
  // Full frames of the screens, in the system's order.
  virtual std::vector<PixelRect> screens() = 0;
  virtual std::unique_ptr<OverlayPanel> makePanel(const PixelRect& screenFrame) = 0;
  // Absent when the monitor cannot be installed.
  virtual std::optional<MonitorToken> addLocalMonitor(LocalHandler handler) = 0;
  virtual std::optional<MonitorToken> addGlobalMonitor(GlobalHandler handler) = 0;
  virtual void removeMonitor(MonitorToken token) = 0;
};

class ControlledSessionOverlayController final : public StatusSessionOverlay {
 public:
  explicit ControlledSessionOverlayController(OverlayPlatform& platform);
  // Hides first (panels ordered out, monitors removed).
  ~ControlledSessionOverlayController() override;

  void show() override;
  void hide() override;
  void setOnDisconnect(std::function<void()> callback) override { onDisconnect_ = std::move(callback); }
  void setOnLockDown(std::function<void()> callback) override { onLockDown_ = std::move(callback); }

  // Escape with the Command modifier, whatever else is held.
  static bool matches(const OverlayKeyEvent& event);
  // Calls the matching callback; true for every matching event.
  bool handleKeyDown(const OverlayKeyEvent& event);

  std::size_t panelCount() const { return panels_.size(); }
  bool monitorsInstalled() const { return localMonitor_ || globalMonitor_; }

  // The pill's frame on a screen for a pill of the given size: 14 below the
  // top, centred, at most the screen's width minus 48, at least 56 high.
  static PixelRect pillFrame(const PixelRect& screen, int pillWidth, int pillHeight);

 private:
  OverlayPlatform& platform_;
  std::function<void()> onDisconnect_;
  std::function<void()> onLockDown_;
  std::vector<std::unique_ptr<OverlayPanel>> panels_;
  std::optional<OverlayPlatform::MonitorToken> localMonitor_;
  std::optional<OverlayPlatform::MonitorToken> globalMonitor_;
  std::shared_ptr<ControlledSessionOverlayController*> self_ =
      std::make_shared<ControlledSessionOverlayController*>(this);
};

}  // namespace vantrel
