// The account row of the controller window's device list, pressed as a
// person would on the shipped agent against the fake hosted control plane:
// signed out it opens the hosted sign-in page in the desktop's browser (a
// recording xdg-open), the browser's return to the app is a second launch
// with the callback link, which the agent completes through its guarded
// account change, and the window's row turns into the signed-in one. The
// window's own sign-in is finished by the window, which asks before it
// replaces another account, and it signs out again. Setup links handed to
// the agent reach the window too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/FileTokenStore.h"
#include "platform/http/CurlTransport.h"
#include "tests/integration/ControllerWindowDriver.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MissingService.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class ControllerAccountEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programAvailable("xdotool")) VANTREL_SKIP_MISSING_SERVICE("xdotool is missing");
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    // The desktop's browser: it records the page it was given.
    fs::create_directories(bin_);
    {
      std::ofstream script(bin_ / "xdg-open");
      script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (folder_.path() / "opened-url").string() << "'\n";
    }
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    agent_ = startFreshAgent(
        folder_.path(), "home", *x_, menu_,
        {"VANTREL_API_URL=" + plane_.baseURL(), "VANTREL_ACCOUNT_WEB_ORIGIN=" + plane_.baseURL(),
         "VANTREL_TOKEN_STORE_DIR=" + tokens_.string(), "PATH=" + bin_.string() + ":" + std::getenv("PATH")});
    ASSERT_TRUE(agent_);
    window_ = std::make_unique<ControllerWindowDriver>(*x_, *menu_, *agent_);
    window_->open();
  }
  void TearDown() override {
    if (agent_) agent_->stop();
  }

  std::string openedURL() {
    std::ifstream in(folder_.path() / "opened-url");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Presses the signed-out row and follows the page the browser got to the
  // callback link the hosted page sends it back with.
  std::string signInFromTheRow() {
    fs::remove(folder_.path() / "opened-url");
    window_->click("private-mesh-account-login-button");
    std::string url;
    EXPECT_TRUE(waitUntil(
        "the browser got the sign-in page", [&] { return !(url = openedURL()).empty(); }, seconds(30)))
        << agent_->output() << window_->describeScene();
    EXPECT_TRUE(url.starts_with(plane_.baseURL() + "/account/sign-in?")) << url;
    HttpRequest request;
    request.url = url;
    auto page = runAsync(transport_->send(request));
    EXPECT_TRUE(page.ok() && page->status == 302);
    const std::string* callback = page.ok() ? page->header("location") : nullptr;
    EXPECT_TRUE(callback && callback->starts_with("vantrel-mac://account?")) << (page.ok() ? page->body : "");
    return callback ? *callback : std::string();
  }

  // The browser hands the link to the app: a second launch, which passes it
  // to the running agent.
  void returnToTheApp(const std::string& callback) {
    const fs::path home = folder_.path() / "home";
    std::vector<std::string> environment{"HOME=" + home.string(),
                                         "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                         "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                         "XDG_RUNTIME_DIR=" + home.string(), "DISPLAY=" + x_->displayName()};
    auto forwarder = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, callback}, environment);
    ASSERT_TRUE(forwarder);
    EXPECT_TRUE(forwarder->waitForOutput("VANTREL_FORWARDED")) << forwarder->output();
    forwarder->wait();
  }

  std::optional<std::string> savedToken() {
    auto store = FileTokenStore::open(tokens_);
    if (!store) return std::nullopt;
    auto read = store->read(VantrelTokenKey::authSessionToken);
    return read ? *read : std::nullopt;
  }

  TemporaryFolder folder_;
  fs::path bin_ = folder_.path() / "bin";
  fs::path tokens_ = folder_.path() / "tokens";
  std::unique_ptr<XTestServer> x_;
  FakeControlPlane plane_;
  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(test::httpRuntime());
  std::unique_ptr<StatusMenuDriver> menu_;
  std::unique_ptr<ChildProcess> agent_;
  std::unique_ptr<ControllerWindowDriver> window_;
};

TEST_F(ControllerAccountEndToEndTest, TheLogInRowSignsTheWindowInThroughTheBrowser) {
  if (HasFatalFailure()) return;
  const std::string callback = signInFromTheRow();
  ASSERT_FALSE(callback.empty());
  returnToTheApp(callback);
  ASSERT_TRUE(waitUntil(
      "the signed-in row", [&] { return window_->find("private-mesh-account-manage-button").has_value(); },
      seconds(30)))
      << window_->describeScene() << agent_->output();
  // The sign-in the window started was redeemed and activated once.
  EXPECT_EQ(plane_.requestsTo("POST", "/v1/account/native-authorizations/redeem").size(), 1u);
  EXPECT_EQ(plane_.requestsTo("POST", "/v1/account/native-sessions/activate").size(), 1u);
  const auto token = savedToken();
  ASSERT_TRUE(token);
  EXPECT_TRUE(plane_.isNativeSession(*token));

  window_->screenshot("account-row-signed-in");

  // Signed in, the row opens the account page instead.
  fs::remove(folder_.path() / "opened-url");
  window_->click("private-mesh-account-manage-button");
  std::string url;
  ASSERT_TRUE(waitUntil(
      "the browser got the account page", [&] { return !(url = openedURL()).empty(); }, seconds(30)));
  EXPECT_TRUE(url.ends_with("/account")) << url;
  EXPECT_EQ(plane_.requestsTo("POST", "/v1/account/native-authorizations/redeem").size(), 1u);

  // The account centre and the settings, when screenshots are asked for.
  if (std::getenv("VANTREL_SCREENSHOT_DIR") != nullptr) {
    window_->clickUntil("root-account-button", [&] { return window_->find("vantrel-account-center").has_value(); });
    window_->screenshot("account-center");
    window_->clickUntil("account-back-button", [&] { return !window_->find("vantrel-account-center"); });
    window_->clickUntil("root-settings-button", [&] { return window_->find("connection-settings-view").has_value(); });
    window_->screenshot("settings");
  }
}

// The sign-in the window started is the window's to finish: when the hosted
// service says another account is bound here, the window asks, and the
// switch activates the incoming account; the window then signs out, which
// revokes the session at the service.
TEST_F(ControllerAccountEndToEndTest, TheWindowAsksBeforeReplacingAnAccountAndSignsOut) {
  if (HasFatalFailure()) return;
  plane_.enqueue("POST", "/v1/account/native-sessions/activate",
                 CannedReply::json(409, R"({"error":"replacement_confirmation_required"})"));
  const std::string callback = signInFromTheRow();
  ASSERT_FALSE(callback.empty());
  returnToTheApp(callback);
  ASSERT_TRUE(waitUntil(
      "the window's replacement question", [&] { return window_->find("switch-account-button").has_value(); },
      seconds(30)))
      << window_->describeScene() << agent_->output();
  EXPECT_NE(window_->describeScene().find("Another Vantrel account on this device"), std::string::npos)
      << window_->describeScene();
  window_->clickUntil("switch-account-button",
                      [&] { return window_->find("private-mesh-account-manage-button").has_value(); });
  if (HasFatalFailure()) return;
  const auto activations = plane_.requestsTo("POST", "/v1/account/native-sessions/activate");
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_NE(activations[1].body.find("true"), std::string::npos) << activations[1].body;
  const auto token = savedToken();
  ASSERT_TRUE(token);
  EXPECT_TRUE(plane_.isNativeSession(*token));

  window_->clickUntil("root-account-button", [&] { return window_->find("account-sign-out-button").has_value(); });
  if (HasFatalFailure()) return;
  window_->clickUntil("account-sign-out-button", [&] { return !window_->find("account-sign-out-button"); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil(
      "the session revoked at the service", [&] { return !plane_.isNativeSession(*token); }, seconds(30)));
  EXPECT_FALSE(savedToken());
  window_->clickUntil("account-back-button", [&] { return !window_->find("vantrel-account-center"); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil(
      "the signed-out row", [&] { return window_->find("private-mesh-account-login-button").has_value(); },
      seconds(30)))
      << window_->describeScene();
}

// A setup link the browser or a QR reader hands the running agent goes to
// its controller window, which loads the route or says why it cannot.
TEST_F(ControllerAccountEndToEndTest, ASetupLinkHandedToTheAgentLoadsTheRouteOrSaysWhyNot) {
  if (HasFatalFailure()) return;
  struct Link {
    const char* url;
    const char* told;
  };
  const Link links[] = {
      {"vantrel://route?kind=private-mesh&url=https%3A%2F%2Fmac.tail0042.ts.net",
       "Private Mesh setup code loaded. Save the route while on the same Wi-Fi as the Mac."},
      {"vantrel://route?kind=direct-internet&url=https%3A%2F%2Fmac.example",
       "Direct Internet setup codes are retired. Use Private Mesh setup instead."},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.url);
    returnToTheApp(link.url);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil(
        "the window's word on the link", [&] { return window_->describeScene().find(link.told) != std::string::npos; },
        seconds(30)))
        << window_->describeScene() << agent_->output();
  }
}

}  // namespace
}  // namespace vantrel::test
