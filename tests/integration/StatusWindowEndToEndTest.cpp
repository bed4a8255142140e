// The real agent's status window under a private Xvfb, opened from the tray
// menu as its owner would, in its four states: idle, a local session, a
// session of the hosted control plane, and permissions missing. Each state
// leaves a root screenshot in the build's test-artifacts folder, and the
// window's texts are read from the view-model the window shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "core/identity/DeviceIdentity.h"
#include "core/storage/FileTokenStore.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalController.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class StatusWindowEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programAvailable("import") || !programAvailable("xdotool"))
      VANTREL_SKIP_MISSING_SERVICE("import or xdotool missing");
    home_ = folder_.path();
    menu_ = std::make_unique<StatusMenuDriver>(home_ / "menu.fifo");
  }
  void TearDown() override {
    if (HasFailure() && agent_) {
      std::string out;
      std::istringstream lines(agent_->output());
      for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("VANTREL_STATUS_")) out += line + "\n";
      }
      ADD_FAILURE() << "agent output:\n" << out;
    }
    menu_.reset();
    agent_.reset();
  }

  // An X server (`serverOptions` for its extensions) and the agent on it.
  void startAgent(std::vector<std::string> serverOptions = {}, std::vector<std::string> environment = {}) {
    std::string whyNot;
    x_ = XTestServer::start(whyNot, serverOptions);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    environment.push_back(menu_->environmentEntry());
    agent_ = spawnLocalAgent(home_, tokens(), x_->displayName(), environment);
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    base_ = *base;
    ASSERT_TRUE(menu_->attach(*agent_)) << agent_->output();
  }

  fs::path tokens() const { return home_ / "tokens"; }

  // Opens the window from the menu, waits until its texts satisfy `ready`,
  // and leaves the screen as test-artifacts/status-window-<name>.png. The
  // menu item is the local agent's unless the hosted plane is in use.
  std::map<std::string, std::string> showWindow(const std::string& name,
                                                const std::function<bool(std::map<std::string, std::string>&)>& ready,
                                                const std::string& item = "Open Local Agent Diagnostics") {
    menu_->choose(item);
    EXPECT_TRUE(waitUntil(
        "the status window to show",
        [&] {
          auto found = x_->run({"xdotool", "search", "--onlyvisible", "--name", "^Vantrel$"});
          return found && !found->empty();
        },
        std::chrono::seconds(10)))
        << "the status window never showed";
    std::map<std::string, std::string> texts;
    EXPECT_TRUE(waitUntil(
        "the status window's texts to be ready",
        [&] {
          texts = menu_->window();
          return ready(texts);
        },
        std::chrono::seconds(10)))
        << describe(texts);
    // The window draws what the model holds on its next frame; nothing
    // outside tells when that was.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const fs::path artifacts = fs::path(VANTREL_BINARY_DIR) / "test-artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / ("status-window-" + name + ".png");
    fs::remove(shot);
    EXPECT_TRUE(x_->run({"import", "-window", "root", shot.string()}));
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 10'000) << shot;
    return texts;
  }

  static std::string describe(const std::map<std::string, std::string>& texts) {
    std::string out;
    for (const auto& [name, text] : texts) out += name + ": " + text + "\n";
    return out;
  }

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  fs::path home_;
  std::unique_ptr<StatusMenuDriver> menu_;
  std::unique_ptr<ChildProcess> agent_;
  std::string base_;
};

using Texts = std::map<std::string, std::string>;

TEST_F(StatusWindowEndToEndTest, Idle) {
  startAgent();
  Texts texts =
      showWindow("idle", [](Texts& t) { return t["label readinessTitleLabel"] == "Ready for local control"; });
  EXPECT_EQ(texts["label titleLabel"], "Vantrel");
  EXPECT_EQ(texts["label sessionCardValue"], "0 live");
  EXPECT_EQ(texts["label sessionValue"], "No active iPhone control session.");
  EXPECT_EQ(texts["label permissionCardValue"], "Ready");
  // With the cloud agent off no heartbeat is ever due: none is awaited.
  EXPECT_EQ(texts["label heartbeatValue"], "Off: the cloud agent is not running; Local Network needs no heartbeat.");
  EXPECT_EQ(texts["button emergencyStop"], "Emergency Stop Local Sessions [disabled]");
  EXPECT_EQ(texts["permissionSetupPanel"], "hidden");
}

TEST_F(StatusWindowEndToEndTest, LocalSession) {
  // The controller's key is approved under the pairing code before start.
  LocalController controller(tokens());
  startAgent();
  controller.connect(base_);
  const RemoteSession session = controller.createSession();
  ASSERT_FALSE(session.id.empty());
  Texts texts =
      showWindow("local-session", [](Texts& t) { return t["label readinessTitleLabel"] == "Active session"; });
  EXPECT_EQ(texts["label sessionCardValue"], "1 live");
  EXPECT_EQ(texts["label sessionCardDetail"], "An approved controller is connected to this Mac");
  EXPECT_EQ(texts["button emergencyStop"], "Emergency Stop Local Sessions");
}

TEST_F(StatusWindowEndToEndTest, CloudSession) {
  FakeControlPlane plane;
  {
    auto store = FileTokenStore::open(tokens());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write("agent-token", VantrelTokenKey::agentToken));
  }
  startAgent({}, {"VANTREL_ENABLE_CLOUD_AGENT=1", "VANTREL_API_URL=" + plane.baseURL()});
  const DeviceIdentity controller = DeviceIdentity::generate();
  plane.addPendingSession({{"requestedVideoTransport", JSONValue::string("native_videotoolbox")},
                           {"controllerPublicKey", JSONValue::string(controller.publicKeyBase64URL())}});
  Texts texts = showWindow(
      "cloud-session", [](Texts& t) { return t["label sessionCardValue"] == "1 live"; }, "Open Host Diagnostics");
  EXPECT_EQ(texts["label readinessTitleLabel"], "Active session");
  EXPECT_EQ(texts["label stateBadge"], "Online");
  EXPECT_EQ(texts["label sessionCardDetail"], "An approved controller is connected to this Mac");
  EXPECT_FALSE(texts["label heartbeatValue"].starts_with("Off:")) << texts["label heartbeatValue"];
  EXPECT_EQ(texts["button emergencyStop"], "Emergency Stop");
}

TEST_F(StatusWindowEndToEndTest, MissingPermissions) {
  startAgent({"-extension", "XTEST"});
  // The agent's own alert about the missing permission comes first: the
  // owner answers "Not Now" and looks at the window.
  const std::string alert = "Vantrel needs host permissions.";
  auto alertShown = [&] {
    auto found = x_->run({"xdotool", "search", "--onlyvisible", "--name", alert});
    return found && !found->empty();
  };
  ASSERT_TRUE(waitUntil("alertShown", alertShown, std::chrono::seconds(10)));
  menu_->answer(2, alert);
  ASSERT_TRUE(waitUntil(
      "!alertShown()", [&] { return !alertShown(); }, std::chrono::seconds(10)));
  Texts texts =
      showWindow("missing-permissions", [](Texts& t) { return t["label readinessTitleLabel"] == "Needs setup"; });
  EXPECT_EQ(texts["label titleLabel"], "Finish Vantrel Setup");
  EXPECT_EQ(texts["label stateBadge"], "1 of 2 complete");
  EXPECT_EQ(texts["label screenRecordingStatus"], "Done");
  EXPECT_EQ(texts["label permissionCardValue"], "Needs access");
  EXPECT_EQ(texts["label accessibilityStatus"], "Missing");
  EXPECT_EQ(texts["permissionSetupPanel"], "shown");
}

}  // namespace
}  // namespace vantrel::test
