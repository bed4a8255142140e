#pragma once
// The status menu's security part: the monitor line and its notifications,
// the "Controllers" submenu (owner approvals), blocks, log upkeep, lockdown,
// and the route access log read every 5 s into audit events.
//
// Main actor only. Work that outlives a call checks that the part still
// exists after every wait. Include only from async code.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/local/SecurityAuditStore.h"
#include "agent/status/AccessLogWatcher.h"
#include "agent/status/MainTimer.h"
#include "agent/status/StatusMenuSite.h"
#include "agent/status/StatusServices.h"

namespace vantrel {

// Shows a log file in its folder, or the folder alone while the file is not
// written yet (it is made first, private).
void revealFileOrFolder(StatusDesktop& desktop, const std::filesystem::path& file);

class StatusMenuSecurity {
 public:
  static constexpr std::chrono::seconds kAccessLogInterval{5};

  struct Dependencies {
    MainExecutor& main;
    Sleeper& sleeper;
    StatusLocalControlPlane& localControlPlane;
    SecurityAuditStore& securityAuditStore;
    StatusDesktop& desktop;
    // The route access log ("home-direct-access.json").
    std::filesystem::path accessLogPath;
  };

  StatusMenuSecurity(StatusMenuSite& site, Dependencies dependencies);
  ~StatusMenuSecurity();
  StatusMenuSecurity(const StatusMenuSecurity&) = delete;
  StatusMenuSecurity& operator=(const StatusMenuSecurity&) = delete;

  // Reads the access log now and then every 5 s.
  void start();
  void applySecuritySnapshot(const SecurityAuditResponse& snapshot);
  void refreshControllerApprovals();
  // A "Controllers" submenu entry, by its index.
  void performControllersEntry(std::size_t index);
  void pollCaddyAccessLog();

  // The menu's security items.
  void openSecurityLog();
  void openAccessLog();
  void blockLastPeer(std::optional<std::int64_t> seconds, std::string reason);
  asio::awaitable<void> emergencyLockdown();
  void pruneSecurityLog();
  void clearExpiredBlocks();

  const std::optional<std::string>& lastNotifiedSecurityEventId() const { return lastNotifiedSecurityEventId_; }

 private:
  void postSecurityNotification(const SecurityAuditEvent& event);
  void approvalAction(ControllersSubmenuEntry::Action action, int tag);

  StatusMenuSite& site_;
  Dependencies d_;
  AccessLogWatcher accessLog_;
  MainRepeatingTimer accessLogTimer_;
  std::optional<SecurityAuditResponse> latestSecuritySnapshot_;
  std::optional<std::string> lastNotifiedSecurityEventId_;
  std::vector<PendingControllerSummary> pendingControllerSummaries_;
  std::vector<ApprovedControllerSummary> approvedControllerSummaries_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
