#pragma once
// The status menu's permission part, behind the status window: the
// permission state the menu and the window show, read again every 1.5 s;
// the status window presented while a required permission is missing; the
// start-up reminder; and the permission item's request.
//
// Main actor only; the probe runs on the blocking-work executor. Work that
// outlives a call checks that the part still exists after every wait.
// Include only from async code.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "agent/status/MainTimer.h"
#include "agent/status/StatusMenuSite.h"
#include "agent/status/StatusServices.h"
#include "core/concurrency/MainExecutor.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

class StatusMenuPermissions {
 public:
  static constexpr std::chrono::milliseconds kReadinessInterval{1500};
  static constexpr std::chrono::milliseconds kStartupReminderDelay{1500};

  struct Dependencies {
    MainExecutor& main;
    Sleeper& sleeper;
    const SettingsStore& settings;
    PermissionEnvironment& permissions;
    StatusDesktop& desktop;
    EnvironmentLookup environment;
    // Where the permission probe runs (it blocks).
    asio::any_io_executor background;
  };

  // Reads the permission state once.
  StatusMenuPermissions(StatusMenuSite& site, Dependencies dependencies);
  ~StatusMenuPermissions();
  StatusMenuPermissions(const StatusMenuPermissions&) = delete;
  StatusMenuPermissions& operator=(const StatusMenuPermissions&) = delete;

  // Reads the state now and then every 1.5 s; the reminder comes 1.5 s later.
  void start();
  const PermissionState& state() const { return state_; }
  void setState(const PermissionState& state) { state_ = state; }

  asio::awaitable<void> refreshPermissionReadiness();
  // True when the status window was presented for a missing permission.
  asio::awaitable<bool> presentStatusWindowIfPermissionsMissing(bool prompt);
  void showStartupPermissionReminder();
  // The permission item: the window, the system's prompts, a fresh read.
  void requestPermissions();
  bool didShowStartupPermissionReminder() const { return didShowStartupPermissionReminder_; }

 private:
  // The state read, handed to the status window.
  void adopt(const PermissionState& state);
  void handleStartupPermissionReminderResponse(int button, std::vector<PermissionRequirement> missing);

  StatusMenuSite& site_;
  Dependencies d_;
  PermissionState state_;
  MainRepeatingTimer readinessTimer_;
  SleepHandle startupReminder_;
  bool permissionSetupPromptedThisLaunch_ = false;
  bool didShowStartupPermissionReminder_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
