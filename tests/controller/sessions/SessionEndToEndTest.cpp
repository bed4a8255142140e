// The controller model against the real host over the local network: the
// session start (the owner approving this controller's key once), the
// remote actions as sealed commands the host runs on its X display, the
// preview loop's frames, a session the restarted host no longer knows
// recovered on the same route, and the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "controller/routes/DeviceProbe.h"
#include "core/util/Text.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class SessionEndToEndTest : public ::testing::Test {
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

  // Runs a model operation while the manual clock follows real time, so the
  // model's polls and pauses pass.
  static void awaitTicking(ControllerHarness& h, asio::awaitable<void> task) {
    bool finished = false;
    asio::co_spawn(h.main().asioExecutor(), std::move(task), [&](std::exception_ptr) { finished = true; });
    tickUntil(h, [&] { return finished; });
  }
  static bool tickUntil(ControllerHarness& h, const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      h.runUntil([] { return false; }, std::chrono::milliseconds(10));
      h.advance(std::chrono::milliseconds(25));
    }
    return true;
  }

  std::pair<int, int> pointer() {
    auto out = x_->run({"xdotool", "getmouselocation"});
    std::smatch match;
    if (!out || !std::regex_search(*out, match, std::regex("x:([0-9]+) y:([0-9]+)"))) return {-1, -1};
    return {std::stoi(match[1].str()), std::stoi(match[2].str())};
  }

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  fs::path root_;
  std::unique_ptr<ChildProcess> host_;
  std::string hostURL_;
};

TEST_F(SessionEndToEndTest, StartsSendsActionsRecoversAndEnds) {
  ControllerHarness h;
  auto& model = h.make();
  adoptHost(h);
  const Device device = *model.selectedDevice();

  // The first request puts this controller's key in the host's ledger.
  awaitTicking(h, model.connect(device));
  if (!model.isSessionLive()) {
    EXPECT_EQ(owner("approve"), "1\n");
    awaitTicking(h, model.connect(device));
  }
  ASSERT_TRUE(model.isSessionLive()) << model.lastMessage().value_or("") << "\n" << host_->output();
  EXPECT_EQ(model.activeRouteLabel(), "Local");
  EXPECT_EQ(model.activeSession()->deviceId, device.id);
  const std::string firstSession = model.activeSession()->id;

  // The preview loop brings the host's screen as an opened JPEG.
  ASSERT_TRUE(tickUntil(h, [&] { return model.latestScreenFrameData().has_value(); }))
      << model.lastMessage().value_or("");
  const Bytes& jpeg = *model.latestScreenFrameData();
  ASSERT_GT(jpeg.size(), 3u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(model.latestScreenFrame()->sessionId, firstSession);

  // Each action is one sealed command the host runs.
  ASSERT_EQ(x_->run({"xdotool", "mousemove", "100", "100"}).has_value(), true);
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>()> action;
    const char* status;
  };
  const Case cases[] = {
      {"keyboard_text", [&] { return model.sendKeyboardText("hello", true); }, "Text command sent"},
      {"keyboard_shortcut", [&] { return model.sendKeyRepeated("tab", {}, 2, true); }, "Shortcut command sent"},
      {"pointer_move", [&] { return model.sendPointerMove(12.5, 6.25); }, "Pointer moved"},
      {"scroll", [&] { return model.sendScroll(0, -3); }, "Scroll sent"},
      {"clipboard_set", [&] { return model.setMacClipboard("from the controller", "Clipboard sent"); },
       "Clipboard sent"},
  };
  int sent = model.commandCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.state.set(ScreenState::ready());
    awaitTicking(h, c.action());
    EXPECT_EQ(model.commandCount(), ++sent) << model.lastMessage().value_or("");
    EXPECT_EQ(model.lastMessage(), c.status);
    EXPECT_EQ(model.lastCommandSecurity(), "E2EE command envelope");
    EXPECT_EQ(model.state(), ScreenState::ready());
    EXPECT_TRUE(model.lastCommandRoundTripMilliseconds().has_value());
  }
  // 12.5 and 6.25 gesture units are 40 and 20 host pixels.
  ASSERT_TRUE(tickUntil(h, [&] { return pointer() == std::pair(140, 120); }))
      << pointer().first << "," << pointer().second;

  // The host restarted on the same port no longer knows the session: the
  // preview finds it lost and recovers a new one on the same route.
  const std::string port = hostURL_.substr(hostURL_.rfind(':') + 1);
  host_->stop();
  startHost({"VANTREL_LOCAL_PORT=" + port});
  ASSERT_TRUE(tickUntil(
      h, [&] { return model.isSessionLive() && model.activeSession()->id != firstSession; }, std::chrono::seconds(30)))
      << model.lastMessage().value_or("") << "\n"
      << host_->output();
  EXPECT_TRUE(tickUntil(h, [&] { return !model.isLostSessionRecoveryRunning(); }));
  awaitTicking(h, model.sendKeyboardText("again", true));
  EXPECT_EQ(model.lastMessage(), "Text command sent");

  // The end tells the host and leaves nothing live.
  awaitTicking(h, model.endSession("user_ended"));
  EXPECT_EQ(model.lastMessage(), "Session ended");
  EXPECT_FALSE(model.activeSession());
  EXPECT_FALSE(model.screenPreviewLoopRunning());
  EXPECT_FALSE(model.latestScreenFrameData());
}

}  // namespace
}  // namespace vantrel::test
