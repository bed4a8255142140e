#pragma once
// A control plane stand-in for the device and diagnostics routes: a memory
// token store that can be made to fail, a manual clock, and plain values
// for permissions, snapshot, account storage, account health and user
// actions that a test sets before calling.

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "agent/host/HostCapabilities.h"
#include "agent/local/LocalDevice.h"
#include "core/concurrency/ManualClock.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FaultyTokenStore.h"
#include "tests/support/JsonBody.h"

namespace vantrel::test {

inline asio::awaitable<PermissionState> readyPermissions(PermissionState state) { co_return state; }
inline asio::awaitable<LocalDiagnosticsAccountSessionHealth> readyHealth(LocalDiagnosticsAccountSessionHealth h) {
  co_return h;
}
inline asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> readyAuth(std::optional<LocalHTTPError> refusal) {
  if (refusal) co_return Unexpected{*refusal};
  co_return LocalControllerAuth{};
}

inline PermissionState permissionsOf(bool screen, bool accessibility, bool localNetwork = true) {
  PermissionState p;
  p.screenCaptureGranted = screen;
  p.accessibilityGranted = accessibility;
  p.localNetworkConfigured = localNetwork;
  return p;
}

// The control plane's side in plain values; the fixture is its own fake.
struct LocalDeviceFixture : LocalDeviceServices {
  ManualClock clockValue;
  testing::FaultyTokenStore store;
  LocalDeviceIdentityLoader identity{store};
  PermissionState permissions = permissionsOf(true, true);
  JSONObject bundle;
  std::optional<std::string> localizedName = std::string("Studio Workstation");
  std::string hostName = "studio.local";
  std::function<JSONObject(const PermissionState&)> capabilities = [](const PermissionState& p) {
    return vantrel::hostCapabilities(p, false, [] { return false; });
  };
  HeartbeatPayload heartbeatValue;
  MacAccountSessionStorageStatus storage;
  LocalDiagnosticsAccountSessionHealth health;
  LocalUserActionDiagnostics userActions;
  std::optional<LocalHTTPError> authRefusal;
  int authorizations = 0;
  LocalDeviceServices& services = *this;

  LocalDeviceFixture() { health.status = "missing"; }
  LocalDeviceFixture(const LocalDeviceFixture&) = delete;
  LocalDeviceFixture& operator=(const LocalDeviceFixture&) = delete;

  const Clock& clock() override { return clockValue; }
  Result<DeviceIdentity, TokenStoreError> deviceIdentity() override { return identity.load(); }
  std::string currentOwnerId() override { return currentLocalOwnerId(store); }
  JSONObject hostCapabilities(const PermissionState& p) override { return capabilities(p); }
  JSONObject bundleInfo() override { return bundle; }
  std::optional<std::string> localizedHostName() override { return localizedName; }
  std::string processHostName() override { return hostName; }
  std::string operatingSystemVersion() override { return "macOS 6.1.0"; }
  asio::awaitable<PermissionState> permissionState() override { return readyPermissions(permissions); }
  HeartbeatPayload heartbeat() override { return heartbeatValue; }
  MacAccountSessionStorageStatus accountStorageStatus() override { return storage; }
  asio::awaitable<LocalDiagnosticsAccountSessionHealth> accountSessionHealth(bool) override {
    return readyHealth(health);
  }
  LocalUserActionDiagnostics userActionDiagnostics() override { return userActions; }
  asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(const LocalHTTPRequest&) override {
    ++authorizations;
    return readyAuth(authRefusal);
  }

  // The route's reply body as written, or the error it threw.
  std::string callText(const LocalRouteHandler& handler, const LocalHTTPRequest& request) {
    LocalRouteMatch match{LocalRoute::localDevice, {}, {}};
    LocalRouteReply reply = runAsync(handler(request, match));
    EXPECT_EQ(reply.statusCode, 200);
    auto text = reply.payload.encode();
    if (!text) ADD_FAILURE() << "reply does not encode";
    return text ? *text : std::string();
  }
  // The route's reply body as an object.
  JSONObject call(const LocalRouteHandler& handler, const LocalHTTPRequest& request) {
    return jsonBody(callText(handler, request));
  }
  std::optional<LocalHTTPError> failure(const LocalRouteHandler& handler, const LocalHTTPRequest& request) {
    return refusalOf([&] { call(handler, request); });
  }
};

}  // namespace vantrel::test
