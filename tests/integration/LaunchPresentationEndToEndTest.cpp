// The first window of the real agent under a private Xvfb: presented right
// after start-up and once more 0.8 s later unless the agent was asked to run
// alone, and again whenever the user starts the agent while it runs; on a
// host that has approved a controller it is the one controller window, on a
// host still waiting for its first controller the status window with the
// pairing code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/storage/FileTokenStore.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct Presentation {
  std::string reason;
  long long after = 0;  // ms since it was scheduled
};

std::vector<Presentation> presentationsIn(const std::string& output) {
  std::vector<Presentation> found;
  std::regex line("VANTREL_LAUNCH_PRESENTATION reason=(\\w+) after=(\\d+)");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
    found.push_back({(*it)[1].str(), std::stoll((*it)[2].str())});
  }
  return found;
}

std::size_t count(const std::string& output, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
  return n;
}

// The host's owner has approved one controller under the pairing code.
void approveAController(const fs::path& tokens) {
  auto store = FileTokenStore::open(tokens);
  ASSERT_TRUE(store.ok());
  const std::string code = "24681357";
  ASSERT_TRUE(store->write(code, VantrelTokenKey::localPairingCode));
  VantrelControllerApproval ledger(*store);
  auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, code);
  ASSERT_TRUE(bucket.ok());
  const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  ASSERT_TRUE(ledger.admit(*bucket, key, "127.0.0.1").ok());
  ASSERT_TRUE(ledger.approve(*bucket, VantrelControllerApproval::fingerprint(key), "owner").ok());
}

class LaunchPresentationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
  }

  std::unique_ptr<XTestServer> x_;
};

TEST_F(LaunchPresentationEndToEndTest, FirstWindowTwiceAtLaunchUnlessAgentOnlyAndOnEveryReopen) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    bool atLaunch;
  };
  const Case cases[] = {
      {"a plain launch", {kAgentWithLaunchWindow}, true},
      {"agent only", {"VANTREL_AGENT_ONLY=1"}, false},
      {"agent only with the controller asked for", {"VANTREL_AGENT_ONLY=1", "VANTREL_OPEN_CONTROLLER=1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path home = folder.path();
    approveAController(home / "tokens");
    if (HasFatalFailure()) return;
    auto agent = spawnLocalAgent(home, home / "tokens", x_->displayName(), c.environment);
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->waitForOutput("VANTREL_START")) << agent->output();
    if (c.atLaunch) {
      ASSERT_TRUE(agent->waitForOutput("VANTREL_LAUNCH_PRESENTATION reason=repeat")) << agent->output();
    } else {
      // Well past when the repeat would have come.
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    std::vector<Presentation> launch = presentationsIn(agent->output());
    if (c.atLaunch) {
      ASSERT_EQ(launch.size(), 2u) << agent->output();
      EXPECT_EQ(launch[0].reason, "launch");
      EXPECT_EQ(launch[1].reason, "repeat");
      // 0.8 s after start-up scheduled it.
      EXPECT_GE(launch[1].after, 800);
    } else {
      EXPECT_TRUE(launch.empty()) << agent->output();
    }

    // Started again while it runs: the second process hands over and ends;
    // the running agent presents its first window once more.
    auto again = ChildProcess::spawnCapturingAll(
        {VANTREL_EXECUTABLE}, {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_RUNTIME_DIR=" + home.string(),
                               "DISPLAY=" + x_->displayName()});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->waitForOutput("VANTREL_FORWARDED 0")) << again->output();
    again->wait();
    ASSERT_TRUE(agent->waitForOutput("VANTREL_LAUNCH_PRESENTATION reason=reopen")) << agent->output();
    EXPECT_EQ(presentationsIn(agent->output()).size(), launch.size() + 1);

    // Screen and input access are there under Xvfb, so each presentation,
    // the re-opening of an agent started alone included, shows the
    // controller window: one window, however often it is shown.
    EXPECT_TRUE(waitUntil(
        "a window shown for each presentation",
        [&] {
          agent->readOutputFor(std::chrono::milliseconds(20));
          const std::string output = agent->output();
          return count(output, "VANTREL_CONTROLLER_WINDOW_SHOWN") == presentationsIn(output).size();
        },
        // The window is built on its first showing.
        std::chrono::seconds(60)))
        << agent->output();
    EXPECT_TRUE(waitUntil(
        "one controller window mapped",
        [&] { return x_->windowsWithRole("^Vantrel$", "vantrel-controller", true).size() == 1; },
        std::chrono::seconds(10)))
        << "no controller window on screen";
    EXPECT_EQ(x_->windowsWithRole("^Vantrel$", "vantrel-controller").size(), 1u);

    // The window's graphics driver leaves nothing behind at exit.
    const auto status = quitLocalAgent(*agent);
    ASSERT_TRUE(status) << agent->output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent->output();
    EXPECT_EQ(agent->output().find("LeakSanitizer"), std::string::npos);
  }
}

// A host that has approved no controller yet shows its owner the status
// window, with the pairing code, at each presentation; the controller
// window stays closed until asked for.
TEST_F(LaunchPresentationEndToEndTest, AHostWithoutAnApprovedControllerPresentsItsStatusWindow) {
  TemporaryFolder folder;
  const fs::path home = folder.path();
  StatusMenuDriver menu(home / "menu.fifo");
  auto agent =
      spawnLocalAgent(home, home / "tokens", x_->displayName(), {kAgentWithLaunchWindow, menu.environmentEntry()});
  ASSERT_TRUE(agent);
  ASSERT_TRUE(menu.attach(*agent)) << agent->output();
  ASSERT_TRUE(agent->waitForOutput("VANTREL_LAUNCH_PRESENTATION reason=repeat")) << agent->output();
  EXPECT_TRUE(waitUntil(
      "the status window mapped", [&] { return x_->windowsWithRole("^Vantrel$", "vantrel-status", true).size() == 1; },
      std::chrono::seconds(30)))
      << agent->output();
  const std::string code = menu.localPairingCode();
  ASSERT_EQ(code.size(), 8u) << agent->output();
  std::string shown = menu.window()["label pairingCodeValue"];
  std::erase_if(shown, [](char c) { return c < '0' || c > '9'; });
  EXPECT_EQ(shown, code);
  EXPECT_EQ(count(agent->output(), "VANTREL_CONTROLLER_WINDOW_SHOWN"), 0u) << agent->output();
  EXPECT_TRUE(x_->windowsWithRole("^Vantrel$", "vantrel-controller", true).empty());
  const auto status = quitLocalAgent(*agent);
  ASSERT_TRUE(status) << agent->output();
}

}  // namespace
}  // namespace vantrel::test
