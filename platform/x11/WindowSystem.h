#pragma once
// Top-level windows and the applications they belong to, through the window
// manager's EWMH lists. An application is identified by the class part of its
// windows' WM_CLASS. Geometry is in global display points (DisplayInfo.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/Geometry.h"

namespace vantrel {

using WindowId = std::uint64_t;

struct WindowRecord {
  WindowId id = 0;
  std::string title;                // _NET_WM_NAME, else WM_NAME; may be empty
  std::string appId;                // WM_CLASS class; may be empty
  std::string instanceName;         // WM_CLASS instance
  std::optional<std::int32_t> pid;  // _NET_WM_PID
  bool focused = false;             // equals _NET_ACTIVE_WINDOW
  PixelRect geometry;
};

struct AppRecord {
  std::string appId;                // WM_CLASS class
  std::string name;                 // display name (the class for now)
  std::optional<std::int32_t> pid;  // of its first window that reports one
  bool active = false;              // one of its windows has the focus
  std::vector<WindowId> windows;    // in window-list order
};

class WindowSystem {
 public:
  WindowSystem() = default;
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;
  virtual ~WindowSystem() = default;

  // Managed windows in the window manager's mapping order (_NET_CLIENT_LIST).
  virtual std::vector<WindowRecord> listWindows() = 0;
  // Applications derived from the windows, in order of their first window.
  virtual std::vector<AppRecord> listApps() = 0;
  virtual std::optional<WindowId> activeWindow() = 0;
  // Asks the window manager to activate (raise and focus) the window and
  // waits briefly until it reports it active. False when the window is not
  // managed or did not become active.
  virtual bool activateWindow(WindowId id) = 0;
  // Activates the application's topmost window; false when it has none.
  virtual bool activateApp(const std::string& appId) = 0;

  // Why this host's windows cannot be read ("windows unavailable: no X
  // display"); empty when they can. Commands add it to the failure they
  // report.
  virtual std::string unavailableReason() const { return {}; }
};

// Groups windows into applications by `appId` (windows without one belong to
// none), in order of each application's first window.
std::vector<AppRecord> appsFromWindows(const std::vector<WindowRecord>& windows);

// Null when the display cannot be opened.
std::unique_ptr<WindowSystem> makeX11WindowSystem(const std::string& displayName = {});

// Stands in where no window manager can be reached: no windows, nothing to
// activate, and unavailableReason() answers `reason`.
std::unique_ptr<WindowSystem> makeUnavailableWindowSystem(std::string reason);

}  // namespace vantrel
