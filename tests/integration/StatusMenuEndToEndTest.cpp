// The owner at the host, driving the real agent's tray menu through its
// control FIFO under a private Xvfb: approving, refusing and revoking
// controllers, lifting a pairing lockout, the session pill with its two key
// commands sent by xdotool (and kept out of the frames the controller gets),
// the private-mesh set-up window's buttons clicked
// by xdotool, and the one controller window the menu and links open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/ui/StatusTray.h"
#include "core/approval/KeyFingerprint.h"
#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/identity/SessionCrypto.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/storage/FileTokenStore.h"
#include "platform/http/CurlTransport.h"
#include "platform/media/Jpeg.h"
#include "tests/integration/ControllerWindowDriver.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LoopbackPeer.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/AvahiBrowse.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status code of GET /v1/controllers/devices sent from the loopback
// address `from`; 0 when there is no answer.
int statusFrom(const std::string& from, std::uint16_t port, const std::string& bearer) {
  return loopbackStatus(port, from,
                        "GET /v1/controllers/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bearer +
                            "\r\nConnection: close\r\n\r\n");
}

class StatusMenuEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    home_ = folder_.path();
    menu_ = std::make_unique<StatusMenuDriver>(home_ / "menu.fifo");
  }
  void TearDown() override {
    if (HasFailure() && agent_) {
      agent_->readOutputFor(std::chrono::seconds(1));
      std::string out;
      std::istringstream lines(agent_->output());
      for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("VANTREL_STATUS_MENU")) out += line + "\n";
      }
      ADD_FAILURE() << "agent output:\n" << out;
    }
    menu_.reset();
    agent_.reset();
  }

  void startAgent(std::vector<std::string> extra = {}) {
    extra.push_back(menu_->environmentEntry());
    agent_ = spawnLocalAgent(home_, home_ / "tokens", x_->displayName(), extra);
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    base_ = *base;
    ASSERT_TRUE(menu_->attach(*agent_)) << agent_->output();
  }

  std::optional<std::string> entry(const std::string& start) { return menu_->entry(start); }
  bool hasRow(const std::string& text) { return menu_->hasRow(text); }
  void choose(const std::string& title) { menu_->choose(title); }

  std::string pairingCode() {
    auto store = FileTokenStore::open(home_ / "tokens");
    EXPECT_TRUE(store.ok());
    auto code = store->read(VantrelTokenKey::localPairingCode);
    return code.ok() && code->has_value() ? **code : std::string();
  }

  LocalAgentReply send(const std::string& method, const std::string& target, const DeviceIdentity& controller,
                       const std::string& code, std::optional<std::string> body = std::nullopt) {
    return sendToLocalAgent(*transport_, base_, method, target,
                            {{"Authorization", "Bearer local.v1." + code + "." + controller.publicKeyBase64URL()}},
                            std::move(body));
  }
  int devices(const DeviceIdentity& controller, const std::string& code) {
    return send("GET", "/v1/controllers/devices", controller, code).status;
  }

  // Pairs and has the owner approve from the menu.
  void pairAndApprove(const DeviceIdentity& controller) {
    const std::string code = pairingCode();
    LocalAgentReply waiting = send("GET", "/v1/controllers/devices", controller, code);
    ASSERT_EQ(waiting.status, 403) << waiting.body;
    ASSERT_NE(waiting.body.find("controller_key_awaiting_owner_approval"), std::string::npos) << waiting.body;
    // The menu follows the plane's approval callback.
    std::optional<std::string> approve;
    ASSERT_TRUE(waitUntil("the Approve entry", [&] { return (approve = entry("Approve ")).has_value(); }))
        << agent_->output();
    choose(*approve);
    ASSERT_EQ(devices(controller, code), 200);
  }

  std::string openSession(const DeviceIdentity& controller) {
    const std::string code = pairingCode();
    LocalAgentReply probe =
        sendToLocalAgent(*transport_, base_, "GET", "/v1/local/device?challenge=" + randomBase64URLNonce());
    auto device = json::decode<DeviceResponse>(probe.body);
    EXPECT_TRUE(device.ok()) << probe.body;
    if (!device.ok()) return {};
    CreateSessionPayload create{device->device.id, "direct-local", {{"webConsole", JSONValue::boolean(true)}}};
    LocalAgentReply created = send("POST", "/v1/controllers/sessions", controller, code, json::encode(create).value());
    EXPECT_EQ(created.status, 201) << created.body;
    if (created.status != 201) return {};
    return json::decode<SessionResponse>(created.body).value().session.id;
  }

  std::string sessionStatus(const DeviceIdentity& controller, const std::string& id) {
    LocalAgentReply reply = send("GET", "/v1/controllers/sessions/" + id, controller, pairingCode());
    if (reply.status != 200) return "http " + std::to_string(reply.status);
    return json::decode<SessionResponse>(reply.body).value().session.status;
  }

  // The desktop's opener (the "browser"), first on the PATH the agent gets
  // from this entry: it records the URL it was given, then runs `then`.
  std::string recordingOpenerPath(const std::string& then = {}) {
    fs::create_directories(home_ / "bin");
    const fs::path opener = home_ / "bin" / "xdg-open";
    {
      std::ofstream script(opener);
      script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (home_ / "opened-url").string() << "'\n" << then;
    }
    fs::permissions(opener, fs::perms::owner_all);
    return "PATH=" + (home_ / "bin").string() + ":" + std::getenv("PATH");
  }
  // What the opener was given; empty until it ran.
  std::string openedURL() {
    std::ifstream in(home_ / "opened-url");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The session's latest screen frame as its controller opens it.
  std::optional<RasterImage> latestFrame(const DeviceIdentity& controller, const std::string& session) {
    LocalAgentReply probe =
        sendToLocalAgent(*transport_, base_, "GET", "/v1/local/device?challenge=" + randomBase64URLNonce());
    auto device = json::decode<DeviceResponse>(probe.body);
    if (!device.ok() || !device->device.publicKey) return std::nullopt;
    LocalAgentReply reply =
        send("GET", "/v1/controllers/sessions/" + session + "/screen/latest", controller, pairingCode());
    if (reply.status != 200) return std::nullopt;
    auto frame = json::decode<ScreenFrameResponse>(reply.body);
    if (!frame.ok()) return std::nullopt;
    auto sealed = dataFromBase64(frame->frame.imageBase64);
    if (!sealed) return std::nullopt;
    auto jpeg = VantrelSessionCrypto::openScreenFrame(*sealed, controller, *device->device.publicKey, session);
    if (!jpeg.ok()) return std::nullopt;
    return decodeJPEG(*jpeg);
  }

  // The pill's rectangle on the screen (x, y, width, height), once shown.
  std::optional<std::array<int, 4>> pillRect() {
    auto found = x_->run({"xdotool", "search", "--onlyvisible", "--name", "Vantrel session active on this Mac"});
    if (!found || found->empty()) return std::nullopt;
    auto geometry = x_->run({"xdotool", "getwindowgeometry", "--shell", found->substr(0, found->find('\n'))});
    std::array<int, 4> rect{};
    if (!geometry || std::sscanf(geometry->c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &rect[0], &rect[1],
                                 &rect[2], &rect[3]) != 4) {
      return std::nullopt;
    }
    return rect;
  }

  bool pillShown() {
    auto found = x_->run({"xdotool", "search", "--onlyvisible", "--name", "Vantrel session active on this Mac"});
    return found && !found->empty();
  }

  std::string auditFile() {
    for (const auto& file : fs::recursive_directory_iterator(home_)) {
      if (file.path().filename() == "security-audit.json") {
        std::ifstream in(file.path());
        return {std::istreambuf_iterator<char>(in), {}};
      }
    }
    return {};
  }

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  fs::path home_;
  std::unique_ptr<StatusMenuDriver> menu_;
  std::unique_ptr<ChildProcess> agent_;
  std::string base_;
  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(test::httpRuntime());
};

TEST_F(StatusMenuEndToEndTest, OwnerApprovesRefusesAndRevokesControllersFromTheMenu) {
  startAgent();
  const DeviceIdentity first = DeviceIdentity::generate();
  pairAndApprove(first);

  // A second controller is refused: it is no longer listed and stays out.
  const DeviceIdentity second = DeviceIdentity::generate();
  const std::string code = pairingCode();
  ASSERT_EQ(devices(second, code), 403);
  std::optional<std::string> refuse;
  ASSERT_TRUE(waitUntil(
      "(refuse = entry(\"Refuse \")).has_value()", [&] { return (refuse = entry("Refuse ")).has_value(); },
      std::chrono::seconds(10)))
      << agent_->output();
  choose(*refuse);
  EXPECT_TRUE(waitUntil(
      "!entry(\"Refuse \").has_value()", [&] { return !entry("Refuse ").has_value(); }, std::chrono::seconds(10)))
      << agent_->output();
  EXPECT_NE(devices(second, code), 200);

  // Revoking the first takes its access away.
  std::optional<std::string> revoke = entry("Revoke ");
  ASSERT_TRUE(revoke);
  choose(*revoke);
  EXPECT_NE(devices(first, code), 200);
  EXPECT_TRUE(waitUntil(
      "!entry(\"Revoke \").has_value()", [&] { return !entry("Revoke ").has_value(); }, std::chrono::seconds(10)))
      << agent_->output();
}

// Without a tray (this X server has none) and without the control FIFO, the
// terminal the agent was started from holds the menu: it is told of each
// controller that waits, and the start of an entry's title chooses it when
// no other entry's title starts so.
TEST_F(StatusMenuEndToEndTest, WithoutATrayTheTerminalThatStartedTheAgentApprovesControllers) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  agent_ = spawnLocalAgent(home_, home_ / "tokens", x_->displayName(), {}, {}, terminal);
  ::close(terminal);
  ASSERT_TRUE(agent_);
  auto typed = [&](const std::string& line) {
    const std::string text = line + "\n";
    return ::write(master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  auto base = localAgentBaseURL(*agent_);
  ASSERT_TRUE(base) << agent_->output();
  base_ = *base;
  ASSERT_TRUE(agent_->waitForOutput("VANTREL_STATUS_MENU_TERMINAL No tray icon here")) << agent_->output();

  // Two controllers wait; each is told once, by its fingerprint.
  const std::string code = pairingCode();
  const DeviceIdentity first = DeviceIdentity::generate();
  const DeviceIdentity second = DeviceIdentity::generate();
  ASSERT_EQ(devices(first, code), 403);
  ASSERT_EQ(devices(second, code), 403);
  const std::string waiting = "VANTREL_CONTROLLER_WAITING Approve ";
  auto fingerprints = [&] {
    std::vector<std::string> found;
    const std::string& out = agent_->output();
    for (std::size_t at = out.find(waiting); at != std::string::npos; at = out.find(waiting, at + 1)) {
      const std::size_t start = at + waiting.size();
      found.push_back(out.substr(start, out.find(' ', start) - start));
    }
    return found;
  };
  ASSERT_TRUE(waitUntil(
      "both controllers told", [&] { return fingerprints().size() >= 2; }, std::chrono::seconds(20),
      [&] { agent_->readOutputFor(std::chrono::milliseconds(100)); }))
      << agent_->output();
  const std::vector<std::string> told = fingerprints();
  ASSERT_EQ(told.size(), 2u) << agent_->output();
  ASSERT_EQ(told[0].size(), 35u) << told[0];

  // "Approve" alone fits both entries and chooses neither.
  ASSERT_TRUE(typed("choose Approve"));
  EXPECT_TRUE(agent_->waitForOutput("VANTREL_STATUS_MENU_NOT_FOUND Approve", std::chrono::seconds(10)))
      << agent_->output();
  EXPECT_EQ(devices(first, code), 403);
  EXPECT_EQ(devices(second, code), 403);

  // The start of one fingerprint approves that controller only.
  const std::string firstFingerprint = keyFingerprint(first.publicKeyBase64URL());
  const std::string mine = told[0] == firstFingerprint ? told[0] : told[1];
  ASSERT_EQ(mine, firstFingerprint) << told[0] << " " << told[1];
  ASSERT_TRUE(typed("choose Approve " + mine.substr(0, 8)));
  EXPECT_TRUE(waitUntil(
      "the first controller approved", [&] { return devices(first, code) == 200; }, std::chrono::seconds(10)))
      << agent_->output();
  EXPECT_EQ(devices(second, code), 403);
  ::close(master);
}

// Without a tray, a controller that comes to wait is put to the owner on the
// host's display: an alert named after the menu's Approve entry, whose
// Approve and Refuse act as the menu's entries do. An alert for a controller
// approved from elsewhere goes away.
TEST_F(StatusMenuEndToEndTest, WithoutATrayTheDisplayAsksTheOwnerAboutEachWaitingController) {
  startAgent();
  const std::string code = pairingCode();
  auto alertWindow = [&](const DeviceIdentity& controller) {
    const std::string found = x_->run({"xdotool", "search", "--onlyvisible", "--name",
                                       "^Approve " + keyFingerprint(controller.publicKeyBase64URL()) + " "})
                                  .value_or("");
    return found.substr(0, found.find('\n'));
  };
  auto asked = [&](const DeviceIdentity& controller) {
    std::string window;
    EXPECT_TRUE(waitUntil(
        "the controller's alert on the display", [&] { return !(window = alertWindow(controller)).empty(); },
        std::chrono::seconds(20)))
        << agent_->output();
    return window;
  };
  auto gone = [&](const DeviceIdentity& controller) {
    return waitUntil(
        "the controller's alert gone", [&] { return alertWindow(controller).empty(); }, std::chrono::seconds(20));
  };
  // A new controller knocks and waits: asked on the display, its menu entry
  // to approve it; absent (with a failure) when either did not come.
  auto knocks = [&](const DeviceIdentity& controller) -> std::optional<std::string> {
    const auto status = devices(controller, code);
    EXPECT_EQ(status, 403);
    if (status != 403 || asked(controller).empty()) return std::nullopt;
    return entry("Approve ");
  };
  // Refuse on the alert named `approve`: the key is refused and its alert goes.
  auto refuseOnTheAlert = [&](const DeviceIdentity& controller, const std::string& approve) {
    menu_->answer(1, approve);
    EXPECT_TRUE(waitUntil(
        "the controller refused", [&] { return !entry("Refuse ").has_value(); }, std::chrono::seconds(20)))
        << agent_->output();
    EXPECT_NE(devices(controller, code), 200);
    EXPECT_TRUE(gone(controller));
  };

  {
    SCOPED_TRACE("Return on the alert approves, as a person at the host would");
    const DeviceIdentity controller = DeviceIdentity::generate();
    ASSERT_EQ(devices(controller, code), 403);
    const std::string window = asked(controller);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(x_->run({"xdotool", "windowactivate", "--sync", window}));
    ASSERT_TRUE(x_->run({"xdotool", "key", "Return"}));
    EXPECT_TRUE(waitUntil(
        "the controller approved", [&] { return devices(controller, code) == 200; }, std::chrono::seconds(20)))
        << agent_->output();
    EXPECT_TRUE(gone(controller));
  }

  {
    SCOPED_TRACE("the alert's Refuse refuses");
    const DeviceIdentity controller = DeviceIdentity::generate();
    const std::optional<std::string> approve = knocks(controller);
    ASSERT_TRUE(approve);
    refuseOnTheAlert(controller, *approve);
  }

  {
    SCOPED_TRACE("Later puts the alert off for a while, not for good");
    const DeviceIdentity controller = DeviceIdentity::generate();
    const std::optional<std::string> approve = knocks(controller);
    ASSERT_TRUE(approve);
    menu_->answer(StatusTray::kLaterButton, *approve);
    EXPECT_TRUE(gone(controller));
    // The controller still waits: the owner is asked again.
    EXPECT_TRUE(waitUntil(
        "the controller's alert back on the display", [&] { return !alertWindow(controller).empty(); },
        StatusTray::kAskAgainAfter + std::chrono::seconds(20)))
        << agent_->output();
    EXPECT_EQ(entry("Approve "), approve);
    refuseOnTheAlert(controller, *approve);
  }

  {
    SCOPED_TRACE("approved from the menu, its alert is withdrawn");
    const DeviceIdentity controller = DeviceIdentity::generate();
    const std::optional<std::string> approve = knocks(controller);
    ASSERT_TRUE(approve);
    choose(*approve);
    EXPECT_TRUE(waitUntil(
        "the controller approved", [&] { return devices(controller, code) == 200; }, std::chrono::seconds(20)))
        << agent_->output();
    EXPECT_TRUE(gone(controller));
    EXPECT_TRUE(menu_->alerts().empty());
  }
}

// A desktop whose panel comes up after the agent: the icon docks then, and
// until then the pairing code is printed.
TEST_F(StatusMenuEndToEndTest, ATrayHostThatComesUpAfterTheAgentGetsItsIcon) {
  startAgent();
  ASSERT_TRUE(agent_->waitForOutput("VANTREL_TRAY unavailable")) << agent_->output();
  EXPECT_TRUE(agent_->waitForOutput("VANTREL_PAIRING Local Pairing Code: " + pairingCode())) << agent_->output();
  EXPECT_TRUE(x_->hostTrayUntilDockRequest(std::chrono::seconds(30)).has_value()) << agent_->output();
}

TEST_F(StatusMenuEndToEndTest, MenuResetLiftsThePairingLockoutWithANewCode) {
  startAgent();
  const std::string before = pairingCode();
  ASSERT_EQ(before.size(), 8u);
  // Each address may fail 12 times in five minutes, so the guesses come
  // from several loopback addresses.
  const std::string guess = before == "00000000" ? "11111111" : "00000000";
  const DeviceIdentity guesser = DeviceIdentity::generate();
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(base_.substr(base_.rfind(':') + 1)));
  for (int wrong = 0; wrong < 100; ++wrong) {
    const std::string from = "127.0.0." + std::to_string(10 + wrong / 10);
    ASSERT_EQ(statusFrom(from, port, "local.v1." + guess + "." + guesser.publicKeyBase64URL()), 401) << wrong;
  }
  const DeviceIdentity controller = DeviceIdentity::generate();
  EXPECT_NE(devices(controller, before), 403) << "the right code still pairs while locked";
  ASSERT_TRUE(waitUntil(
      "hasRow(\"Local pairing locked\") || hasRow(\"Locked\")",
      [&] { return hasRow("Local pairing locked") || hasRow("Locked"); }, std::chrono::seconds(10)))
      << agent_->output();

  choose("Reset Local Pairing Code");
  std::string after;
  ASSERT_TRUE(waitUntil(
      "(after = pairingCode()) != before", [&] { return (after = pairingCode()) != before; },
      std::chrono::seconds(10)));
  ASSERT_EQ(after.size(), 8u);
  EXPECT_TRUE(waitUntil(
      "hasRow(\"Local Pairing Code: \" + after)", [&] { return hasRow("Local Pairing Code: " + after); },
      std::chrono::seconds(10)))
      << agent_->output();
  // The new code works again: the key now waits for the owner.
  LocalAgentReply waiting = send("GET", "/v1/controllers/devices", controller, after);
  EXPECT_EQ(waiting.status, 403) << waiting.body;
  EXPECT_NE(waiting.body.find("controller_key_awaiting_owner_approval"), std::string::npos) << waiting.body;
}

TEST_F(StatusMenuEndToEndTest, PillDuringALocalSessionAndItsKeyCommands) {
  if (!programAvailable("xdotool")) VANTREL_SKIP_MISSING_SERVICE("xdotool is missing");
  startAgent();
  const DeviceIdentity controller = DeviceIdentity::generate();
  pairAndApprove(controller);

  const std::string first = openSession(controller);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(waitUntil(
      "pillShown()", [&] { return pillShown(); }, std::chrono::seconds(10)))
      << agent_->output();

  // Command-Escape (Control here), with the focus elsewhere, ends the local sessions.
  ASSERT_TRUE(x_->run({"xdotool", "key", "ctrl+Escape"}));
  EXPECT_TRUE(waitUntil(
      "sessionStatus(controller, first) == \"ended\"", [&] { return sessionStatus(controller, first) == "ended"; },
      std::chrono::seconds(10)))
      << sessionStatus(controller, first) << agent_->output();
  EXPECT_TRUE(waitUntil(
      "!pillShown()", [&] { return !pillShown(); }, std::chrono::seconds(10)));
  // The audit store writes its file on a queue of its own, after the stop.
  EXPECT_TRUE(waitUntil(
      "the stop in the audit", [&] { return auditFile().find("mac-menu") != std::string::npos; },
      std::chrono::seconds(10)))
      << auditFile();

  // With Shift it is the emergency stop: sessions end and approvals go.
  const std::string second = openSession(controller);
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(waitUntil(
      "pillShown()", [&] { return pillShown(); }, std::chrono::seconds(10)))
      << agent_->output();
  ASSERT_TRUE(x_->run({"xdotool", "key", "ctrl+shift+Escape"}));
  EXPECT_TRUE(waitUntil(
      "devices(controller, pairingCode()) != 200", [&] { return devices(controller, pairingCode()) != 200; },
      std::chrono::seconds(10)))
      << agent_->output();
  EXPECT_TRUE(waitUntil(
      "!pillShown()", [&] { return !pillShown(); }, std::chrono::seconds(10)));
}

// What the controller is sent of the screen never shows the pill: the
// person at the host sees it, the frame shows the window beneath it.
TEST_F(StatusMenuEndToEndTest, ThePillIsKeptOutOfTheFramesTheControllerGets) {
  if (!programAvailable("xdotool") || !programAvailable("import")) {
    VANTREL_SKIP_MISSING_SERVICE("xdotool or ImageMagick's import is missing");
  }
  // A solid panel across the top of the screen, where the pill comes.
  auto beneath = XTestClient::start(*x_, "Beneath the pill", {"--fill", "3366cc", "--dock"});
  ASSERT_TRUE(beneath);
  const std::string id = std::to_string(beneath->windowId());
  ASSERT_TRUE(x_->run({"xdotool", "windowsize", "--sync", id, "1280", "160"}));
  ASSERT_TRUE(x_->run({"xdotool", "windowmove", "--sync", id, "0", "0"}));
  ASSERT_TRUE(waitUntil("the panel at the top", [&] { return x_->rootPixel(640, 40) == "51,102,204"; }))
      << x_->rootPixel(640, 40);

  startAgent();
  const DeviceIdentity controller = DeviceIdentity::generate();
  pairAndApprove(controller);
  const std::string session = openSession(controller);
  ASSERT_FALSE(session.empty());
  std::optional<std::array<int, 4>> pill;
  ASSERT_TRUE(waitUntil(
      "the pill's rectangle", [&] { return (pill = pillRect()).has_value(); }, 10s))
      << agent_->output();
  const auto [px, py, pw, ph] = *pill;
  ASSERT_LT(py + ph, 160) << "the pill is not over the panel";
  // Points inside the pill's shape, clear of its text.
  const std::vector<std::pair<int, int>> points{
      {px + pw / 2, py + 3}, {px + 16, py + ph / 2}, {px + pw - 16, py + ph / 2}};
  ASSERT_TRUE(waitUntil("the pill on the screen", [&] {
    for (auto [x, y] : points) {
      if (x_->rootPixel(x, y) == "51,102,204") return false;
    }
    return true;
  })) << x_->rootPixel(points[0].first, points[0].second);

  std::optional<RasterImage> frame;
  ASSERT_TRUE(waitUntil(
      "a frame", [&] { return (frame = latestFrame(controller, session)).has_value(); }, 10s));
  ASSERT_EQ(frame->width, 1280);
  // Every pixel of the pill's rectangle is the panel's colour, up to what
  // the JPEG coding changes.
  int worst = 0;
  for (int y = py; y < py + ph; ++y) {
    for (int x = px; x < px + pw; ++x) {
      const std::uint8_t* p = frame->bgrx.data() + (static_cast<std::size_t>(y) * frame->width + x) * 4;
      worst = std::max({worst, std::abs(p[0] - 0xcc), std::abs(p[1] - 0x66), std::abs(p[2] - 0x33)});
    }
  }
  EXPECT_LE(worst, 24) << "the pill shows in the controller's frame";
}

// Requests of the coordinator's loop: enrolment, heartbeats, sessions, commands.
std::size_t loopRequests(const FakeControlPlane& plane) {
  std::size_t count = 0;
  for (const auto& recorded : plane.requests()) {
    if (recorded.path.starts_with("/v1/agent/") || recorded.path.starts_with("/v1/agents/")) ++count;
  }
  return count;
}

// The account from the menu works whether the cloud agent is switched on or
// off (the parameter); the switch decides only whether the loop calls the
// hosted control plane.
class AccountFromTheMenuTest : public StatusMenuEndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AccountFromTheMenuTest, BrowserSignInThroughAForwardedLinkAndSignOut) {
  const bool cloudAgent = GetParam();
  FakeControlPlane plane;
  std::vector<std::string> hosted{"VANTREL_API_URL=" + plane.baseURL(), recordingOpenerPath()};
  if (cloudAgent) hosted.push_back("VANTREL_ENABLE_CLOUD_AGENT=1");
  startAgent(hosted);
  ASSERT_TRUE(waitUntil(
      "hasRow(\"Account: Log in\")", [&] { return hasRow("Account: Log in"); }, std::chrono::seconds(10)))
      << agent_->output();
  choose("Account: Log in");
  std::string url;
  ASSERT_TRUE(waitUntil(
      "!(url = openedURL()).empty()", [&] { return !(url = openedURL()).empty(); }, std::chrono::seconds(10)))
      << agent_->output();

  // The fake's page signs in at once and redirects to the callback.
  const std::size_t path = url.find("/account/sign-in");
  ASSERT_NE(path, std::string::npos) << url;
  HttpRequest request;
  request.url = plane.baseURL() + url.substr(path);
  auto page = runAsync(transport_->send(request));
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->status, 302);
  const std::string* callback = page->header("location");
  ASSERT_TRUE(callback && callback->starts_with("vantrel-mac://account?")) << page->body;

  // A second launch with the link hands it to the running agent.
  std::vector<std::string> environment{"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
                                       "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                       "XDG_RUNTIME_DIR=" + home_.string(), "DISPLAY=" + x_->displayName()};
  auto forwarder = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, *callback}, environment);
  ASSERT_TRUE(forwarder);
  EXPECT_TRUE(forwarder->waitForOutput("VANTREL_FORWARDED")) << forwarder->output();
  forwarder->wait();
  ASSERT_TRUE(waitUntil(
      "hasRow(\"Account: Manage account\")", [&] { return hasRow("Account: Manage account"); },
      std::chrono::seconds(10)))
      << agent_->output();
  // Signed in, the account was read back from the control plane.
  EXPECT_FALSE(plane.requestsTo("GET", "/v1/account/me").empty());

  // Sign-out revokes the native session at the control plane.
  ASSERT_TRUE(waitUntil(
      "hasRow(\"Account: Log out\") && !hasRow(\"(hidden) Account: Log out\")",
      [&] { return hasRow("Account: Log out") && !hasRow("(hidden) Account: Log out"); }, std::chrono::seconds(10)));
  choose("Account: Log out");
  EXPECT_TRUE(waitUntil(
      "hasRow(\"Account: Log in\")", [&] { return hasRow("Account: Log in"); }, std::chrono::seconds(10)))
      << agent_->output();
  // The credentials go first; the revoke follows in the background.
  EXPECT_TRUE(waitUntil(
      "the native session's revoke",
      [&] { return !plane.requestsTo("POST", "/v1/account/native-sessions/revoke").empty(); },
      std::chrono::seconds(10)));

  if (cloudAgent) {
    // The loop runs as before: with no agent token it asks to enrol.
    EXPECT_TRUE(waitUntil(
        "!plane.requestsTo(\"POST\", \"/v1/agents/enrollment-requests\").empty()",
        [&] { return !plane.requestsTo("POST", "/v1/agents/enrollment-requests").empty(); }, std::chrono::seconds(10)));
  } else {
    EXPECT_EQ(loopRequests(plane), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(CloudAgent, AccountFromTheMenuTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("SwitchedOn") : std::string("SwitchedOff");
                         });

// The status window's local route and the menu's line say whether
// controllers on the network can find the host: not when the system bus is
// missing, nor when avahi-daemon is not on it, and why.
TEST_F(StatusMenuEndToEndTest, WithoutAvahiTheStatusSaysTheHostIsNotAdvertisedAndWhy) {
  if (!programAvailable("dbus-daemon")) VANTREL_SKIP_MISSING_SERVICE("dbus-daemon is missing");
  // A bus of our own stands in for the system bus, with no avahi-daemon on it.
  const fs::path bus = home_ / "system-bus";
  auto busDaemon = ChildProcess::spawnCapturingAll(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()}, {});
  ASSERT_TRUE(busDaemon);
  ASSERT_TRUE(waitUntil(
      "fs::exists(bus)", [&] { return fs::exists(bus); }, std::chrono::seconds(10)))
      << busDaemon->output();
  struct Case {
    std::string busAddress;
    std::string reason;
  };
  const Case cases[] = {
      {"unix:path=" + (home_ / "no-bus").string(), "the system D-Bus cannot be reached"},
      {"unix:path=" + bus.string(), "avahi-daemon is not running"},
  };
  int run = 0;
  for (const Case& c : cases) {
    menu_ = std::make_unique<StatusMenuDriver>(home_ / ("menu-" + std::to_string(++run) + ".fifo"));
    startAgent({"VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=0", "DBUS_SYSTEM_BUS_ADDRESS=" + c.busAddress});
    std::string route;
    EXPECT_TRUE(waitUntil(
        "the route shown as not advertised",
        [&] {
          route = menu_->window()["label localRouteValue"];
          return route.find("Not advertised on this Wi-Fi") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << route;
    EXPECT_NE(route.find(c.reason), std::string::npos) << route;
    EXPECT_TRUE(hasRow(", not advertised")) << c.reason;
    agent_.reset();
  }
}

// With avahi-daemon on the system bus (inside with-avahi.sh) the host is
// announced, a browser on the network sees it, and the status says so.
TEST_F(StatusMenuEndToEndTest, WithAvahiTheStatusSaysTheHostIsAdvertised) {
  if (!std::getenv("VANTREL_IN_AVAHI_NAMESPACE")) GTEST_SKIP() << "runs inside with-avahi.sh";
  startAgent({"VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=0"});
  const std::string port = base_.substr(base_.rfind(':') + 1);
  std::string route;
  EXPECT_TRUE(waitUntil(
      "the route shown as advertised",
      [&] {
        route = menu_->window()["label localRouteValue"];
        return route.starts_with("Advertised on this Wi-Fi as ") || route.starts_with("Visible on this Wi-Fi as ");
      },
      std::chrono::seconds(10)))
      << route;
  EXPECT_NE(route.find("on port " + port), std::string::npos) << route;
  EXPECT_FALSE(hasRow("not advertised"));
  std::string seen;
  EXPECT_TRUE(
      eventuallyBrowsed([&](const std::string& out) { return out.find(";" + port + ";") != std::string::npos; }, seen))
      << seen;
}

// The standalone controller window quits cleanly after it has listed a host:
// stopping discovery empties the list while the window goes, and whatever
// listens for that change must already be gone.
TEST_F(StatusMenuEndToEndTest, WithAvahiTheControllerWindowQuitsCleanlyWithAHostListed) {
  if (!std::getenv("VANTREL_IN_AVAHI_NAMESPACE")) GTEST_SKIP() << "runs inside with-avahi.sh";
  startAgent({"VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=0"});
  const fs::path controllerHome = home_ / "controller";
  fs::create_directories(controllerHome);
  auto window =
      spawnLocalAgent(controllerHome, controllerHome / "tokens", x_->displayName(), {}, {"--show-controller-window"});
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->waitForOutput("VANTREL_CONTROLLER_MAC id=", std::chrono::seconds(60))) << window->output();
  const auto status = quitLocalAgent(*window);
  ASSERT_TRUE(status) << window->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << window->output();
  EXPECT_EQ(window->output().find("Sanitizer"), std::string::npos) << window->output();
}

// Ports another program holds: the agent listens elsewhere, and its owner
// reads which port was taken, what is used instead and what does not work,
// in the status window and in the menu's line.
TEST_F(StatusMenuEndToEndTest, TakenPortsAreShownWithWhatIsUsedInsteadAndWhatDoesNotWork) {
  const HeldPort api;
  const HeldPort authorization;
  ASSERT_TRUE(api.port() != 0 && authorization.port() != 0);
  const std::string apiPort = std::to_string(api.port());
  const std::string authorizationPort = std::to_string(authorization.port());
  startAgent({"VANTREL_LOCAL_PORT=" + apiPort, "VANTREL_LOCAL_AUTHORIZATION_PORT=" + authorizationPort});
  const std::string instead = base_.substr(base_.rfind(':') + 1);
  ASSERT_NE(instead, apiPort);

  std::map<std::string, std::string> window;
  EXPECT_TRUE(waitUntil(
      "the status window names the taken ports",
      [&] {
        window = menu_->window();
        return window["label localRouteBadge"] == "Port Taken";
      },
      std::chrono::seconds(10)))
      << window["label localRouteBadge"];
  const std::string& value = window["label localRouteValue"];
  for (const std::string& said : std::vector<std::string>{
           "Port " + apiPort + " could not be opened", "the local API uses port " + instead + " instead",
           "at port " + apiPort + " do not find it", "Port " + authorizationPort + " could not be opened",
           "the local authorization server is off", "pairing by code still works"}) {
    EXPECT_NE(value.find(said), std::string::npos) << said << "\n" << value;
  }
  std::optional<std::string> line;
  for (const std::string& row : menu_->menu()) {
    if (row.find("Local Network: ") != std::string::npos) line = row;
  }
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("port " + apiPort + " taken (API on " + instead + ")"), std::string::npos) << *line;
  EXPECT_NE(line->find("port " + authorizationPort + " taken (authorization server off)"), std::string::npos) << *line;
}

TEST_F(StatusMenuEndToEndTest, ThePrivateMeshSetUpWindowsButtonsOpenAndCopy) {
  if (!programAvailable("xdotool") || !programAvailable("xclip")) {
    VANTREL_SKIP_MISSING_SERVICE("xdotool or xclip is missing");
  }
  startAgent({"VANTREL_PRIVATE_MESH_URL=studio.tail9.ts.net", recordingOpenerPath()});
  ASSERT_TRUE(waitUntil(
      "hasRow(\"Show Private Mesh Setup QR\") && !hasRow(\"(disabled) Show Private Mesh\")",
      [&] { return hasRow("Show Private Mesh Setup QR") && !hasRow("(disabled) Show Private Mesh"); },
      std::chrono::seconds(10)))
      << agent_->output();
  choose("Show Private Mesh Setup QR");
  std::map<std::string, std::pair<int, int>> buttons;
  ASSERT_TRUE(waitUntil(
      "(buttons = menu_->setupButtons()).size() == 4", [&] { return (buttons = menu_->setupButtons()).size() == 4; },
      std::chrono::seconds(10)))
      << agent_->output();
  const auto window = x_->run({"xdotool", "search", "--onlyvisible", "--name", "^Private Mesh Setup$"});
  ASSERT_TRUE(window && !window->empty());
  const std::string id = window->substr(0, window->find('\n'));

  // Each copy button replaces the clipboard with its text, as a click by
  // the owner would.
  auto click = [&](const std::string& title) {
    ASSERT_TRUE(buttons.contains(title)) << title;
    ASSERT_TRUE(x_->run({"xdotool", "mousemove", "--window", id, std::to_string(buttons[title].first),
                         std::to_string(buttons[title].second), "click", "1"}));
  };
  auto clipboard = [&] { return x_->run({"xclip", "-o", "-selection", "clipboard"}).value_or(""); };
  const std::string port = base_.substr(base_.rfind(':') + 1);
  const std::pair<std::string, std::string> copies[] = {
      {"Copy URL", "https://studio.tail9.ts.net"},
      {"Copy QR Payload", "vantrel://route?kind=private-mesh&url=https://studio.tail9.ts.net"},
      {"Copy Command", "tailscale serve --bg http://127.0.0.1:" + port},
  };
  for (const auto& copy : copies) {
    click(copy.first);
    EXPECT_TRUE(waitUntil(
        "clipboard() == copy.second", [&] { return clipboard() == copy.second; }, std::chrono::seconds(10)))
        << copy.first << ": " << clipboard();
  }
  click("Open");
  EXPECT_TRUE(waitUntil(
      "!openedURL().empty()", [&] { return !openedURL().empty(); }, std::chrono::seconds(10)))
      << agent_->output();
  EXPECT_EQ(openedURL(), "https://studio.tail9.ts.net");
}

TEST_F(StatusMenuEndToEndTest, AWebConsoleTheBrowserRefusedIsToldInTheMenuWithItsAddress) {
  // Chromium started as root without its sandbox flag, as xdg-open passes it on.
  startAgent(
      {recordingOpenerPath("echo '[4242:4242:0101/120000.000000:ERROR:zygote_host_impl_linux.cc(100)] Running "
                           "as root without --no-sandbox is not supported. See https://crbug.com/638180.' >&2\n"
                           "exit 1\n")});
  ASSERT_TRUE(waitUntil(
      "hasRow(\"Open Web Console\") && !hasRow(\"(disabled) Open Web Console\")",
      [&] { return hasRow("Open Web Console") && !hasRow("(disabled) Open Web Console"); }, std::chrono::seconds(10)))
      << agent_->output();
  choose("Open Web Console");
  const std::string url = "http://127.0.0.1:" + base_.substr(base_.rfind(':') + 1);
  std::vector<std::string> alerts;
  ASSERT_TRUE(waitUntil(
      "!(alerts = menu_->alerts()).empty()", [&] { return !(alerts = menu_->alerts()).empty(); },
      std::chrono::seconds(10)))
      << agent_->output();
  EXPECT_EQ(openedURL(), url);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0],
            "Vantrel could not open the web console. | The browser could not open the web console (it "
            "refused to run as root). Open " +
                url + " in a browser.");
  // Nothing of the browser's own output reaches the person.
  EXPECT_EQ(alerts[0].find("zygote"), std::string::npos);
  menu_->answer(0);
  EXPECT_TRUE(waitUntil(
      "menu_->alerts().empty()", [&] { return menu_->alerts().empty(); }, std::chrono::seconds(10)));
}

TEST_F(StatusMenuEndToEndTest, ALogFolderNoApplicationCouldOpenIsToldWithItsPath) {
  // xdg-open with nothing to open a folder.
  startAgent({recordingOpenerPath("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n")});
  ASSERT_TRUE(waitUntil(
      "hasRow(\"Open App Security Log\")", [&] { return hasRow("Open App Security Log"); }, std::chrono::seconds(10)))
      << agent_->output();
  choose("Open App Security Log");
  std::vector<std::string> alerts;
  ASSERT_TRUE(waitUntil(
      "!(alerts = menu_->alerts()).empty()", [&] { return !(alerts = menu_->alerts()).empty(); },
      std::chrono::seconds(10)))
      << agent_->output();
  const std::string url = openedURL();
  ASSERT_TRUE(url.starts_with("file:///")) << url;
  const std::string folder = url.substr(std::string("file://").size());
  EXPECT_TRUE(folder.ends_with("/Vantrel")) << folder;
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], "Vantrel could not open the folder. | No application could open " + folder +
                           ". Open it in a file manager or a terminal.");
  menu_->answer(0);
  EXPECT_TRUE(waitUntil(
      "menu_->alerts().empty()", [&] { return menu_->alerts().empty(); }, std::chrono::seconds(10)));
}

TEST_F(StatusMenuEndToEndTest, RequestsThroughCaddyBecomeAuditEvents) {
  if (!programAvailable("caddy")) VANTREL_SKIP_MISSING_SERVICE("caddy is missing");
  startAgent();
  const std::string agentPort = base_.substr(base_.rfind(':') + 1);
  const fs::path log = home_ / "Library" / "Logs" / "Vantrel" / "home-direct-access.json";
  fs::create_directories(log.parent_path());
  // The port is free when picked but not held, so a parallel suite can take
  // it before Caddy binds: Caddy then exits, and a fresh port is tried.
  std::unique_ptr<ChildProcess> caddy;
  std::string proxied;
  for (int attempt = 0; attempt < 3 && proxied.empty(); ++attempt) {
    const std::uint16_t port = freePort();
    const fs::path config = home_ / "Caddyfile";
    {
      std::ofstream out(config);
      out << "{\n  admin off\n  auto_https off\n}\n"
          << "http://127.0.0.1:" << port << " {\n  reverse_proxy 127.0.0.1:" << agentPort << "\n"
          << "  log {\n    output file " << log.string() << "\n    format json\n  }\n}\n";
    }
    caddy = ChildProcess::spawnCapturingAll({"caddy", "run", "--config", config.string(), "--adapter", "caddyfile"},
                                            {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "caddy").string(),
                                             "XDG_CONFIG_HOME=" + (home_ / "caddy").string()});
    ASSERT_TRUE(caddy);
    const std::string candidate = "http://127.0.0.1:" + std::to_string(port);
    bool answered = false;
    waitUntil(
        "Caddy answers or exits",
        [&] {
          answered = sendToLocalAgent(*transport_, candidate, "GET", "/v1/controllers/devices").status != 0;
          return answered || !caddy->running();
        },
        std::chrono::seconds(10));
    if (answered) proxied = candidate;
  }
  if (proxied.empty()) {
    // Its output is collected only while awaited.
    caddy->readOutputFor(std::chrono::seconds(1));
    FAIL() << "Caddy never answered:\n" << caddy->output();
  }
  // The watcher's first look at a non-empty log only marks where it ends;
  // its next look comes on its own timer, so only time brings it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  // A refused request through the proxy becomes a denied access from the
  // direct-internet route.
  EXPECT_EQ(sendToLocalAgent(*transport_, proxied, "GET", "/v1/controllers/devices").status, 401);
  // The watcher reads the log every 5 s.
  EXPECT_TRUE(waitUntil(
      "the public access refusal in the audit",
      [&] {
        const std::string audit = auditFile();
        return audit.find("\"outcome\": \"public_access_denied\"") != std::string::npos &&
               audit.find("\"route\": \"direct-internet\"") != std::string::npos &&
               audit.find("Caddy status 401") != std::string::npos;
      },
      std::chrono::seconds(15)))
      << auditFile();
}

// What a careless or hostile writer sends the control FIFO: an overlong
// line goes whole (its tail is no command), and a flood of lines runs a few
// at a time while the local API keeps answering.
TEST_F(StatusMenuEndToEndTest, AnOverlongLineRunsNothingAndAFloodLeavesTheLocalAPIAnswering) {
  startAgent();
  // 5,120 bytes of junk, then what would read as a command past 4 KiB.
  menu_->command(std::string(5120, 'j') + "describe tail");
  menu_->command("describe after");
  ASSERT_TRUE(agent_->waitForOutput("VANTREL_STATUS_MENU_END after\n")) << agent_->output();
  EXPECT_EQ(agent_->output().find("VANTREL_STATUS_MENU_BEGIN tail"), std::string::npos);

  // Long tags, so the FIFO's buffer holds a few hundred of the lines and
  // the writer waits on the agent's reading.
  constexpr int kFlood = 3000;
  const std::string tag(100, 'f');
  std::atomic<int> written = 0;
  std::thread writer([&] {
    for (int i = 0; i < kFlood; ++i) {
      menu_->command("window " + tag + std::to_string(i));
      ++written;
      written.notify_all();
    }
    menu_->command("window done");
  });
  // The agent's answers are read all along, or its output would back up.
  bool drained = false;
  std::thread reader([&] { drained = agent_->waitForOutput("VANTREL_STATUS_WINDOW_END done\n", 300s); });
  // Well into the flood, and asked at once: a poll's pause would let the
  // optimized agent get through the rest first.
  for (int seen = written.load(); seen <= 1000; seen = written.load()) written.wait(seen);
  LocalAgentReply device =
      sendToLocalAgent(*transport_, base_, "GET", "/v1/local/device?challenge=" + randomBase64URLNonce());
  const int writtenAtReply = written.load();
  writer.join();
  reader.join();
  EXPECT_EQ(device.status, 200) << device.body;
  // Answered while most of the flood was still to be read.
  EXPECT_LT(writtenAtReply, kFlood);
  EXPECT_TRUE(drained);
  // And every line of it was run.
  EXPECT_NE(agent_->output().find("VANTREL_STATUS_WINDOW_END " + tag + std::to_string(kFlood - 1) + "\n"),
            std::string::npos);
}

// "Open Vantrel Pairing" maps the agent's controller window, titled like the
// controller-window mode's (the status window shares the title, not the X
// role); a vantrel://controller link that a second launch hands over brings
// that same window back to the front instead of making another. Its picture
// is left as test-artifacts/controller-window.png.
TEST_F(StatusMenuEndToEndTest, OpenVantrelAndAForwardedLinkShowTheOneControllerWindow) {
  if (!programAvailable("xdotool") || !programAvailable("xprop") || !programAvailable("import"))
    VANTREL_SKIP_MISSING_SERVICE("xdotool, xprop or import missing");
  // Agent only: no window until the owner asks for one.
  startAgent({"VANTREL_AGENT_ONLY=1"});
  auto windows = [&](bool onlyVisible) { return x_->windowsWithRole("^Vantrel$", "vantrel-controller", onlyVisible); };
  EXPECT_TRUE(windows(false).empty());
  // Without a tray host the pairing code is in the output.
  EXPECT_TRUE(agent_->waitForOutput("VANTREL_PAIRING Local Pairing Code: " + pairingCode()));

  choose("Open Vantrel Pairing");
  // The window is the one that query saw: asking again could find none.
  std::vector<std::string> shown;
  ASSERT_TRUE(waitUntil(
      "the controller window mapped", [&] { return (shown = windows(true)).size() == 1; }, std::chrono::seconds(60)))
      << "the controller window never mapped";
  const std::string window = shown.front();
  EXPECT_TRUE(agent_->waitForOutput("VANTREL_CONTROLLER_WINDOW_SHOWN"));

  // Put away, then asked for by a link that a second launch hands over.
  ASSERT_TRUE(x_->run({"xdotool", "windowminimize", "--sync", window}));
  ASSERT_TRUE(waitUntil(
      "the window minimized", [&] { return windows(true).empty(); }, std::chrono::seconds(10)));
  auto again = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "vantrel://controller"},
                                               {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
                                                "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                                "XDG_RUNTIME_DIR=" + home_.string(), "DISPLAY=" + x_->displayName()});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->waitForOutput("VANTREL_FORWARDED 1")) << again->output();
  again->wait();
  ASSERT_TRUE(agent_->waitForOutput("VANTREL_APP_DEEP_LINK controller"));
  ASSERT_TRUE(waitUntil(
      "the same window mapped again", [&] { return windows(true) == std::vector<std::string>{window}; },
      std::chrono::seconds(10)));
  EXPECT_TRUE(waitUntil(
      "the window active",
      [&] {
        return x_->run({"xdotool", "getactivewindow"}).value_or("") == window + "\n";
      },
      std::chrono::seconds(10)))
      << "the window came back but not to the front";
  // The same window, not a second one beside it.
  EXPECT_EQ(windows(false), std::vector<std::string>{window});

  const fs::path artifacts = fs::path(VANTREL_BINARY_DIR) / "test-artifacts";
  fs::create_directories(artifacts);
  const fs::path shot = artifacts / "controller-window.png";
  fs::remove(shot);
  EXPECT_TRUE(x_->run({"import", "-window", window, shot.string()}));
  EXPECT_TRUE(fs::exists(shot)) << shot;

  // The window's graphics driver leaves nothing behind at exit.
  const auto status = quitLocalAgent(*agent_);
  ASSERT_TRUE(status) << agent_->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent_->output();
  EXPECT_EQ(agent_->output().find("LeakSanitizer"), std::string::npos);
}

// The manifest server over TLS with a CA of this run, offering 9.0 (999) to
// every check; the agent's URL keeps port 443 and its connections are mapped
// to the server.
constexpr const char* kManifestPath = "/downloads/mac-agent/latest.json";
constexpr const char* kNewerDownload = "https://127.0.0.1/downloads/Vantrel-9.0.dmg";

void offerNewerRelease(FakeControlPlane& manifests, int checks) {
  for (int i = 0; i < checks; ++i) {
    manifests.enqueue(
        "GET", kManifestPath,
        CannedReply::json(200, R"({"version":"9.0","build":"999","releaseDate":"2026-01-02T03:04:05Z",)"
                               R"("downloadURL":")" +
                                   std::string(kNewerDownload) + R"(","sha256":")" + std::string(64, 'b') +
                                   R"(","size":4096,"minimumSystemVersion":"1.0","notarized":true,)"
                                   R"("releaseNotes":["Everything is faster."]})"));
  }
}

std::vector<std::string> manifestEnvironment(FakeControlPlane& manifests) {
  return {"VANTREL_MAC_UPDATE_MANIFEST_URL=https://127.0.0.1" + std::string(kManifestPath),
          "VANTREL_MAC_UPDATE_CA_FILE=" + manifests.caFile(),
          "VANTREL_MAC_UPDATE_CONNECT_TO=127.0.0.1:443:" + manifests.baseURL().substr(std::string("https://").size())};
}

TEST_F(StatusMenuEndToEndTest, TheFirstAutomaticCheckFetchesTheManifestAndTheMenuOffersTheRelease) {
  FakeControlPlane manifests{FakeControlPlane::Options{.tls = true}};
  const std::string manifestPath = kManifestPath;
  offerNewerRelease(manifests, 1);
  startAgent(manifestEnvironment(manifests));

  ASSERT_TRUE(waitUntil(
      "the offered release in the menu", [&] { return hasRow("Update Available: 9.0 (999)"); },
      std::chrono::seconds(15)))
      << agent_->output();
  EXPECT_TRUE(hasRow("Download 9.0 (999) Manually"));
  EXPECT_FALSE(hasRow("(hidden) Download 9.0 (999) Manually"));
  const auto requests = manifests.requestsTo("GET", manifestPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().header("Accept-Encoding"), nullptr);
}

// The controller window the agent shows runs its own check: the offer sits
// above the root view, and its button hands the validated address to the
// desktop's opener and explains the manual install in the window.
TEST_F(StatusMenuEndToEndTest, TheControllerWindowOffersTheReleaseAboveItsScreensAndOpensTheDownload) {
  if (!programAvailable("xdotool") || !programAvailable("xprop"))
    VANTREL_SKIP_MISSING_SERVICE("xdotool or xprop missing");
  FakeControlPlane manifests{FakeControlPlane::Options{.tls = true}};
  // The menu's first check and the window's own.
  offerNewerRelease(manifests, 2);
  auto environment = manifestEnvironment(manifests);
  environment.push_back("VANTREL_AGENT_ONLY=1");
  environment.push_back(recordingOpenerPath());
  startAgent(environment);
  ASSERT_TRUE(waitUntil(
      "the offered release in the menu", [&] { return hasRow("Update Available: 9.0 (999)"); },
      std::chrono::seconds(15)));

  ControllerWindowDriver window(*x_, *menu_, *agent_);
  window.open();
  // Once it has moved in, the root view starts right under it.
  std::optional<StatusMenuDriver::SceneItem> banner, root;
  EXPECT_TRUE(waitUntil(
      "the update banner in place",
      [&] {
        banner = window.find("mac-agent-update-banner");
        root = window.find("vantrel-root-view");
        return banner && root && banner->y == 0 && banner->height > 20 && root->y == banner->height;
      },
      std::chrono::seconds(20)))
      << window.describeScene();
  EXPECT_TRUE(window.find("mac-agent-update-banner-button", "Download 9.0")) << window.describeScene();

  window.click("mac-agent-update-banner-button");
  EXPECT_TRUE(waitUntil(
      "the download opened", [&] { return openedURL() == kNewerDownload; }, std::chrono::seconds(20)))
      << openedURL();
  EXPECT_TRUE(waitUntil(
      "the manual install explained",
      [&] { return window.find("mac-agent-update-alert-title", "Finish the manual update.").has_value(); },
      std::chrono::seconds(20)))
      << window.describeScene();
  EXPECT_EQ(manifests.requestsTo("GET", kManifestPath).size(), 2u);

  // Quitting with the alert still up leaves nothing behind.
  const auto status = quitLocalAgent(*agent_);
  ASSERT_TRUE(status) << agent_->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent_->output();
  EXPECT_EQ(agent_->output().find("Sanitizer"), std::string::npos);
}

// The standalone controller window (--show-controller-window) runs its own
// live check: its offer sits above the screens, and its button, at the
// banner's leading edge, opens the validated download.
TEST_F(StatusMenuEndToEndTest, TheStandaloneControllerWindowChecksAndOffersTheReleaseItself) {
  if (!programAvailable("xdotool")) VANTREL_SKIP_MISSING_SERVICE("xdotool missing");
  FakeControlPlane manifests{FakeControlPlane::Options{.tls = true}};
  offerNewerRelease(manifests, 1);
  auto environment = manifestEnvironment(manifests);
  environment.push_back(recordingOpenerPath());
  auto window = spawnLocalAgent(home_, home_ / "tokens", x_->displayName(), environment, {"--show-controller-window"});
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->waitForOutput("VANTREL_CONTROLLER_WINDOW_SHOWN")) << window->output();
  EXPECT_TRUE(waitUntil(
      "the window's check", [&] { return manifests.requestsTo("GET", kManifestPath).size() == 1; },
      std::chrono::seconds(20)))
      << window->output();
  std::vector<std::string> windows;
  ASSERT_TRUE(waitUntil(
      "the window mapped",
      [&] { return !(windows = x_->windowsWithRole("^Vantrel$", "vantrel-controller", true)).empty(); },
      std::chrono::seconds(20)));

  // A person presses what they see at the top left: the banner's button,
  // once the offer has come in.
  EXPECT_TRUE(waitUntil(
      "the download opened",
      [&] {
        for (int y = 8; y < 72 && openedURL().empty(); y += 8) {
          x_->run({"xdotool", "mousemove", "--window", windows.front(), "40", std::to_string(y), "click", "1"});
        }
        return openedURL() == kNewerDownload;
      },
      std::chrono::seconds(30)))
      << openedURL() << window->output();
  EXPECT_EQ(manifests.requestsTo("GET", kManifestPath).size(), 1u);

  ::kill(window->pid(), SIGTERM);
  window->wait();
  EXPECT_EQ(window->output().find("Sanitizer"), std::string::npos) << window->output();
}

}  // namespace
}  // namespace vantrel::test
