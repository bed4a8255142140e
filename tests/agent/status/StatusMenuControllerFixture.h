#pragma once
// The status menu controller over fakes, on a main actor the test drives and
// a manual clock.

#include <gtest/gtest.h>

#include <map>

#include "agent/status/StatusMenuController.h"
#include "agent/status/StatusSettings.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "tests/agent/status/StatusFakes.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/platform/permissions/FakePermissionSystem.h"

namespace vantrel::test {

class StatusMenuControllerFixture : public ::testing::Test {
 protected:
  StatusMenuControllerFixture() {
    SecurityAuditStore::Options options;
    options.storagePath = dir_.path() / "data" / "Vantrel" / "security-audit.json";
    options.clock = &clock_;
    audit_ = SecurityAuditStore::open(options);
    permissions_.system.info = JSONObject{};
    environment_["HOME"] = "/home/owner";
  }
  ~StatusMenuControllerFixture() override {
    controller_.reset();
    settle();
  }

  void make(bool cloud = false) {
    StatusMenuController::Dependencies d{
        main_,
        clock_,
        clock_,
        settings_,
        environment(),
        main_.asioExecutor(),
        plane_,
        coordinator_,
        *audit_,
        controllerWindow_,
        view_,
        overlay_,
        meshView_,
        desktop_,
        permissions_.env,
        cloud,
        manualDelivery ? *manualDelivery : static_cast<MacAgentManualDeliveryCoordinating&>(delivery_),
        [this] { return observe(); },
        [this](const std::string& id) { acknowledge(id); },
        "/home/owner/.local/state/Vantrel/mac-agent-update.log",
        std::chrono::milliseconds(100),
        std::chrono::milliseconds(8000),
        dir_.path() / "home-direct-access.json",
        PrivateMeshSetup(PrivateMeshSetup::Options{
            environment(), dir_.path(), [this](const std::vector<std::string>& arguments) { return tool(arguments); },
            [](const std::string&) { return false; }}),
        [this] { return microphone; },
        [this] { return mirroring; },
        [this] { ++notificationAuthorizationRequests; },
        "v1.2.3"};
    controller_ = StatusMenuController::make(std::move(d));
  }

  EnvironmentLookup environment() {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto found = environment_.find(std::string(name));
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
  }

  void start(bool cloud = false) {
    make(cloud);
    controller_->start();
    settle();
  }

  void settle() {
    for (int idle = 0; idle < 3;) idle = main_.poll() == 0 ? idle + 1 : 0;
  }
  void advance(Clock::Instant::duration delta) {
    clock_.advance(delta, [this] { settle(); });
  }

  MacAgentUpdateOutcomeObservation observe() {
    ++observations;
    if (observationFailure) throw std::runtime_error(*observationFailure);
    if (observations_.empty()) return MacAgentUpdateOutcomeObservation::none();
    auto next = observations_.front();
    if (observations_.size() > 1) observations_.pop_front();
    return next;
  }
  void acknowledge(const std::string& id) {
    acknowledged.push_back(id);
    if (acknowledgementFailure) throw std::runtime_error(*acknowledgementFailure);
    observations_ = {MacAgentUpdateOutcomeObservation::none()};
  }
  std::optional<std::string> tool(const std::vector<std::string>& arguments) {
    std::string joined;
    for (const auto& a : arguments) joined += (joined.empty() ? "" : " ") + a;
    toolRuns.push_back(joined);
    auto found = toolOutputs.find(joined);
    if (found == toolOutputs.end()) return std::nullopt;
    return found->second;
  }

  const StatusMenuItemState& item(StatusMenuItem i) const { return controller_->menu()[i]; }
  LocalNetworkRuntimeStatus runningLocal(std::int64_t sessions = 0) const {
    LocalNetworkRuntimeStatus s;
    s.isRunning = true;
    s.port = 57852;
    s.pairingCode = "12345678";
    s.serviceName = "Studio";
    s.activeSessions = sessions;
    return s;
  }

  TemporaryFolder dir_;
  IoContextMainExecutor main_;
  ManualClock clock_;
  MemorySettingsStore settings_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<SecurityAuditStore> audit_;
  FakeLocalControlPlane plane_;
  FakeCoordinator coordinator_;
  FakeControllerWindow controllerWindow_;
  FakeStatusWindowView view_;
  FakeOverlay overlay_;
  FakePrivateMeshView meshView_;
  FakeDesktop desktop_;
  FakePermissionEnvironment permissions_;
  FakeManualDelivery delivery_;
  // Set: the menu's coordinator instead of `delivery_`.
  MacAgentManualDeliveryCoordinating* manualDelivery = nullptr;
  std::optional<PhoneMicrophoneStatus> microphone;
  std::optional<std::string> mirroring;
  int notificationAuthorizationRequests = 0;
  std::deque<MacAgentUpdateOutcomeObservation> observations_;
  int observations = 0;
  std::optional<std::string> observationFailure;
  std::vector<std::string> acknowledged;
  std::optional<std::string> acknowledgementFailure;
  std::map<std::string, std::string> toolOutputs;
  std::vector<std::string> toolRuns;
  std::shared_ptr<StatusMenuController> controller_;
};

}  // namespace vantrel::test
