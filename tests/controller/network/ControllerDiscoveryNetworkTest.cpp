// The shipped program's controller side finding the real host over Avahi,
// inside a private network namespace (with-avahi.sh): the host is proven by
// its key and listed with its version-2 endpoint, dropped after the
// debounce when it stops, listed again when it restarts; a stand-in whose
// proof is signed by another key is never listed. With the Avahi browser
// switched off, the command-line fallback (avahi-browse) finds and proves the
// host. The shipped controller then opens a session with that host and runs
// remote actions on it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "controller/routes/DeviceProbe.h"
#include "controller/routes/LocalPairingCodeStore.h"
#include "controller/screens/RemoteScreenFullScreen.h"
#include "core/approval/ControllerApproval.h"
#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/Digest.h"
#include "core/model/Devices.h"
#include "core/model/LegacyIdentityProof.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/FileTokenStore.h"
#include "platform/discovery/ServiceAdvertiser.h"
#include "platform/http/CurlTransport.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/UiThreadWatch.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

bool inNamespace() { return std::getenv("VANTREL_IN_AVAHI_NAMESPACE") != nullptr; }

std::vector<std::string> environmentFor(const fs::path& home, bool bonjour) {
  std::vector<std::string> env{"HOME=" + home.string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "XDG_RUNTIME_DIR=" + home.string(),
                               "VANTREL_TOKEN_STORE_DIR=" + (home / "tokens").string(),
                               "VANTREL_LOCAL_PORT=0",
                               "VANTREL_LOCAL_AUTHORIZATION_PORT=0",
                               "VANTREL_API_URL=http://127.0.0.1:9",
                               "DISPLAY=",
                               "QT_QPA_PLATFORM=offscreen"};
  if (!bonjour) env.push_back("VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1");
  return env;
}

class ControllerDiscoveryNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inNamespace()) GTEST_SKIP() << "runs inside with-avahi.sh";
    fs::create_directories(root_ / "host");
    fs::create_directories(root_ / "controller");
  }
  void TearDown() override {
    if (controller_) controller_->stop();
    if (host_) host_->stop();
  }

  std::unique_ptr<ChildProcess> startHost() {
    auto host = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, environmentFor(root_ / "host", true));
    EXPECT_TRUE(host && host->waitForOutput("VANTREL_LOCAL_NETWORK_READY")) << (host ? host->output() : "");
    return host;
  }
  // Waits for `text` to appear after `mark` in the controller's output.
  ::testing::AssertionResult waitAfter(std::size_t mark, const std::string& text, std::chrono::seconds limit) {
    return outputShows(text, limit, [&](const std::string& out) { return out.find(text, mark) != std::string::npos; });
  }
  ::testing::AssertionResult waitAfterMatching(std::size_t mark, const std::regex& pattern,
                                               std::chrono::seconds limit) {
    return outputShows("the expected pattern", limit, [&](const std::string& out) {
      return std::regex_search(out.begin() + static_cast<std::ptrdiff_t>(std::min(mark, out.size())), out.end(),
                               pattern);
    });
  }
  // Waits for the controller's output to satisfy `seen`, reading it as it comes.
  ::testing::AssertionResult outputShows(std::string_view what, std::chrono::seconds limit,
                                         const std::function<bool(const std::string&)>& seen) {
    return waitUntil(
        what, [&] { return seen(controller_->output()); }, limit,
        [&] { controller_->readOutputFor(std::chrono::milliseconds(200)); });
  }
  std::string hostDeviceId() {
    std::smatch match;
    const std::string out = controller_->output();
    if (!std::regex_search(out, match, std::regex("VANTREL_CONTROLLER_MAC id=(local-mac-[0-9a-f]+) "))) return {};
    return match[1].str();
  }

  // The host agent on `x`, found by its local port; its device id, or empty.
  std::string startHostOn(const XTestServer& x, const std::vector<std::string>& extra) {
    std::vector<std::string> hostEnvironment = environmentFor(root_ / "host", true);
    std::erase(hostEnvironment, "DISPLAY=");
    hostEnvironment.push_back("DISPLAY=" + x.displayName());
    hostEnvironment.insert(hostEnvironment.end(), extra.begin(), extra.end());
    host_ = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, hostEnvironment);
    EXPECT_TRUE(host_ && host_->waitForOutput("VANTREL_LOCAL_NETWORK_READY")) << (host_ ? host_->output() : "");
    if (!host_) return {};
    std::smatch port;
    const std::string hostOutput = host_->output();
    if (!std::regex_search(hostOutput, port, std::regex("VANTREL_LOCAL_NETWORK_READY port=([0-9]+)"))) return {};
    // A host just started under a loaded sanitized run can take longer than
    // one probe's patience to answer.
    auto transport = std::make_shared<CurlTransport>(test::httpRuntime());
    auto probed = runAsync(probeDevice("http://127.0.0.1:" + port[1].str(), transport));
    for (int attempt = 1; !probed && attempt < 8; ++attempt) {
      probed = runAsync(probeDevice("http://127.0.0.1:" + port[1].str(), transport));
    }
    EXPECT_TRUE(probed) << probed.error().localizedDescription();
    return probed ? probed->device.id : std::string();
  }

  // The owner gives this controller the host's code and approves its key, as
  // the owner's own action leaves the ledger.
  void preapprove(const std::string& deviceId) {
    const fs::path hostTokens = root_ / "host" / "tokens";
    const fs::path controllerTokens = root_ / "controller" / "tokens";
    fs::create_directories(controllerTokens);
    auto controllerStore = FileTokenStore::open(controllerTokens);
    ASSERT_TRUE(controllerStore.ok());
    auto controllerIdentity = DeviceIdentity::loadOrCreate(*controllerStore);
    ASSERT_TRUE(controllerIdentity.ok());
    FILE* tool = popen((std::string(VANTREL_OWNER_TOOL) + " '" + hostTokens.string() + "' pairing-code").c_str(), "r");
    ASSERT_TRUE(tool);
    char codeText[64] = {};
    const bool read = fgets(codeText, sizeof codeText, tool) != nullptr;
    pclose(tool);
    ASSERT_TRUE(read);
    const std::string code = std::string(codeText).substr(0, 8);
    MemorySettingsStore noSettings;
    LocalPairingCodeStore codes(*controllerStore, noSettings);
    ASSERT_TRUE(codes.setValue(std::string(LocalPairingCodeStore::kHostPrefix) + deviceId, code));
    {
      auto hostStore = FileTokenStore::open(hostTokens);
      ASSERT_TRUE(hostStore.ok());
      VantrelControllerApproval ledger(*hostStore);
      auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, code);
      ASSERT_TRUE(bucket.ok());
      const std::string key = controllerIdentity->publicKeyBase64URL();
      ASSERT_TRUE(ledger.admit(*bucket, key, "127.0.0.1").ok());
      ASSERT_TRUE(ledger.approve(*bucket, VantrelControllerApproval::fingerprint(key), "owner").ok());
    }
  }

  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
  std::unique_ptr<ChildProcess> host_;
  std::unique_ptr<ChildProcess> controller_;
};

TEST_F(ControllerDiscoveryNetworkTest, FindsProvesDropsAndFindsTheRealHostAgain) {
  // A stand-in announced beside it whose proof is made with another key.
  FakeControlPlane impostor;
  const DeviceIdentity real = DeviceIdentity::generate(), other = DeviceIdentity::generate();
  Device device;
  device.id = localMacDeviceId(real.publicKeyBase64URL());
  device.ownerId = "local-owner";
  device.name = "Impostor";
  device.platform = "macos";
  device.publicKey = real.publicKeyBase64URL();
  device.status = "online";
  device.createdAt = device.updatedAt = "2026-01-01T00:00:00Z";
  const std::string challenge(43, 'A');
  auto signature = other.sign(legacyIdentityProofTranscript(challenge, device.id, device.publicKey));
  ASSERT_TRUE(signature);
  DeviceResponse forged{device, VantrelLegacyLocalDeviceIdentityProof{challenge, base64URLEncodedString(*signature)}};
  for (int i = 0; i < 50; ++i) {
    impostor.enqueue("GET", "/v1/local/device", CannedReply::json(200, *json::encode(forged)));
  }
  auto advertiser = makeAvahiServiceAdvertiser();
  ASSERT_TRUE(advertiser);
  advertiser->advertise({"Impostor", "_vantrel._tcp", impostor.port(), {{"version", "1"}, {"platform", "macos"}}});

  host_ = startHost();
  controller_ = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "--show-controller-window"},
                                                environmentFor(root_ / "controller", false));
  ASSERT_TRUE(controller_);
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_READY")) << controller_->output();
  ASSERT_TRUE(controller_->waitForOutput("proof=proven v2=http://", std::chrono::seconds(20))) << controller_->output();
  const std::string id = hostDeviceId();
  ASSERT_FALSE(id.empty());
  // The stand-in was probed and refused, never listed. (Its failure line is
  // shown only while no Mac is visible, so the order decides whether it is.)
  const auto probeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (impostor.requestsTo("GET", "/v1/local/device").empty() && std::chrono::steady_clock::now() < probeDeadline) {
    controller_->readOutputFor(std::chrono::milliseconds(200));
  }
  controller_->readOutputFor(std::chrono::milliseconds(500));
  EXPECT_EQ(controller_->output().find("name=\"Impostor\""), std::string::npos);
  // Every probe sends a fresh canonical challenge.
  auto probes = impostor.requestsTo("GET", "/v1/local/device");
  ASSERT_FALSE(probes.empty()) << controller_->output();
  EXPECT_EQ(probes[0].queryItem("challenge").value_or("").size(), 43u);

  // The host stops: its Mac goes after the 2 s debounce (and a failed re-probe).
  const std::size_t before = controller_->output().size();
  const auto stoppedAt = std::chrono::steady_clock::now();
  host_->stop();
  ASSERT_TRUE(waitAfter(before, "VANTREL_CONTROLLER_MACS count=0", std::chrono::seconds(20))) << controller_->output();
  EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(1900));

  // It comes back under the same identity.
  const std::size_t mark = controller_->output().size();
  host_ = startHost();
  EXPECT_TRUE(waitAfter(mark, "VANTREL_CONTROLLER_MAC id=" + id, std::chrono::seconds(20))) << controller_->output();
  advertiser->withdraw();
}

TEST_F(ControllerDiscoveryNetworkTest, TheFallbackFindsTheRealHostThroughAvahiBrowseWithTheBrowserOff) {
  host_ = startHost();
  ASSERT_TRUE(host_);
  std::smatch port;
  const std::string hostOutput = host_->output();
  ASSERT_TRUE(std::regex_search(hostOutput, port, std::regex("VANTREL_LOCAL_NETWORK_READY port=([0-9]+)")));
  // The assembly's own model with the default program and a browser that
  // never reports a service.
  ControllerHarness h;
  (void)h.defaults.remove(kDnsSdProgramDefaultsKey);
  VantrelAppModel& model = h.make();
  // The host's service is announced once the daemon has probed its name,
  // a second or so after the host listens, and a lookup ends as soon as the
  // daemon's list is complete: ask again until it is there.
  std::vector<LocalNetworkMac> found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (found.empty() && std::chrono::steady_clock::now() < deadline) {
    h.awaitTicking(model.lookUpBonjourEndpoints());
    found = model.discovery().localNetworkMacs();
    for (const auto& mac : model.discovery().localNetworkHiddenMacs()) found.push_back(mac);
    if (found.empty()) host_->readOutputFor(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(found.size(), 1u) << host_->output();
  EXPECT_EQ(found[0].baseURL, "http://127.0.0.1:" + port[1].str());
  EXPECT_EQ(found[0].port, std::stoi(port[1].str()));
  EXPECT_FALSE(found[0].hostName.empty());
  EXPECT_TRUE(found[0].device.id.starts_with("local-mac-")) << found[0].device.id;
  EXPECT_TRUE(!h.browser || !h.browser->running());
}

TEST_F(ControllerDiscoveryNetworkTest, OpensASessionAndRunsRemoteActionsOnTheRealHost) {
  std::string whyNot;
  auto x = XTestServer::start(whyNot);
  if (!x) GTEST_SKIP() << "no X server: " << whyNot;
  auto window = XTestClient::start(*x, "action target", {"--class", "ActionTarget"});
  auto other = XTestClient::start(*x, "other window", {"--class", "OtherApp"});
  ASSERT_TRUE(window && other);

  // The approved-key path (version 2 sessions are shown elsewhere).
  const std::string deviceId = startHostOn(*x, {"VANTREL_LOCAL_AUTHORIZATION_V2_MODE=disabled"});
  ASSERT_FALSE(deviceId.empty());

  preapprove(deviceId);
  if (HasFatalFailure()) return;

  Bytes audio(196'609);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 7));
  const fs::path audioFile = root_ / "controller" / "memo.m4a";
  std::ofstream(audioFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
  const fs::path actions = root_ / "controller" / "actions.txt";
  std::ofstream(actions) << "keyboard_text hello\n"
                         << "focus_window " << window->windowId() << "\n"
                         << "upload_audio " << audioFile.string() << "\n"
                         << "transport webrtc\n";
  std::vector<std::string> controllerEnvironment = environmentFor(root_ / "controller", false);
  std::erase(controllerEnvironment, "DISPLAY=");
  controllerEnvironment.push_back("DISPLAY=" + x->displayName());
  controllerEnvironment.push_back("VANTREL_CONTROLLER_CONNECT=" + deviceId);
  controllerEnvironment.push_back("VANTREL_LOCAL_AUTHORIZATION_V2_MODE=disabled");
  controllerEnvironment.push_back("VANTREL_CONTROLLER_ACTIONS=" + actions.string());
  controller_ =
      ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "--show-controller-window"}, controllerEnvironment);
  ASSERT_TRUE(controller_);
  ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_ACTIONS_DONE", std::chrono::seconds(90)))
      << controller_->output() << "\n"
      << host_->output();
  const std::string out = controller_->output();
  EXPECT_NE(out.find("VANTREL_CONTROLLER_AUDIO_PANEL shown"), std::string::npos) << out;
  EXPECT_NE(out.find("VANTREL_CONTROLLER_ACTION keyboard_text hello known=yes message=Text command sent"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("VANTREL_CONTROLLER_ACTION upload_audio " + audioFile.string() +
                     " known=yes message=Uploaded memo.m4a and copied its Mac path"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("VANTREL_CONTROLLER_ACTION transport webrtc known=yes message=Using Stable WebRTC video"),
            std::string::npos)
      << out;
  // The typed text reached the window, the chosen window is in front, and the
  // saved file's path is on the host's clipboard with the same bytes.
  EXPECT_TRUE(window->waitForLine("key_press 0x6f o") || other->waitForLine("key_press 0x6f o"));
  EXPECT_EQ(x->run({"xdotool", "getactivewindow"}),
            std::optional<std::string>(std::to_string(window->windowId()) + "\n"));
  const auto path = x->run({"xclip", "-o", "-selection", "clipboard"});
  ASSERT_TRUE(path);
  std::ifstream saved(*path, std::ios::binary);
  const Bytes landed((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(hexString(sha256(landed).data(), 32), hexString(sha256(audio).data(), 32));
}

// The painted host screen in the shipped controller window on a second
// display, as the tests below drive it.
struct WindowSession {
  std::unique_ptr<XTestServer> hostX;
  std::unique_ptr<XTestServer> controllerX;
  std::unique_ptr<XTestClient> painted;
  std::string windowId;
  double left = 0, top = 0, width = 0, height = 0;
  static constexpr double kHostWidth = 1280, kHostHeight = 800;

  // The controller display's point that shows the host's point (x, y).
  // Where the window draws the host's point (x, y): the full-screen view,
  // which opens with its minimal controls, fits the picture to the window
  // below its toolbar.
  std::pair<int, int> shown(double x, double y) const {
    FullScreenDisplayInput input;
    input.effectiveControlsMode = FullScreenControlsMode::minimal;
    input.frameWidth = static_cast<std::int64_t>(kHostWidth);
    input.frameHeight = static_cast<std::int64_t>(kHostHeight);
    input.hasFrame = true;
    input.nativeVideoActive = true;
    input.width = width;
    input.height = height;
    input.top = RemoteScreenFullScreen::kPictureTop;
    const ScreenRect picture = fullScreenDisplayRect(input).value_or(ScreenRect{0, 0, width, height});
    return {static_cast<int>(left + picture.x + x * picture.width / kHostWidth),
            static_cast<int>(top + picture.y + y * picture.height / kHostHeight)};
  }
  std::optional<std::string> onController(const std::vector<std::string>& argv) const { return controllerX->run(argv); }
  // The host's pointer, as "x,y".
  std::string hostPointer() const {
    auto location = hostX->run({"xdotool", "getmouselocation", "--shell"});
    std::smatch match;
    if (!location || !std::regex_search(*location, match, std::regex("X=([0-9]+)\nY=([0-9]+)"))) return "none";
    return match[1].str() + "," + match[2].str();
  }
};

class ControllerWindowNetworkTest : public ControllerDiscoveryNetworkTest {
 protected:
  // The session opened from the command line goes into live control, the
  // window answers the host's native video and shows it. Skips without two
  // X displays.
  void openWindowSession(WindowSession& session, const std::vector<std::string>& hostExtra,
                         const std::vector<std::string>& controllerExtra) {
    std::string whyNot;
    session.hostX = XTestServer::start(whyNot);
    if (!session.hostX) GTEST_SKIP() << "no X server: " << whyNot;
    session.controllerX = XTestServer::start(whyNot);
    if (!session.controllerX) GTEST_SKIP() << "no second X server: " << whyNot;
    session.painted = XTestClient::start(*session.hostX, "Painted", {"--fill", "d03020", "--animate"});
    ASSERT_TRUE(session.painted);
    const std::string paintedId = std::to_string(session.painted->windowId());
    ASSERT_TRUE(session.hostX->run({"xdotool", "windowmove", "--sync", paintedId, "100", "100"}));
    ASSERT_TRUE(session.hostX->run({"xdotool", "windowactivate", "--sync", paintedId}));

    std::vector<std::string> hostEnvironment{"VANTREL_LOCAL_AUTHORIZATION_V2_MODE=disabled",
                                             "VANTREL_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                             "VANTREL_NATIVE_VIDEO_CODEC=h264"};
    hostEnvironment.insert(hostEnvironment.end(), hostExtra.begin(), hostExtra.end());
    const std::string deviceId = startHostOn(*session.hostX, hostEnvironment);
    ASSERT_FALSE(deviceId.empty());
    preapprove(deviceId);
    if (HasFatalFailure()) return;

    std::vector<std::string> environment = environmentFor(root_ / "controller", false);
    std::erase(environment, "DISPLAY=");
    std::erase(environment, "QT_QPA_PLATFORM=offscreen");
    environment.push_back("DISPLAY=" + session.controllerX->displayName());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    // Xvfb has no GPU.
    environment.push_back("QT_QUICK_BACKEND=software");
    environment.push_back("VANTREL_CONTROLLER_CONNECT=" + deviceId);
    environment.push_back("VANTREL_LOCAL_AUTHORIZATION_V2_MODE=disabled");
    environment.push_back("VANTREL_RTC_LOCAL_ADDRESSES=127.0.0.1");
    environment.insert(environment.end(), controllerExtra.begin(), controllerExtra.end());
    controller_ = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "--show-controller-window"}, environment);
    ASSERT_TRUE(controller_);
    ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_WINDOW_SHOWN")) << controller_->output();
    ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_VIDEO status=Native VideoToolbox connected",
                                           std::chrono::seconds(60)))
        << controller_->output() << "\n"
        << host_->output();
    // The first frame shown.
    ASSERT_TRUE(controller_->waitForOutput(" active=yes frames=1", std::chrono::seconds(90))) << controller_->output();
    // The model knows the window's video is live.
    ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_NATIVE_VIDEO active=yes")) << controller_->output();

    auto search = session.controllerX->run({"xdotool", "search", "--onlyvisible", "--name", "^Vantrel$"});
    ASSERT_TRUE(search) << controller_->output();
    session.windowId = search->substr(0, search->find('\n'));
    // The client area's own origin, as xwininfo reads it (xdotool's position
    // is off by the window manager's title bar).
    auto geometry = session.controllerX->run({"xwininfo", "-id", session.windowId});
    ASSERT_TRUE(geometry);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*geometry, match,
                                  std::regex("Absolute upper-left X: +([0-9]+)\\s+Absolute upper-left Y: +([0-9]+)"
                                             "[^W]*Width: ([0-9]+)\\s+Height: ([0-9]+)")))
        << *geometry;
    session.left = std::stod(match[1]);
    session.top = std::stod(match[2]);
    session.width = std::stod(match[3]);
    session.height = std::stod(match[4]);
    // Live control takes most of the 1280 x 800 screen.
    EXPECT_GE(session.width, 0.96 * 1280 - 1) << *geometry;
    ASSERT_TRUE(session.controllerX->run({"xdotool", "windowactivate", "--sync", session.windowId}));
  }
};

// Within 3 pixels of (x, y), given as "x,y".
bool nearPoint(const std::string& at, int x, int y) {
  const auto comma = at.find(',');
  if (comma == std::string::npos) return false;
  return std::abs(std::stoi(at.substr(0, comma)) - x) <= 3 && std::abs(std::stoi(at.substr(comma + 1)) - y) <= 3;
}

// With the controller's pointer on the host's point (400, 220), inside the
// painted window: typed keys, a click and a wheel turn reach its client.
void driveAtThePaintedPoint(const WindowSession& session, std::chrono::seconds limit) {
  const auto [x, y] = session.shown(400, 220);
  ASSERT_TRUE(session.onController({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}));
  const std::size_t from = session.painted->lineCount();
  ASSERT_TRUE(session.onController({"xdotool", "type", "--delay", "50", "vx"}));
  ASSERT_TRUE(session.onController({"xdotool", "click", "1"}));
  for (const char* line : {"key_press 0x76 v", "key_press 0x78 x", "button_press 1", "button_release 1"}) {
    EXPECT_TRUE(session.painted->waitForLine(line, from, limit)) << line << "\n" << session.painted->transcript();
  }
  // Once the click has put the host's pointer there (the wheel may travel
  // on another channel than the click).
  ASSERT_TRUE(session.onController({"xdotool", "click", "5"}));
  EXPECT_TRUE(session.painted->waitForLine("button_press 5", from, limit)) << session.painted->transcript();
}

// Shown where aspect-fit puts it; keys typed, buttons pressed and dragged and
// wheel turns in the window reach the host's client and pointer.
TEST_F(ControllerWindowNetworkTest, ShowsAndDrivesTheHostScreenInTheControllerWindow) {
  WindowSession session;
  openWindowSession(session, {}, {});
  if (IsSkipped() || HasFatalFailure()) return;

  // A point of the host's screen inside the painted window.
  const auto [probeX, probeY] = session.shown(400, 220);
  auto pixel = session.onController(
      {"import", "-window", "root", "-crop", "1x1+" + std::to_string(probeX) + "+" + std::to_string(probeY), "txt:-"});
  ASSERT_TRUE(pixel);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*pixel, match, std::regex("srgb\\(([0-9]+),([0-9]+),([0-9]+)\\)"))) << *pixel;
  const int expected[] = {0xd0, 0x30, 0x20};
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(std::stoi(match[channel + 1].str()), expected[channel], 40)
        << *pixel << " at " << probeX << "," << probeY;
  }

  driveAtThePaintedPoint(session, std::chrono::seconds(10));
  // The click put the host's pointer on the point the window shows there.
  EXPECT_TRUE(nearPoint(session.hostPointer(), 400, 220)) << session.hostPointer();

  // A drag: pressed, moved and let go; the host's button follows it.
  const std::size_t beforeDrag = session.painted->lineCount();
  const auto [toX, toY] = session.shown(600, 300);
  ASSERT_TRUE(session.onController({"xdotool", "mousedown", "1"}));
  ASSERT_TRUE(session.onController({"xdotool", "mousemove", std::to_string(toX), std::to_string(toY)}));
  ASSERT_TRUE(session.onController({"xdotool", "mouseup", "1"}));
  EXPECT_TRUE(session.painted->waitForLine("button_release 1", beforeDrag, std::chrono::seconds(10)))
      << session.painted->transcript();
  EXPECT_TRUE(nearPoint(session.hostPointer(), 600, 300)) << session.hostPointer();
}

// With the host's channels refused, the window's input still arrives, through
// the fallback dispatcher and the session's command API.
TEST_F(ControllerWindowNetworkTest, DrivesTheHostThroughTheCommandAPIWhenTheChannelsAreRefused) {
  WindowSession session;
  openWindowSession(session, {}, {"VANTREL_CONTROLLER_REFUSED_CHANNELS=vantrel.input,vantrel.commands"});
  if (IsSkipped() || HasFatalFailure()) return;

  const std::size_t mark = controller_->output().size();
  driveAtThePaintedPoint(session, std::chrono::seconds(15));
  // The command path reported them.
  EXPECT_TRUE(waitAfter(mark, "VANTREL_CONTROLLER_MESSAGE Mac native input sent", std::chrono::seconds(5)))
      << controller_->output();
}

// The host freezes: 8 s later the window counts its video as stalled, 5 s
// after that it starts a new receiver; once the host runs again the
// picture moves again. The window's thread answers throughout: nothing on
// it waits for the stopped host or for a decode still under way.
TEST_F(ControllerWindowNetworkTest, RestartsAStalledVideoAndShowsTheHostAgainOnceItResumes) {
  WindowSession session;
  openWindowSession(session, {}, {});
  if (IsSkipped() || HasFatalFailure()) return;
  std::string whyNot;
  auto watch = UiThreadWatch::start(session.controllerX->displayName(), std::stoul(session.windowId),
                                    controller_->pid(), whyNot);
  ASSERT_TRUE(watch) << whyNot;
  ASSERT_TRUE(waitUntil(
      "the first ping answered", [&] { return watch->answered() > 0; }, std::chrono::seconds(60)));
  watch->reset();

  const std::size_t mark = controller_->output().size();
  const auto stoppedAt = std::chrono::steady_clock::now();
  // The pictures already received are decoded and shown before the 8 s
  // start; the decoder's thread and the window's both wait for a core on a
  // loaded machine.
  const pid_t decoder = threadNamed(controller_->pid(), "vantrel-decode");
  auto queuedNow = [&] {
    return runQueueWait(controller_->pid(), controller_->pid()) +
           (decoder ? runQueueWait(controller_->pid(), decoder) : std::chrono::nanoseconds(0));
  };
  const auto queuedBefore = queuedNow();
  ASSERT_EQ(kill(host_->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{host_->pid()};
  ASSERT_TRUE(waitAfter(mark, "status=Native VideoToolbox connected active=no", std::chrono::seconds(20)))
      << controller_->output();
  const auto stalledAfter = std::chrono::steady_clock::now() - stoppedAt;
  // The 8 s run from the last frame decoded, which on a loaded run can come
  // a second or more before the stop.
  EXPECT_GE(stalledAfter, std::chrono::milliseconds(6500));
  // Frames received before the host stopped are still decoded and count as
  // progress; on a loaded sanitized run that and the window's checks lag
  // (13.3 s seen with the machine twice over-committed). The time those
  // threads stood ready for a core is the machine's, not the window's.
  const auto queued = std::chrono::duration_cast<std::chrono::milliseconds>(queuedNow() - queuedBefore);
  EXPECT_LE(stalledAfter - queued, std::chrono::seconds(15))
      << std::chrono::duration_cast<std::chrono::milliseconds>(stalledAfter).count() << " ms by the clock, "
      << queued.count() << " ms of it waiting for a core";
  const std::size_t stallMark = controller_->output().size();
  ASSERT_TRUE(
      waitAfter(stallMark, "VANTREL_CONTROLLER_VIDEO status=Starting native VideoToolbox", std::chrono::seconds(60)))
      << controller_->output();
  EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(11500));
  // A wait on the host would last as long as the host is stopped; the
  // restart's own work (a new connection) gets room on a loaded run.
  EXPECT_LT(watch->longestWait(), std::chrono::seconds(3))
      << "the window's thread went unanswered (" << watch->longestWallWait().count() << " ms by the clock)";

  const std::size_t restartMark = controller_->output().size();
  ASSERT_EQ(kill(host_->pid(), SIGCONT), 0);
  // The new receiver counts frames from 0: ten or more shown is the
  // animated square moving again.
  EXPECT_TRUE(waitAfterMatching(restartMark, std::regex("active=yes frames=[1-9][0-9]+\n"), std::chrono::seconds(40)))
      << controller_->output();
}

}  // namespace
}  // namespace vantrel::test
