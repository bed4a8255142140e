#pragma once
// The host's security monitor in the controller model: the audit of the
// selected host, blocked peers, log retention and the emergency lockdown.
// Main actor only; its operations run inside a model operation, which keeps
// the model alive.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/model/Observation.h"
#include "controller/model/RoutesPart.h"
#include "controller/model/SessionTypes.h"
#include "controller/routes/ModelError.h"
#include "core/model/Devices.h"
#include "core/model/RetentionControls.h"
#include "core/model/SecurityAudit.h"

namespace vantrel {

// The selection the security monitor reads: the selected host, and the host
// chosen on the local network, else by a saved route.
struct SecuritySelection {
  const Observable<std::optional<Device>>& device;
  const Observable<std::optional<LocalNetworkMac>>& localHost;
  const Observable<std::optional<DirectInternetMac>>& savedRoute;
};

class SecurityPart {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  SessionRoute& route_;
  SecuritySelection selection_;
  // A lockdown forgets the host's saved routes and ends the session.
  SavedRouteForgetting& routes_;
  SessionTeardown& sessions_;
  Observable<std::optional<std::string>>& lastMessage_;

 public:
  SecurityPart(ObservationRegistrar& registrar, SessionRoute& route, SecuritySelection selection,
               SavedRouteForgetting& routes, SessionTeardown& sessions,
               Observable<std::optional<std::string>>& lastMessage)
      : registrar_(registrar),
        route_(route),
        selection_(selection),
        routes_(routes),
        sessions_(sessions),
        lastMessage_(lastMessage) {}
  SecurityPart(const SecurityPart&) = delete;
  SecurityPart& operator=(const SecurityPart&) = delete;

  Observable<bool> isSecurityMonitorRunning{registrar_, "isSecurityMonitorRunning", false};
  Observable<std::optional<std::string>> securityAuditDeviceID{registrar_, "securityAuditDeviceID", {}};
  Observable<std::optional<SecurityAuditResponse>> securityAuditResponse{registrar_, "securityAuditResponse", {}};
  // Whether this controller's own screen is being captured; absent: unknown.
  Observable<std::optional<bool>> systemScreenCaptureActive{registrar_, "systemScreenCaptureActive", false};

  // The audit when it belongs to the selected host (neither set counts as
  // the same host), and its parts; empty or absent otherwise.
  std::optional<SecurityAuditResponse> selectedDeviceSecurityAudit() const;
  std::vector<SecurityAuditEvent> selectedSecurityAuditEvents() const;
  std::vector<SecurityBlock> selectedSecurityBlocks() const;
  std::optional<std::string> selectedSecurityAuditLogPath() const;
  std::optional<SecurityRetentionPolicy> selectedSecurityRetention() const;
  asio::awaitable<void> refreshSecurityMonitor();
  asio::awaitable<void> blockSecurityPeer(std::string ipAddress, std::optional<std::int64_t> durationSeconds);
  asio::awaitable<void> unblockSecurityPeer(std::string ipAddress);
  asio::awaitable<void> updateSecurityRetention(std::optional<std::int64_t> maxEvents,
                                                std::optional<std::int64_t> retentionDays,
                                                std::optional<RetentionControlAxis> axis);
  asio::awaitable<void> increaseSecurityRetention(RetentionControlAxis axis);
  asio::awaitable<void> lockDownDirectAccess();

 private:
  ModelResult<std::pair<ControlRoute, Device>> securityMonitorTarget();
  bool applySecurityAudit(const SecurityAuditResponse& response, const std::string& deviceId);
  void reportSecurityFailure(const ModelError& error, const std::string& prefix);
  using SecurityRequest = std::function<ControlPlaneResult<SecurityAuditResponse>(ControlRoute&)>;
  asio::awaitable<void> runSecurityRequest(std::string prefix, SecurityRequest send, std::string success);
  DeviceScreenExposure screenExposure() const;
};

}  // namespace vantrel
