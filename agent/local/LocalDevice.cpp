#include "agent/local/LocalDevice.h"

#include <algorithm>
#include <utility>

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/local/LocalIdentifiers.h"
#include "agent/local/LocalRouteFailures.h"
#include "core/identity/UUID.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/model/LegacyIdentityProof.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

bool capabilityFlag(const JSONObject& capabilities, const char* key) {
  auto found = capabilities.find(key);
  if (found == capabilities.end()) return false;
  return found->second.asBool().value_or(false);
}

void addOnce(std::vector<std::string>& list, std::string_view code) {
  if (std::find(list.begin(), list.end(), code) == list.end()) list.emplace_back(code);
}

Device recordOrThrow(LocalDeviceServices& services, const PermissionState& permissions) {
  auto record = localDeviceRecord(services, permissions);
  if (!record) throw storeFailure(record.error());
  return std::move(record).value();
}

asio::awaitable<LocalRouteReply> serveLocalDevice(LocalDeviceServices& services, const LocalHTTPRequest& request) {
  PermissionState permissions = co_await services.permissionState();
  Device device = recordOrThrow(services, permissions);
  const std::string* challenge = request.queryItem("challenge");
  if (challenge == nullptr) co_return LocalRouteReply::of(200, DeviceResponse{std::move(device), std::nullopt});
  if (!isCanonicalChallenge(*challenge)) {
    throw LocalHTTPError::badRequest(std::string(localDeviceCode::kInvalidLocalDeviceChallenge));
  }
  auto identity = services.deviceIdentity();
  if (!identity) throw storeFailure(identity.error());
  auto proof = makeLegacyIdentityProof(*challenge, device, *identity);
  if (!proof) throw LocalHTTPError::internalServerError(std::string(describe(proof.error())));
  co_return LocalRouteReply::of(200, DeviceResponse{std::move(device), std::move(proof).value()});
}

asio::awaitable<LocalRouteReply> serveControllerDevices(LocalDeviceServices& services, const LocalHTTPRequest& request,
                                                        bool detail) {
  (void)valueOrThrow(co_await services.authorizeController(request));
  PermissionState permissions = co_await services.permissionState();
  Device device = recordOrThrow(services, permissions);
  if (!detail) {
    DevicesResponse reply;
    reply.devices.push_back(std::move(device));
    co_return LocalRouteReply::of(200, std::move(reply));
  }
  // Every id answers with this host: there is only one.
  DeviceSnapshot snapshot = localDeviceSnapshot(device.id, services.heartbeat(), services.clock());
  co_return LocalRouteReply::of(200, DeviceDetailResponse{std::move(device), std::move(snapshot)});
}

asio::awaitable<LocalRouteReply> serveLocalDiagnostics(LocalDeviceServices& services) {
  PermissionState permissions = co_await services.permissionState();
  auto report = co_await localDiagnostics(services, permissions);
  if (!report) throw storeFailure(report.error());
  co_return LocalRouteReply::of(200, std::move(report).value());
}

}  // namespace

std::string currentLocalOwnerId(TokenStore& store) {
  auto stored = store.read(VantrelTokenKey::accountOwnerId);
  if (stored && *stored) {
    std::string_view owner = trimmedWhitespaceAndNewlines(**stored);
    if (!owner.empty()) return std::string(owner);
  }
  return std::string(kLocalFallbackOwnerId);
}

Result<DeviceIdentity, TokenStoreError> LocalDeviceIdentityLoader::load() {
  if (identity_) return *identity_;
  auto loaded = DeviceIdentity::loadOrCreate(store_);
  if (!loaded) return Unexpected{loaded.error()};
  identity_ = *loaded;
  return std::move(loaded).value();
}

Result<Device, TokenStoreError> localDeviceRecord(LocalDeviceServices& services, const PermissionState& permissions) {
  auto identity = services.deviceIdentity();
  if (!identity) return Unexpected{identity.error()};
  std::string now = VantrelISO8601::format(services.clock().wallNow());
  JSONObject info = services.bundleInfo();
  JSONObject capabilities = services.hostCapabilities(permissions);
  capabilities["agentBuild"] = JSONValue::string(agentBuild(info));

  std::string publicKey = identity->publicKeyBase64URL();
  std::string hostname = services.processHostName();
  auto localizedName = services.localizedHostName();

  Device device;
  device.id = localDeviceId(publicKey);
  device.ownerId = services.currentOwnerId();
  device.name = localizedName && !localizedName->empty() ? *localizedName : hostname;
  device.hostname = hostname;
  device.platform = std::string(kMacOSPlatform);
  device.publicKey = std::move(publicKey);
  device.agentVersion = agentVersion(info);
  device.osVersion = services.operatingSystemVersion();
  device.capabilities = std::move(capabilities);
  device.status = std::string(deviceStatus::kOnline);
  device.createdAt = now;
  device.updatedAt = now;
  device.lastSeenAt = std::move(now);
  return device;
}

DeviceSnapshot localDeviceSnapshot(const std::string& deviceId, const HeartbeatPayload& heartbeat, const Clock& clock) {
  DeviceSnapshot snapshot;
  snapshot.id = std::string(localDeviceCode::kSnapshotIdPrefix) + randomUUIDString();
  snapshot.deviceId = deviceId;
  snapshot.focusedApp = heartbeat.focusedApp;
  snapshot.runningApps = heartbeat.runningApps;
  snapshot.windows = heartbeat.windows;
  snapshot.capturedAt = VantrelISO8601::format(clock.wallNow());
  return snapshot;
}

LocalDiagnosticsResponse localDiagnosticsReport(LocalDiagnosticsInputs inputs) {
  const PermissionState& permissions = inputs.permissions;
  const MacAccountSessionStorageStatus& storage = inputs.accountStorage;
  const JSONObject& capabilities = inputs.device.capabilities;
  bool required = permissions.screenCaptureGranted && permissions.accessibilityGranted;
  bool directAccess = capabilityFlag(capabilities, "localAccountDirectAccess");
  bool presentation = capabilityFlag(capabilities, "desktopControllerPresentation");

  std::vector<std::string> actions;
  if (!required) addOnce(actions, localDiagnosticsAction::kGrantPermissions);
  if (!directAccess || !presentation) addOnce(actions, localDiagnosticsAction::kReinstallOrRelaunch);

  LocalDiagnosticsResponse report;
  report.status = LocalDiagnosticsResponse::statusFor(actions);

  const auto& healthAction = inputs.accountSessionHealth.recommendedAction;
  if (!storage.activeStoreSessionPresent) {
    if (storage.keychainSessionPresent || storage.primaryFileSessionPresent || storage.defaultFileSessionPresent ||
        storage.legacyFileSessionPresent) {
      addOnce(actions, localDiagnosticsAction::kRepairAccountStorage);
    }
    addOnce(actions, healthAction ? std::string_view(*healthAction) : localDiagnosticsAction::kSignIn);
  } else if (healthAction) {
    addOnce(actions, *healthAction);
  }

  LocalDiagnosticsChecks& checks = report.checks;
  checks.requiredPermissionsReady = required;
  checks.screenCapture = permissions.screenCaptureGranted;
  checks.accessibility = permissions.accessibilityGranted;
  checks.screenControl = required;
  checks.semanticControl = permissions.accessibilityGranted;
  checks.localNetworkConfigured = capabilityFlag(capabilities, "localNetworkConfigured");
  checks.localAccountDirectAccess = directAccess;
  checks.desktopControllerPresentation = presentation;
  checks.accountSessionPresent = storage.activeStoreSessionPresent;
  checks.accountOwnerPresent = inputs.currentOwnerId != kLocalFallbackOwnerId;
  checks.missingHostPermissions = permissions.missingRequiredPermissionLabels();

  report.device = std::move(inputs.device);
  report.accountStorage = storage;
  report.accountSessionHealth = std::move(inputs.accountSessionHealth);
  report.userActions = std::move(inputs.userActions);
  report.recommendedActions = std::move(actions);
  return report;
}

asio::awaitable<Result<LocalDiagnosticsResponse, TokenStoreError>> localDiagnostics(LocalDeviceServices& services,
                                                                                    PermissionState permissions) {
  MacAccountSessionStorageStatus storage = services.accountStorageStatus();
  LocalDiagnosticsAccountSessionHealth health =
      co_await services.accountSessionHealth(storage.activeStoreSessionPresent);
  auto device = localDeviceRecord(services, permissions);
  if (!device) co_return Unexpected{device.error()};
  LocalDiagnosticsInputs inputs{
      std::move(device).value(),       permissions, storage, std::move(health), services.currentOwnerId(),
      services.userActionDiagnostics()};
  co_return localDiagnosticsReport(std::move(inputs));
}

LocalRouteHandler localDeviceRouteHandler(LocalDeviceServices& services) {
  return [&services](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return serveLocalDevice(services, request);
  };
}

LocalRouteHandler controllerDevicesRouteHandler(LocalDeviceServices& services) {
  return [&services](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return serveControllerDevices(services, request, false);
  };
}

LocalRouteHandler controllerDeviceRouteHandler(LocalDeviceServices& services) {
  return [&services](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return serveControllerDevices(services, request, true);
  };
}

LocalRouteHandler localDiagnosticsRouteHandler(LocalDeviceServices& services) {
  return [&services](const LocalHTTPRequest&, const LocalRouteMatch&) { return serveLocalDiagnostics(services); };
}

void installLocalDeviceRoutes(LocalRouteDispatcher& dispatcher, LocalDeviceServices& services) {
  dispatcher.setHandler(LocalRoute::localDevice, localDeviceRouteHandler(services));
  dispatcher.setHandler(LocalRoute::controllerDevices, controllerDevicesRouteHandler(services));
  dispatcher.setHandler(LocalRoute::controllerDevice, controllerDeviceRouteHandler(services));
  dispatcher.setHandler(LocalRoute::localDiagnostics, localDiagnosticsRouteHandler(services));
}

}  // namespace vantrel
