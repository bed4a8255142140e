#pragma once
// The real host on an X display, signed in to the owner's account of the fake
// hosted control plane (over TLS) before it starts, for controller models that
// reach it through the account.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "controller/routes/DeviceProbe.h"
#include "core/storage/FileTokenStore.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {

class SignedInHostTest : public ::testing::Test {
 protected:
  static FakeControlPlane::Options serviceOptions() {
    FakeControlPlane::Options options;
    options.tls = true;
    return options;
  }

  void SetUp() override {
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    auto store = FileTokenStore::open(tokens());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write("host-token", VantrelTokenKey::authSessionToken).ok());
    ASSERT_TRUE(store->write(FakeControlPlane::kOwnerId, VantrelTokenKey::accountOwnerId).ok());
    // The hosted API knows the host's account session: the agent checks it at
    // start and signs out of one the API refuses.
    service_.addPlainAccountSession(
        "host-token", {FakeControlPlane::kAccountUserId, std::nullopt, std::nullopt, FakeControlPlane::kOwnerId});
    std::vector<std::string> environment{"VANTREL_API_URL=" + service_.baseURL(),
                                         "VANTREL_API_CA_FILE=" + service_.caFile()};
    environment.insert(environment.end(), hostEnvironment_.begin(), hostEnvironment_.end());
    host_ = spawnLocalAgent(folder_.path() / "host", tokens(), x_->displayName(), environment);
    ASSERT_TRUE(host_);
    auto base = localAgentBaseURL(*host_);
    ASSERT_TRUE(base) << host_->output();
    hostURL_ = *base;
  }
  void TearDown() override {
    if (host_) host_->stop();
  }

  std::filesystem::path tokens() const { return folder_.path() / "host" / "tokens"; }

  // The owner approves every controller key waiting on the host.
  int ownerApproves() {
    const std::string out = shellOutput(std::string(VANTREL_OWNER_TOOL) + " '" + tokens().string() + "' approve");
    return out.empty() ? -1 : std::atoi(out.c_str());
  }

  // The host as discovery lists it, changed by `adjust`; no Local Pairing
  // Code is kept for it.
  void adoptHost(ControllerHarness& h, const std::function<void(LocalNetworkMac&)>& adjust = {}) {
    auto probed = runAsync(probeDevice(hostURL_, h.transport()));
    ASSERT_TRUE(probed) << probed.error().localizedDescription();
    LocalNetworkMac mac = localNetworkMac(*probed, hostURL_, "localhost", 0);
    if (adjust) adjust(mac);
    h.onMain([&] { h.model().adoptProbedLocalMac(mac); });
    ASSERT_TRUE(h.model().selectedLocalMac());
  }

  ModelStatus prepare(ControllerHarness& h) {
    std::optional<ModelStatus> outcome;
    auto task = [](VantrelAppModel& model, std::optional<ModelStatus>& out) -> asio::awaitable<void> {
      out = co_await model.prepareSelectedLocalMacAuthorization();
    }(h.model(), outcome);
    if (prepareTicking_)
      h.awaitTicking(std::move(task));
    else
      h.await(std::move(task));
    return outcome.value_or(Unexpected{ModelError(CancellationError{})});
  }

  // Set by a fixture's constructor: what the host starts with beyond the
  // hosted API, and whether the model's own pauses pass while preparing.
  std::vector<std::string> hostEnvironment_;
  bool prepareTicking_ = false;

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  FakeControlPlane service_{serviceOptions()};
  std::unique_ptr<ChildProcess> host_;
  std::string hostURL_;
};

}  // namespace vantrel::test
