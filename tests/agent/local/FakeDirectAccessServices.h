#pragma once
// The control plane behind the direct-access routes, in memory: a token
// store the test hands in, a session table, recorded session endings and
// admission leases, a settable protocol floor, port and permissions, a
// scripted controller authorization and a host record stamped with the
// permissions it was built for.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/local/DirectAccessRoutes.h"
#include "agent/local/LocalIdentifiers.h"
#include "core/concurrency/ManualClock.h"
#include "core/identity/DeviceIdentity.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/JsonBody.h"

namespace vantrel::testing {

inline asio::awaitable<PermissionState> readyPermissionState(PermissionState state) { co_return state; }
inline asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> readyAuthorization(
    Result<LocalControllerAuth, LocalHTTPError> result) {
  co_return result;
}
inline asio::awaitable<Result<DirectReadinessResponse, LocalHTTPError>> readyReadiness(
    Result<DirectReadinessResponse, LocalHTTPError> result) {
  co_return result;
}
inline asio::awaitable<void> noWork() { co_return; }

inline constexpr std::int64_t kTestListenPort = 57999;

// The host record as the routes see it: its id from the host key, and the
// screen permission it was built for as a capability.
inline Device testHostRecord(const DeviceIdentity& host, const PermissionState& permissions) {
  Device device;
  device.id = localDeviceId(host.publicKeyBase64URL());
  device.ownerId = "local-owner";
  device.name = "Studio Workstation";
  device.platform = "macos";
  device.publicKey = host.publicKeyBase64URL();
  device.status = "online";
  device.createdAt = device.updatedAt = "2026-12-13T19:00:00.000Z";
  device.capabilities["screenCapture"] = JSONValue::boolean(permissions.screenCaptureGranted);
  return device;
}

class FakeDirectAccessServices final : public DirectAccessServices {
 public:
  FakeDirectAccessServices(TokenStore& store, const Clock& clock, const DeviceIdentity& host)
      : store_(store), clock_(clock), host_(host) {}

  const Clock& clock() override { return clock_; }
  TokenStore& tokenStore() override { return store_; }
  int protocolFloor() override { return protocolFloorValue; }
  std::int64_t listenPort() override { return listenPortValue; }
  asio::awaitable<PermissionState> permissionState() override {
    ++permissionReads;
    return readyPermissionState(permissions);
  }
  Result<Device, TokenStoreError> deviceRecord(const PermissionState& p) override {
    if (deviceRecordFailure) return Unexpected{*deviceRecordFailure};
    return testHostRecord(host_, p);
  }
  Result<DeviceIdentity, TokenStoreError> deviceIdentity() override { return host_; }
  asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(const LocalHTTPRequest&) override {
    ++authorizations;
    if (refusal) return readyAuthorization(Unexpected{*refusal});
    return readyAuthorization(auth);
  }
  const LocalSessionTable& sessions() override { return sessionTable; }
  asio::awaitable<void> endLocalSession(std::string id, std::string reason) override {
    endings.push_back({id, reason});
    if (auto ending = sessionTable.beginEnd(id); ending.base) sessionTable.finishEnd(*ending.base);
    return noWork();
  }
  std::string acquireControllerAdmissionLease() override {
    ++leasesTaken;
    return "lease-" + std::to_string(leasesTaken);
  }
  void releaseControllerAdmissionLease(const std::string& lease) override { leasesReleased.push_back(lease); }
  asio::awaitable<Result<DirectReadinessResponse, LocalHTTPError>> directReadiness(PermissionState p) override {
    ++readinessBuilds;
    if (readinessFailure) return readyReadiness(Unexpected{*readinessFailure});
    return readyReadiness(readiness(p));
  }

  DirectReadinessResponse readiness(const PermissionState& p) const {
    return DirectReadinessResponse::make(testHostRecord(host_, p), "2026-12-13T19:05:00.000Z", listenPortValue, 443,
                                         true, true, {}, {"192.168.1.40"}, {}, {}, {"stun:stun.example.test:3478"},
                                         PrivateMeshReadiness::notDetected(), std::nullopt, DirectReadinessSecurity{});
  }

  // Registers an active session whose metadata names `route`.
  void addSession(const std::string& id, const char* route) {
    RemoteSession session;
    session.id = id;
    session.status = "active";
    if (route) session.metadata["route"] = JSONValue::string(route);
    ASSERT_TRUE(sessionTable.registerSession(std::move(session)));
  }

  struct Ending {
    std::string id;
    std::string reason;
    friend bool operator==(const Ending&, const Ending&) = default;
  };

  int protocolFloorValue = 1;
  std::int64_t listenPortValue = kTestListenPort;
  PermissionState permissions;
  std::optional<TokenStoreError> deviceRecordFailure;
  std::optional<LocalHTTPError> readinessFailure;
  LocalControllerAuth auth;
  std::optional<LocalHTTPError> refusal;
  LocalSessionTable sessionTable;
  std::vector<Ending> endings;
  std::vector<std::string> leasesReleased;
  int leasesTaken = 0;
  int authorizations = 0;
  int permissionReads = 0;
  int readinessBuilds = 0;
  // The routes hold the fake through this; the test owns it.
  const DirectAccessServicesRef services{std::shared_ptr<void>(), this};

 private:
  TokenStore& store_;
  const Clock& clock_;
  const DeviceIdentity& host_;
};

// The object a reply encodes to.
inline JSONObject replyJSON(const LocalRouteReply& reply) {
  auto text = reply.payload.encode();
  if (!text) {
    ADD_FAILURE() << "reply does not encode";
    return {};
  }
  return test::jsonBody(*text);
}

}  // namespace vantrel::testing
