// The host's detail screen in the controller window, used as a person
// would: with the host's windows listed from its snapshot, a word typed in
// the screen's search field keeps only the windows and apps that match,
// and the clear button brings the rest back; the Codex workspace opened
// over the screen takes the window to the remote screen's size as the
// full-screen remote screen does, and closing it brings the window back
// with the session it opened still live. A setup link on the clipboard is
// pasted into the host's Private Mesh setup.
// The host agent runs on one
// display with two test clients; the controller window, whose key the
// host's owner approved beforehand, on a second. Runs inside
// with-avahi.sh, where the controller finds the host by Bonjour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/FileTokenStore.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/integration/ControllerWindowDriver.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

using std::chrono::seconds;

constexpr const char* kPairingCode = "27182818";

class DetailScreenEndToEndTest : public TwoDisplaysTest {
 protected:
  // Titles of the window rows the window shows now, in order.
  std::vector<std::string> windowRows() {
    std::vector<std::string> titles;
    bool inRow = false;
    for (const auto& item : controllerMenu_->controllerScene()) {
      if (item.name == "window-launcher-row") inRow = true;
      if (inRow && item.name == "launcher-row-title") {
        titles.push_back(item.text);
        inRow = false;
      }
    }
    return titles;
  }
  int windowWidth() {
    const std::string geometry =
        controllerX_->run({"xdotool", "getwindowgeometry", "--shell", window_->windowId()}).value_or("");
    std::smatch match;
    return std::regex_search(geometry, match, std::regex("WIDTH=([0-9]+)")) ? std::stoi(match[1].str()) : 0;
  }
  // The sessions the host's menu counts now ("?" when it shows none).
  std::string hostSessions() {
    for (const std::string& row : hostMenu_->menu()) {
      std::smatch count;
      if (std::regex_search(row, count, std::regex("([0-9]+) session\\(s\\)"))) return count[1].str();
    }
    return std::string("?");
  }
  bool showsWindow(const std::string& title) {
    for (const std::string& row : windowRows()) {
      if (row == title) return true;
    }
    return false;
  }
};

TEST_F(DetailScreenEndToEndTest, TheSearchFieldKeepsTheHostsWindowsThatMatch) {
  if (!programAvailable("xclip")) VANTREL_SKIP_MISSING_SERVICE("xclip is missing");
  auto ledger = XTestClient::start(*hostX_, "Quarterly ledger", {"--class", "LedgerApp"});
  auto sketch = XTestClient::start(*hostX_, "Sketch pad", {"--class", "SketchApp"});
  ASSERT_TRUE(ledger && sketch);
  preapprove(kPairingCode);
  if (HasFatalFailure()) return;
  startAgentsAndOpenWindow({kAgentWithoutLaunchWindow});
  if (HasFatalFailure()) return;

  window_->clickUntil("local-device-row", [&] { return window_->find("detail-launcher-search-field").has_value(); });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil(
      "the host's windows listed", [&] { return showsWindow("Quarterly ledger") && showsWindow("Sketch pad"); },
      seconds(60)))
      << window_->describeScene() << controller_->output();

  window_->typeInto("detail-launcher-search-field", "LEDGER");
  if (HasFatalFailure()) return;
  std::vector<std::string> rows;
  EXPECT_TRUE(waitUntil(
      "only the ledger's window", [&] { return (rows = windowRows()) == std::vector<std::string>{"Quarterly ledger"}; },
      seconds(20)))
      << ::testing::PrintToString(rows) << "\n"
      << window_->describeScene();

  window_->typeInto("detail-launcher-search-field", "no such window");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil(
      "nothing matches", [&] { return window_->find("empty-launcher-row-title", "No matching windows").has_value(); },
      seconds(20)))
      << window_->describeScene();

  window_->clickUntil("detail-launcher-clear-search-button",
                      [&] { return showsWindow("Quarterly ledger") && showsWindow("Sketch pad"); });
  if (HasFatalFailure()) return;

  {
    SCOPED_TRACE("a setup link copied from a QR reader is pasted into the host's Private Mesh setup");
    // xclip keeps serving the clipboard until the display goes.
    ASSERT_TRUE(
        controllerX_->run({"sh", "-c",
                           "printf %s 'vantrel://route?kind=private-mesh&url=https%3A%2F%2Fstudio.tail0042.ts.net' | "
                           "xclip -selection clipboard >/dev/null 2>&1"}));
    window_->clickUntil("paste-setup-code-button", [&] {
      return window_->find("private-mesh-url-field", "https://studio.tail0042.ts.net").has_value();
    });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil(
        "the window's word on the code",
        [&] {
          return window_->describeScene().find(
                     "Private Mesh setup code loaded. Save the route while on the same Wi-Fi as the Mac.") !=
                 std::string::npos;
        },
        seconds(20)))
        << window_->describeScene();
  }

  const int compact = windowWidth();
  ASSERT_GT(compact, 0);
  window_->clickUntil("codex-open-control-button", [&] { return window_->find("codex-workspace-view").has_value(); });
  if (HasFatalFailure()) return;
  int width = 0;
  EXPECT_TRUE(waitUntil(
      "the window at the remote screen's size", [&] { return (width = windowWidth()) > 1000; }, seconds(60)))
      << compact << " then " << width;
  // Codex Control opens a session for its live desktop.
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
      << controller_->output() << window_->describeScene();
  window_->clickUntil("codex-close", [&] { return !window_->find("codex-workspace-view"); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil(
      "the window compact again", [&] { return (width = windowWidth()) <= compact; }, seconds(60)))
      << compact << " then " << width << "\n"
      << controllerX_->run({"xprop", "-id", window_->windowId()}).value_or("") << "\n"
      << controllerX_->run({"xwininfo", "-id", window_->windowId()}).value_or("") << "\n"
      << window_->describeScene() << controller_->output();

  // Closing the workspace leaves the session as it is: opened and closed
  // again, the workspace keeps the one session, which then still carries
  // the full-screen remote screen's picture.
  window_->clickUntil("codex-open-control-button", [&] { return window_->find("codex-workspace-view").has_value(); });
  if (HasFatalFailure()) return;
  window_->clickUntil("codex-close", [&] { return !window_->find("codex-workspace-view"); });
  if (HasFatalFailure()) return;
  window_->clickUntil("open-full-screen-button",
                      [&] { return window_->find("remote-screen-full-screen").has_value(); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil(
      "the host's picture under the cover",
      [&] {
        return window_->find("remote-screen-full-screen") && !window_->find("waiting-indication") &&
               !window_->find("session-ended-indication");
      },
      seconds(60)))
      << window_->describeScene() << controller_->output() << hostOutputTail();
  const std::string out = controller_->output();
  std::set<std::string> sessions;
  const std::regex line("VANTREL_CONTROLLER_SESSION id=([^ ]+) ");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    if (it->str(1) != "-" || !sessions.empty()) sessions.insert(it->str(1));
  }
  // The host says which end took the session and why.
  EXPECT_EQ(sessions.size(), 1u) << ::testing::PrintToString(sessions) << "\n" << out << hostOutputTail();
  EXPECT_EQ(out.find("Session ended"), std::string::npos) << out << hostOutputTail();
}

// A key button pressed with no session running opens one, and the detail
// screen shows it as live: never a session on the host that the controller
// does not show.
TEST_F(DetailScreenEndToEndTest, AKeyButtonWithoutASessionOpensOneTheScreenShows) {
  auto painted = XTestClient::start(*hostX_, "Painted", {"--fill", "3060d0", "--animate"});
  ASSERT_TRUE(painted);
  preapprove(kPairingCode);
  if (HasFatalFailure()) return;
  startAgentsAndOpenWindow({kAgentWithoutLaunchWindow});
  if (HasFatalFailure()) return;
  openHostDetail();
  if (HasFatalFailure()) return;
  ASSERT_EQ(hostSessions(), "0");
  std::optional<StatusMenuDriver::SceneItem> fullScreen;
  ASSERT_TRUE(waitUntil(
      "the session controls", [&] { return (fullScreen = window_->find("open-full-screen-button")).has_value(); },
      seconds(60)))
      << window_->describeScene();
  EXPECT_FALSE(fullScreen->enabled) << "no session yet";

  for (const std::string button : {"key-escape", "spotlight-shortcut-button"}) {
    SCOPED_TRACE(button);
    window_->click(button);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil(
        "the host's session", [&] { return hostSessions() == "1"; }, seconds(60)))
        << hostSessions() << "\n"
        << host_->outputTail(4000);
    // The screen shows the session the key opened: live, its picture coming.
    EXPECT_TRUE(waitUntil(
        "the session shown as live",
        [&] {
          const auto open = window_->find("open-full-screen-button");
          return open && open->enabled && window_->find("screen-preview-view").has_value();
        },
        seconds(60)))
        << window_->describeScene() << controller_->outputTail(4000);
  }
  EXPECT_EQ(hostSessions(), "1") << "the second key used the session the first opened";
}

// Both ends signed in to the owner's account: choosing the host opens a
// version-2 command channel, which the host counts as a session and shows;
// the detail screen tells of it too, and ending it there leaves the host
// with none.
TEST_F(DetailScreenEndToEndTest, AnOpenCommandChannelIsShownAndEndsFromTheScreen) {
  FakeControlPlane::Options options;
  options.tls = true;
  FakeControlPlane plane(options);
  const FakeControlPlane::AccountHolder owner{FakeControlPlane::kAccountUserId, std::nullopt, std::nullopt,
                                              FakeControlPlane::kOwnerId};
  for (const auto& [folder, token] : {std::pair{hostTokens_, "host-token"}, {controllerTokens_, "controller-token"}}) {
    auto store = FileTokenStore::open(folder);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write(token, VantrelTokenKey::authSessionToken).ok());
    ASSERT_TRUE(store->write(FakeControlPlane::kOwnerId, VantrelTokenKey::accountOwnerId).ok());
    plane.addPlainAccountSession(token, owner);
  }
  preapprove(kPairingCode);
  if (HasFatalFailure()) return;
  const std::vector<std::string> account{"VANTREL_API_URL=" + plane.baseURL(), "VANTREL_API_CA_FILE=" + plane.caFile(),
                                         "VANTREL_LOCAL_AUTHORIZATION_V2_MODE=preferV2"};
  std::vector<std::string> host = account;
  host.push_back(kAgentWithoutLaunchWindow);
  std::vector<std::string> controller = account;
  controller.push_back("VANTREL_CONTROLLER_CA_FILE=" + plane.caFile());
  startAgentsAndOpenWindow(host, controller);
  if (HasFatalFailure()) return;
  openHostDetail();
  if (HasFatalFailure()) return;

  // The first enrolment waits for the owner; once approved, the host is
  // chosen again and its channel opens.
  const std::string approve = std::string(VANTREL_OWNER_TOOL) + " '" + hostTokens_.string() + "' approve";
  ASSERT_TRUE(waitUntil(
      "the owner approved the enrolment", [&] { return std::atoi(shellOutput(approve).c_str()) >= 1; }, seconds(60)))
      << window_->describeScene() << host_->outputTail(4000);
  std::optional<StatusMenuDriver::SceneItem> notice;
  // The route is prepared as the screen opens: open it again until it tells.
  ASSERT_TRUE(waitUntil(
      "the command channel told",
      [&] {
        if ((notice = window_->find("command-channel-notice"))) return true;
        window_->click("navigation-back-button");
        openHostDetail();
        return false;
      },
      seconds(90)))
      << window_->describeScene() << controller_->outputTail(4000);
  EXPECT_TRUE(waitUntil(
      "the host's session", [&] { return hostSessions() == "1"; }, seconds(30)))
      << hostSessions();

  window_->clickUntil("end-command-channel-button", [&] { return !window_->find("command-channel-notice"); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil(
      "no session on the host", [&] { return hostSessions() == "0"; }, seconds(30)))
      << hostSessions() << "\n"
      << host_->outputTail(4000);
}

}  // namespace
}  // namespace vantrel::test
