// The host's security monitor as the controller reads and drives it: the
// audit, blocked peers, log retention and the emergency lockdown. Every host
// request goes over the local network or a saved route, never through the
// hosted coordinator.
#include "controller/model/SecurityPart.h"

#include <utility>

#include "core/model/RetentionControls.h"

namespace vantrel {
namespace {

constexpr std::string_view kUseTrustedDevice = "Use a trusted device to continue.";
constexpr std::string_view kSecurityRouteText =
    "Security Monitor is available from the Local or Private Mesh route for this Mac.";

bool isRetentionPolicyChanged(const ModelError& error) {
  const auto* api = error.apiError();
  return api && api->kind() == VantrelAPIError::Kind::httpStatus &&
         api->serverMessage().value_or("") == "retention_policy_changed";
}

}  // namespace

// ---- security monitor ----

std::optional<SecurityAuditResponse> SecurityPart::selectedDeviceSecurityAudit() const {
  const auto device = selection_.device.peek();
  const std::optional<std::string> selectedId = device ? std::optional<std::string>(device->id) : std::nullopt;
  if (securityAuditDeviceID() != selectedId) return std::nullopt;
  return securityAuditResponse();
}

std::vector<SecurityAuditEvent> SecurityPart::selectedSecurityAuditEvents() const {
  auto audit = selectedDeviceSecurityAudit();
  return audit ? std::move(audit->events) : std::vector<SecurityAuditEvent>{};
}

std::vector<SecurityBlock> SecurityPart::selectedSecurityBlocks() const {
  auto audit = selectedDeviceSecurityAudit();
  return audit ? std::move(audit->blocks) : std::vector<SecurityBlock>{};
}

std::optional<std::string> SecurityPart::selectedSecurityAuditLogPath() const {
  auto audit = selectedDeviceSecurityAudit();
  return audit ? audit->logPath : std::nullopt;
}

std::optional<SecurityRetentionPolicy> SecurityPart::selectedSecurityRetention() const {
  auto audit = selectedDeviceSecurityAudit();
  return audit ? audit->retention : std::nullopt;
}

ModelResult<std::pair<ControlRoute, Device>> SecurityPart::securityMonitorTarget() {
  auto route = route_.controlRoute();
  if (!route) return Unexpected{route.error()};
  const ModelError refused(VantrelRouteError::Kind::securityMonitorRequiresDirectOrLocal);
  if (route->kind == ControlRouteKind::coordinator) return Unexpected{refused};
  const auto& local = selection_.localHost.peek();
  const auto& saved = selection_.savedRoute.peek();
  const std::optional<std::string> id = local   ? std::optional<std::string>(local->device.id)
                                        : saved ? std::optional<std::string>(saved->device.id)
                                                : std::nullopt;
  const auto device = selection_.device.peek();
  if (!id || !device || device->id != *id) return Unexpected{refused};
  return std::make_pair(std::move(*route), *device);
}

bool SecurityPart::applySecurityAudit(const SecurityAuditResponse& response, const std::string& deviceId) {
  const auto device = selection_.device.peek();
  if (!device || device->id != deviceId) return false;
  securityAuditDeviceID.set(deviceId);
  securityAuditResponse.set(response);
  return true;
}

void SecurityPart::reportSecurityFailure(const ModelError& error, const std::string& prefix) {
  if (isCancellationError(error)) return;
  if (const auto* route = error.as<VantrelRouteError>()) {
    lastMessage_.set(route->kind() == VantrelRouteError::Kind::securityMonitorRequiresDirectOrLocal
                         ? std::string(kSecurityRouteText)
                         : route->errorDescription());
    return;
  }
  lastMessage_.set(prefix + error.localizedDescription());
}

asio::awaitable<void> SecurityPart::runSecurityRequest(std::string prefix, SecurityRequest send, std::string success) {
  if (isSecurityMonitorRunning.peek()) co_return;
  BusyFlag busy(isSecurityMonitorRunning);
  auto target = securityMonitorTarget();
  if (!target) {
    reportSecurityFailure(target.error(), prefix);
    co_return;
  }
  auto answer = co_await send(target->first);
  if (!answer) {
    reportSecurityFailure(ModelError(answer.error()), prefix);
    co_return;
  }
  if (applySecurityAudit(*answer, target->second.id)) lastMessage_.set(success);
}

asio::awaitable<void> SecurityPart::refreshSecurityMonitor() {
  return runSecurityRequest(
      "Could not refresh security monitor: ",
      [](ControlRoute& route) { return route.api.securityEvents(route.controllerToken); },
      "Security monitor refreshed");
}

asio::awaitable<void> SecurityPart::blockSecurityPeer(std::string ipAddress,
                                                      std::optional<std::int64_t> durationSeconds) {
  SecurityBlockPayload payload;
  payload.ipAddress = ipAddress;
  payload.durationSeconds = durationSeconds;
  payload.reason = durationSeconds ? "Blocked from iPhone temporarily" : "Blocked from iPhone forever";
  SecurityRequest send = [payload](ControlRoute& route) {
    return route.api.blockAddress(route.controllerToken, payload);
  };
  std::string prefix = "Could not block " + ipAddress + ": ";
  std::string success = "Blocked " + ipAddress + (durationSeconds ? " temporarily" : " forever");
  co_await runSecurityRequest(std::move(prefix), std::move(send), std::move(success));
}

asio::awaitable<void> SecurityPart::unblockSecurityPeer(std::string ipAddress) {
  SecurityRequest send = [ipAddress](ControlRoute& route) {
    return route.api.unblockAddress(route.controllerToken, ipAddress);
  };
  std::string prefix = "Could not unblock " + ipAddress + ": ";
  std::string success = "Unblocked " + ipAddress;
  co_await runSecurityRequest(std::move(prefix), std::move(send), std::move(success));
}

DeviceScreenExposure SecurityPart::screenExposure() const {
  return systemScreenCaptureActive.peek() == std::optional<bool>(false) ? DeviceScreenExposure::privateToOwner
                                                                        : DeviceScreenExposure::visibleToRemoteViewer;
}

asio::awaitable<void> SecurityPart::updateSecurityRetention(std::optional<std::int64_t> maxEvents,
                                                            std::optional<std::int64_t> retentionDays,
                                                            std::optional<RetentionControlAxis> axis) {
  const std::string prefix = "Could not update security retention: ";
  auto refusedNow = [&](const std::optional<SecurityRetentionPolicy>& current) {
    return !RetentionChangePolicy::decision(current, maxEvents, retentionDays, screenExposure()).isAllowed();
  };
  if (refusedNow(selectedSecurityRetention())) {
    lastMessage_.set(std::string(kUseTrustedDevice));
    co_return;
  }
  if (isSecurityMonitorRunning.peek()) co_return;
  BusyFlag busy(isSecurityMonitorRunning);
  auto target = securityMonitorTarget();
  if (!target) {
    reportSecurityFailure(target.error(), prefix);
    co_return;
  }
  ControlRoute& route = target->first;
  const Device& device = target->second;
  if (screenExposure() == DeviceScreenExposure::privateToOwner) {
    auto answer = co_await route.api.setSecurityRetention(route.controllerToken, maxEvents, retentionDays);
    if (!answer) {
      reportSecurityFailure(ModelError(answer.error()), prefix);
    } else if (applySecurityAudit(*answer, device.id)) {
      lastMessage_.set("Security log retention updated");
    }
    co_return;
  }
  if (!RetentionChangePolicy::supportsConditionalRetention(device.capabilities)) {
    lastMessage_.set(std::string(kUseTrustedDevice));
    co_return;
  }
  auto expected = selectedSecurityRetention();
  if (!expected) {
    lastMessage_.set(std::string(kUseTrustedDevice));
    co_return;
  }
  auto conditional = [&](SecurityRetentionPolicy against) {
    return route.api.setSecurityRetentionConditionally(
        route.controllerToken, ConditionalSecurityRetentionPayload{maxEvents, retentionDays, against});
  };
  auto answer = co_await conditional(*expected);
  if (answer) {
    if (applySecurityAudit(*answer, device.id)) lastMessage_.set("Security log retention updated");
    co_return;
  }
  if (ModelError error(answer.error()); !isRetentionPolicyChanged(error)) {
    reportSecurityFailure(error, prefix);
    co_return;
  }
  // The host's retention moved after it was read: read it again and retry once.
  auto fresh = co_await route.api.securityEvents(route.controllerToken);
  if (!fresh) {
    reportSecurityFailure(ModelError(fresh.error()), prefix);
    co_return;
  }
  if (!applySecurityAudit(*fresh, device.id)) co_return;
  if (axis) {
    auto proposal = RetentionChangePolicy::nextPreset(fresh->retention, *axis);
    if (!proposal) {
      lastMessage_.set(std::string(RetentionChangePolicy::noFurtherIncreaseMessage));
      co_return;
    }
    maxEvents = proposal->maxEvents;
    retentionDays = proposal->retentionDays;
  }
  if (refusedNow(fresh->retention) || !fresh->retention) {
    lastMessage_.set(std::string(kUseTrustedDevice));
    co_return;
  }
  auto again = co_await conditional(*fresh->retention);
  if (again) {
    if (applySecurityAudit(*again, device.id)) lastMessage_.set("Security log retention updated");
  } else if (ModelError error(again.error()); isRetentionPolicyChanged(error)) {
    lastMessage_.set(std::string(kUseTrustedDevice));
  } else {
    reportSecurityFailure(error, prefix);
  }
}

asio::awaitable<void> SecurityPart::increaseSecurityRetention(RetentionControlAxis axis) {
  const auto current = selectedSecurityRetention();
  auto proposal = RetentionChangePolicy::nextPreset(current, axis);
  if (!proposal) {
    lastMessage_.set(current ? std::string(RetentionChangePolicy::noFurtherIncreaseMessage)
                             : std::string(kUseTrustedDevice));
    co_return;
  }
  co_await updateSecurityRetention(proposal->maxEvents, proposal->retentionDays, axis);
}

asio::awaitable<void> SecurityPart::lockDownDirectAccess() {
  const std::string prefix = "Could not lock down Direct access: ";
  if (isSecurityMonitorRunning.peek()) co_return;
  BusyFlag busy(isSecurityMonitorRunning);
  auto target = securityMonitorTarget();
  if (!target) {
    reportSecurityFailure(target.error(), prefix);
    co_return;
  }
  auto answer = co_await target->first.api.emergencyStop(target->first.controllerToken, true, true,
                                                         "Emergency lockdown from iPhone");
  if (!answer) {
    reportSecurityFailure(ModelError(answer.error()), prefix);
    co_return;
  }
  const std::string deviceId = target->second.id;
  if (!applySecurityAudit(answer->audit, deviceId)) co_return;
  routes_.forgetSavedRoutesOf(deviceId);
  sessions_.tearDownActiveSession();
  const auto ended = answer->endedSessionIds.size();
  lastMessage_.set(ended > 0 ? "Direct access locked down. " + std::to_string(ended) +
                                   " active session(s) ended and the Mac token was revoked."
                             : "Direct access locked down. The Mac token was revoked.");
}

}  // namespace vantrel
