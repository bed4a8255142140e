// The real agent's status window under a private Xvfb, opened from the tray
// menu as its owner would, in its four states: idle, a local session, a
// session of the hosted control plane, and permissions missing. Each state
// leaves a root screenshot in the build's test-artifacts folder, and the
// window's texts are read from the view-model the window shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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

  // The message of the open alert titled `title`, once it shows.
  std::string alertMessage(const std::string& title) {
    std::optional<std::string> found;
    EXPECT_TRUE(waitUntil("the alert " + title, [&] {
      for (const std::string& row : menu_->alerts()) {
        if (row.starts_with(title + " | ")) found = row.substr(title.size() + 3);
      }
      return found.has_value();
    }));
    return found.value_or("");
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

// A settings item or button pressed, the alert it brings and what that says.
struct SettingsCase {
  std::string press;
  std::string title;
  std::string says;
};

// Without XTest, the tray's settings items open no settings (this desktop
// keeps none for it): each says what the agent has and lacks, and how to
// give it.
TEST_F(StatusWindowEndToEndTest, TheTraysSettingsItemsSayWhatTheAgentNeeds) {
  startAgent({"-extension", "XTEST"});
  const std::string reminder = "Vantrel needs host permissions.";
  EXPECT_FALSE(alertMessage(reminder).empty());
  menu_->answer(2, reminder);
  const SettingsCase cases[] = {
      {"Open Accessibility Settings", "Accessibility on This Computer", "does not offer it"},
      {"Open Screen Recording Settings", "Screen Recording on This Computer", "open to it now"},
  };
  for (const SettingsCase& c : cases) {
    menu_->choose(c.press);
    const std::string message = alertMessage(c.title);
    EXPECT_NE(message.find(c.says), std::string::npos) << c.press << ": " << message;
    menu_->answer(0, c.title);
  }
}

// The window's settings buttons, pressed where its owner sees them (one
// scrolled out of sight is scrolled to first), say what the agent needs.
TEST_F(StatusWindowEndToEndTest, TheWindowsSettingsButtonsSayWhatTheAgentNeeds) {
  startAgent();
  showWindow("settings", [](Texts& t) { return t["label readinessTitleLabel"] == "Ready for local control"; });
  // The controller window has the same title: the status window's X role tells it apart.
  std::string window;
  const auto found = x_->run({"xdotool", "search", "--onlyvisible", "--name", "^Vantrel$"});
  ASSERT_TRUE(found);
  std::istringstream ids(*found);
  for (std::string id; window.empty() && std::getline(ids, id);) {
    const auto role = x_->run({"xprop", "-id", id, "WM_WINDOW_ROLE"});
    if (role && role->find("vantrel-status") != std::string::npos) window = id;
  }
  ASSERT_FALSE(window.empty()) << *found;
  const SettingsCase cases[] = {
      {"openLocalNetworkSettings", "Local Network on This Computer", "avahi-daemon"},
      {"openScreenRecordingSettings", "Screen Recording on This Computer", "open to it now"},
      {"openAccessibilitySettings", "Accessibility on This Computer", "offers it now"},
  };
  for (const SettingsCase& c : cases) {
    // A person looks again and presses again when nothing came: on a loaded
    // machine the window can still be scrolling when a read finds it at rest.
    std::optional<std::string> opened;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      // In sight and at rest: a wheel notch scrolls the window smoothly, and a
      // centre read while it still moves is not where the button stops.
      std::optional<std::pair<int, int>> at;
      ASSERT_TRUE(waitUntil("the button " + c.press + " in sight and still", [&] {
        const auto buttons = menu_->statusWindowButtons();
        if (auto it = buttons.find(c.press); it != buttons.end()) {
          const bool still = at == it->second;
          at = it->second;
          return still;
        }
        at.reset();
        (void)x_->run({"xdotool", "mousemove", "--window", window, "280", "300", "click", "5"});
        return false;
      }));
      ASSERT_TRUE(x_->run({"xdotool", "mousemove", "--window", window, std::to_string(at->first),
                           std::to_string(at->second), "click", "1"}));
      (void)waitUntil(
          "the alert " + c.title,
          [&] {
            for (const std::string& row : menu_->alerts()) {
              if (row.starts_with(c.title + " | ")) opened = row;
            }
            return opened.has_value();
          },
          std::chrono::seconds(10));
    }
    const std::string message = alertMessage(c.title);
    EXPECT_NE(message.find(c.says), std::string::npos) << c.press << ": " << message;
    menu_->answer(0, c.title);
  }
}

}  // namespace
}  // namespace vantrel::test
