#pragma once
// The plane behind the phone routes, in memory: the test's clock, audit
// store, phone state and mirroring app, a scripted controller authorization
// and settable identity, name, switch and listening state.

#include <optional>
#include <string>

#include "agent/local/PhoneHostRoutes.h"

namespace vantrel::testing {

class FakePhoneHostServices final : public PhoneHostServices {
 public:
  FakePhoneHostServices(const Clock& clock, SecurityAuditStore& audit, PhoneHostState& state, PhoneMirroringApp& app)
      : clock_(clock), audit_(audit), state_(state), app_(app) {}

  const Clock& clock() override { return clock_; }
  asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(const LocalHTTPRequest&) override {
    if (refusal) co_return Unexpected{*refusal};
    co_return auth;
  }
  SecurityAuditStore& auditStore() override { return audit_; }
  PhoneHostState& state() override { return state_; }
  PhoneMirroringApp& mirroringApp() override { return app_; }
  std::optional<DeviceIdentity> cachedDeviceIdentity() override { return identity; }
  std::string hostName() override { return name; }
  bool phoneHostModeEnabled() override { return modeEnabled; }
  bool isListening() override { return listening; }
  LocalBodyWork bodyWork() override { return work; }

  LocalControllerAuth auth;
  std::optional<LocalHTTPError> refusal;
  std::optional<DeviceIdentity> identity;
  std::string name = "Studio Desktop";
  bool modeEnabled = true;
  bool listening = true;
  LocalBodyWork work;

 private:
  const Clock& clock_;
  SecurityAuditStore& audit_;
  PhoneHostState& state_;
  PhoneMirroringApp& app_;
};

}  // namespace vantrel::testing
