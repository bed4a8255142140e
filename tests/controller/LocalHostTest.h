#pragma once
// The real host on an X display, reached by a controller model over the
// local network: the host's Local Pairing Code kept on the controller, the
// owner approving this controller's key on its first session request.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/routes/DeviceProbe.h"
#include "core/util/Text.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {

class LocalHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    root_ = folder_.path();
    startHost({});
  }
  void TearDown() override {
    if (host_) host_->stop();
  }

  void startHost(const std::vector<std::string>& extra) {
    host_ = spawnLocalAgent(root_ / "host", root_ / "host" / "tokens", x_->displayName(), extra);
    ASSERT_TRUE(host_);
    auto base = localAgentBaseURL(*host_);
    ASSERT_TRUE(base) << host_->output();
    hostURL_ = *base;
  }
  std::string owner(const std::string& command) {
    return shellOutput(std::string(VANTREL_OWNER_TOOL) + " '" + (root_ / "host" / "tokens").string() + "' " + command);
  }

  // Selects the host as discovery would, with its code kept here.
  void adoptHost(ControllerHarness& h) {
    auto probed = runAsync(probeDevice(hostURL_, h.transport()));
    ASSERT_TRUE(probed) << probed.error().localizedDescription();
    const std::string code(trimmedWhitespaceAndNewlines(owner("pairing-code")));
    ASSERT_EQ(code.size(), 8u) << code;
    (void)h.pairing.setString(std::string(VantrelAppModel::kLocalPairingCodePrefix) + probed->device.id, code);
    const LocalNetworkMac mac = localNetworkMac(*probed, hostURL_, "localhost", 0);
    h.onMain([&] { h.model().adoptProbedLocalMac(mac); });
    ASSERT_TRUE(h.model().selectedLocalMac());
  }

  // Opens a session, the owner approving this controller's key on the first
  // request.
  void openSession(ControllerHarness& h) {
    auto& model = h.model();
    const Device device = *model.selectedDevice();
    awaitTicking(h, model.connect(device));
    if (!model.isSessionLive()) {
      EXPECT_EQ(owner("approve"), "1\n");
      awaitTicking(h, model.connect(device));
    }
    ASSERT_TRUE(model.isSessionLive()) << model.lastMessage().value_or("") << "\n" << host_->output();
  }

  // A new model over `h` with the host adopted and a session live; check
  // HasFatalFailure() after it.
  VantrelAppModel& liveModel(ControllerHarness& h) {
    auto& model = h.make();
    adoptHost(h);
    if (!HasFatalFailure()) openSession(h);
    return model;
  }

  static void awaitTicking(ControllerHarness& h, asio::awaitable<void> task) { h.awaitTicking(std::move(task)); }
  static bool tickUntil(ControllerHarness& h, const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return h.tickUntil(done, limit);
  }

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  std::filesystem::path root_;
  std::unique_ptr<ChildProcess> host_;
  std::string hostURL_;
};

}  // namespace vantrel::test
