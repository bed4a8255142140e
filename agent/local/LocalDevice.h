#pragma once
// How the host describes itself on its local API: its own device record
// (with a signed answer to a controller's challenge), the device list and
// detail for authorized controllers, and the diagnostics report with its
// checks and recommended actions. What the control plane owns (identity,
// owner, permissions, snapshot, account storage, user actions) comes in
// through LocalDeviceServices. Include only from async code.

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalReplyRecords.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Devices.h"
#include "core/model/Snapshot.h"
#include "core/realtime/JSONValue.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

// The owner id while no account owner is stored.
inline constexpr std::string_view kLocalFallbackOwnerId = "local-owner";

namespace localDeviceCode {
inline constexpr std::string_view kInvalidLocalDeviceChallenge = "invalid_local_device_challenge";
inline constexpr std::string_view kSnapshotIdPrefix = "local_snapshot_";
}  // namespace localDeviceCode

// Recommended action codes of the diagnostics report.
namespace localDiagnosticsAction {
inline constexpr std::string_view kGrantPermissions = "grant-macos-permissions";
inline constexpr std::string_view kReinstallOrRelaunch = "reinstall-or-relaunch-current-mac-agent";
inline constexpr std::string_view kRepairAccountStorage = "repair-mac-account-session-storage";
inline constexpr std::string_view kSignIn = "sign-in-mac-account";
}  // namespace localDiagnosticsAction

// The stored account owner, trimmed, or "local-owner" when none is stored
// (or the store cannot be read).
std::string currentLocalOwnerId(TokenStore& store);

// The host identity, loaded from the token store (created there when
// missing) on first use and kept for good. A failed load is not kept, so
// the next call tries again.
class LocalDeviceIdentityLoader {
 public:
  explicit LocalDeviceIdentityLoader(TokenStore& store) : store_(store) {}

  Result<DeviceIdentity, TokenStoreError> load();

 private:
  TokenStore& store_;
  std::optional<DeviceIdentity> identity_;
};

// What the device and diagnostics routes need of the control plane. All
// run on the plane's main executor.
class LocalDeviceServices {
 public:
  virtual ~LocalDeviceServices() = default;

  virtual const Clock& clock() = 0;
  // The cached host identity (LocalDeviceIdentityLoader::load).
  virtual Result<DeviceIdentity, TokenStoreError> deviceIdentity() = 0;
  virtual std::string currentOwnerId() = 0;
  // The heartbeat capability report for a permission state.
  virtual JSONObject hostCapabilities(const PermissionState& permissions) = 0;
  // The agent's information dictionary (versions); empty when it has none.
  virtual JSONObject bundleInfo() = 0;
  virtual std::optional<std::string> localizedHostName() = 0;
  virtual std::string processHostName() = 0;
  virtual std::string operatingSystemVersion() = 0;
  // The routes' permission read: refreshed, screen capture not primed.
  virtual asio::awaitable<PermissionState> permissionState() = 0;
  // The heartbeat snapshot; it reads the permissions itself.
  virtual HeartbeatPayload heartbeat() = 0;
  virtual MacAccountSessionStorageStatus accountStorageStatus() = 0;
  virtual asio::awaitable<LocalDiagnosticsAccountSessionHealth> accountSessionHealth(
      bool activeStoreSessionPresent) = 0;
  virtual LocalUserActionDiagnostics userActionDiagnostics() = 0;
  virtual asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(
      const LocalHTTPRequest& request) = 0;
};

// The host's own record for a permission state: id "local-mac-" and the
// compact fingerprint of its public key, status "online", one timestamp for
// created, updated and last seen, and the capabilities with "agentBuild".
Result<Device, TokenStoreError> localDeviceRecord(LocalDeviceServices& services, const PermissionState& permissions);

// The detail snapshot of the record's host, stamped now with a fresh id.
DeviceSnapshot localDeviceSnapshot(const std::string& deviceId, const HeartbeatPayload& heartbeat, const Clock& clock);

// The report's checks, status and actions from what the plane gathered.
// Account codes never turn the status "degraded"; only host codes do.
struct LocalDiagnosticsInputs {
  Device device;
  PermissionState permissions;
  MacAccountSessionStorageStatus accountStorage;
  LocalDiagnosticsAccountSessionHealth accountSessionHealth;
  std::string currentOwnerId;
  LocalUserActionDiagnostics userActions;
};
LocalDiagnosticsResponse localDiagnosticsReport(LocalDiagnosticsInputs inputs);

// Gathers storage, account health and the record, then reports. A record
// failure ends it with that error.
asio::awaitable<Result<LocalDiagnosticsResponse, TokenStoreError>> localDiagnostics(LocalDeviceServices& services,
                                                                                    PermissionState permissions);

// Route bodies, as LocalRouteHandler. Identity failures are 500s with the
// error's description; a "challenge" that is not 43 characters of
// canonical base64url for 32 bytes is 400 "invalid_local_device_challenge".
// `services` must outlive the returned handlers.
LocalRouteHandler localDeviceRouteHandler(LocalDeviceServices& services);        // GET /v1/local/device
LocalRouteHandler controllerDevicesRouteHandler(LocalDeviceServices& services);  // GET /v1/controllers/devices
LocalRouteHandler controllerDeviceRouteHandler(LocalDeviceServices& services);   // GET /v1/controllers/devices/{id}
LocalRouteHandler localDiagnosticsRouteHandler(LocalDeviceServices& services);   // GET /v1/local/diagnostics

// Installs the four handlers above.
void installLocalDeviceRoutes(LocalRouteDispatcher& dispatcher, LocalDeviceServices& services);

}  // namespace vantrel
