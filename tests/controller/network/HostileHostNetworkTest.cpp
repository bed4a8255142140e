// The shipped controller window on a private display against hosts that mean
// harm, announced through Avahi in a private network namespace
// (with-avahi.sh) and proving their keys as a real host does, or standing in
// front of a real host whose answers they change on the way (a session's
// screen frames, the host's windows, apps, security events and Codex
// projects). Throughout each case the window's UI thread answers a ping
// within a second, its memory stays under 1.5 GB, no status line it prints
// carries a control character or is forged by a host, and what it opened for
// a host comes back.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/api/ReceivedBounds.h"
#include "core/codex/CodexRecords.h"
#include "core/encoding/Base64.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/SecurityAudit.h"
#include "core/model/Snapshot.h"
#include "tests/integration/ControllerWindowDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileJpeg.h"
#include "tests/support/LargeHostAnswers.h"
#include "tests/support/MaliciousHost.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/UiThreadWatch.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMemoryCeiling = 1536ull * 1024 * 1024;
constexpr std::chrono::milliseconds kLongestUnanswered{1000};

// The lines the controller prints for others to read; each is whole and
// plain.
std::vector<std::string> statusLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VANTREL_")) lines.push_back(line);
  }
  return lines;
}

::testing::AssertionResult plainStatusLines(const std::string& output) {
  for (const std::string& line : statusLines(output)) {
    for (unsigned char c : line) {
      if (c < 0x20 || c == 0x7f) return ::testing::AssertionFailure() << "control character in: " << line;
    }
    // A forged line starts "VANTREL_SOMETHING id=forged" (checked without a
    // regex: the output holds megabytes of scene dumps, and a child that
    // writes while the test is busy here waits on its pipe).
    const std::size_t space = line.find(' ');
    if (space != std::string::npos && line.compare(space, 11, " id=forged") == 0) {
      return ::testing::AssertionFailure() << "forged: " << line;
    }
  }
  return ::testing::AssertionSuccess();
}

// What every case must leave standing: the controller running, its UI
// thread never a second without answering, its memory under the ceiling and
// its status lines plain.
void expectHeldUp(ChildProcess& controller, const UiThreadWatch& watch) {
  ASSERT_TRUE(controller.running()) << controller.output().substr(0, 20000);
  EXPECT_LT(watch.longestWait(), kLongestUnanswered)
      << "the UI thread went unanswered (" << watch.longestWallWait().count() << " ms by the clock)";
  EXPECT_LT(watch.peakResidentBytes(), kMemoryCeiling);
  EXPECT_TRUE(plainStatusLines(controller.output()));
}

class HostileHostNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VANTREL_IN_AVAHI_NAMESPACE") == nullptr) GTEST_SKIP() << "runs inside with-avahi.sh";
    if (!programAvailable("xdotool")) VANTREL_SKIP_MISSING_SERVICE("xdotool is missing");
    VANTREL_START_X_OR_SKIP(x_);
  }
  void TearDown() override {
    watch_.reset();
    if (controller_) controller_->stop();
  }

  // The controller window up on the private display, watched.
  void startController() {
    const fs::path home = folder_.path() / "controller";
    fs::create_directories(home);
    std::vector<std::string> environment{"HOME=" + home.string(),
                                         "XDG_DATA_HOME=" + (home / "data").string(),
                                         "XDG_CONFIG_HOME=" + (home / "config").string(),
                                         "XDG_RUNTIME_DIR=" + home.string(),
                                         "VANTREL_TOKEN_STORE_DIR=" + (home / "tokens").string(),
                                         "VANTREL_LOCAL_PORT=0",
                                         "VANTREL_LOCAL_AUTHORIZATION_PORT=0",
                                         "VANTREL_API_URL=http://127.0.0.1:9",
                                         "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1",
                                         "DISPLAY=" + x_->displayName(),
                                         "QT_QPA_PLATFORM=xcb",
                                         "QT_QUICK_BACKEND=software"};
    controller_ = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "--show-controller-window"}, environment);
    ASSERT_TRUE(controller_);
    ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_WINDOW_SHOWN", 90s)) << controller_->output();
    std::vector<std::string> windows;
    ASSERT_TRUE(waitUntil(
        "the controller window is mapped",
        [&] { return !(windows = x_->windowsWithRole("^Vantrel$", "vantrel-controller", true)).empty(); }, 30s,
        [&] { controller_->readOutputFor(100ms); }))
        << controller_->output();
    std::string whyNot;
    watch_ = UiThreadWatch::start(x_->displayName(), std::stoul(windows.front()), controller_->pid(), whyNot);
    ASSERT_TRUE(watch_) << whyNot;
    // The window answers once it runs its event loop; from then on it must
    // keep answering.
    ASSERT_TRUE(waitUntil(
        "the first ping answered", [&] { return watch_->answered() > 0; }, 60s,
        [&] { controller_->readOutputFor(100ms); }));
    // The window builds its screens in its first seconds; a host comes once
    // it has settled (a few seconds of prompt answers).
    ASSERT_TRUE(waitUntil(
        "the window settled",
        [&] {
          watch_->reset();
          observeFor(3s);
          return watch_->longestWait() < 300ms;
        },
        90s))
        << "longest wait " << watch_->longestWait().count() << " ms";
    watch_->reset();
    idleDescriptors_ = openDescriptors(controller_->pid());
  }

  // Reads the controller's output for `period` (a reader that stops would
  // stall a controller writing to a full pipe).
  void observeFor(std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) controller_->readOutputFor(200ms);
  }
  ::testing::AssertionResult waitForOutput(const std::function<bool(const std::string&)>& seen, std::string_view what,
                                           std::chrono::milliseconds limit) {
    return waitUntil(
        what, [&] { return seen(controller_->output()); }, limit, [&] { controller_->readOutputFor(200ms); });
  }

  void expectHeldUp() { vantrel::test::expectHeldUp(*controller_, *watch_); }

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  std::unique_ptr<ChildProcess> controller_;
  std::unique_ptr<UiThreadWatch> watch_;
  std::size_t idleDescriptors_ = 0;
};

TEST_F(HostileHostNetworkTest, AProvenHostWithAHostileNameIsListedOnOnePlainLine) {
  MaliciousHost host({.name = hostileText("VANTREL_CONTROLLER_SESSION id=forged status=active")});
  ASSERT_NO_FATAL_FAILURE(startController());
  std::string whyNot;
  ASSERT_TRUE(host.announce("Hostile", 1, &whyNot)) << whyNot;
  const std::string row =
      "VANTREL_CONTROLLER_MAC id=" + host.deviceId() + " name=\"Innocent\\nVANTREL_CONTROLLER_SESSION";
  ASSERT_TRUE(waitForOutput([&](const std::string& out) { return out.find(row) != std::string::npos; },
                            "the hostile host listed on one line", 60s))
      << controller_->output();
  observeFor(2s);
  expectHeldUp();
}

// Forty services, each answering with a key never seen before and a name of
// 20,000 characters: a bounded number is listed, names cut, and the status
// lines stay small.
TEST_F(HostileHostNetworkTest, ACrowdOfNewKeysWithHugeNamesIsBoundedAndTheWindowAnswers) {
  MaliciousHost crowd({.name = std::string(20'000, 'W') + "\n\x1b[2J", .freshKeyEveryProbe = true});
  ASSERT_NO_FATAL_FAILURE(startController());
  std::string whyNot;
  ASSERT_TRUE(crowd.announce("Crowd", 40, &whyNot)) << whyNot;
  ASSERT_TRUE(waitForOutput(
      [&](const std::string& out) { return out.find("VANTREL_CONTROLLER_MACS count=16") != std::string::npos; },
      "the list full", 90s))
      << controller_->output().substr(0, 4000);
  observeFor(20s);
  expectHeldUp();
  std::size_t most = 0;
  for (const std::string& line : statusLines(controller_->output())) {
    if (line.starts_with("VANTREL_CONTROLLER_MACS count="))
      most = std::max<std::size_t>(most, std::stoul(line.substr(30)));
    EXPECT_LT(line.size(), 4096u);
  }
  EXPECT_EQ(most, 16u);
  EXPECT_LT(controller_->output().size(), 2u * 1024 * 1024);
}

// A host that answers the probe a byte a second is never listed, and each
// probe of it ends: the controller's descriptors come back.
TEST_F(HostileHostNetworkTest, ATricklingHostIsCutOffAndTheDescriptorsComeBack) {
  MaliciousHost host;
  host.answer("GET", "/v1/local/device", [&host](const HttpServerRequest& request) {
    auto encoded = json::encode(host.provenDevice(request.queryItem("challenge").value_or("")));
    auto answer = MaliciousHost::Answer::json(200, encoded.ok() ? *encoded : std::string("{}"));
    answer.trickle = 1s;
    return answer;
  });
  ASSERT_NO_FATAL_FAILURE(startController());
  std::string whyNot;
  ASSERT_TRUE(host.announce("Trickle", 1, &whyNot)) << whyNot;
  ASSERT_TRUE(waitUntil(
      "the first probe", [&] { return host.requestsTo("GET", "/v1/local/device") > 0; }, 60s,
      [&] { controller_->readOutputFor(200ms); }));
  // Long enough for the discovery watchdog to probe again a few times.
  std::size_t mostOpen = 0;
  const auto end = std::chrono::steady_clock::now() + 40s;
  while (std::chrono::steady_clock::now() < end) {
    controller_->readOutputFor(500ms);
    mostOpen = std::max(mostOpen, host.answersInProgress());
  }
  expectHeldUp();
  EXPECT_EQ(controller_->output().find("VANTREL_CONTROLLER_MAC id="), std::string::npos);
  EXPECT_GE(host.requestsTo("GET", "/v1/local/device"), 2u);
  // Each probe is cut off after its few seconds, so few are ever open at once.
  EXPECT_LE(mostOpen, 3u);
  EXPECT_LE(openDescriptors(controller_->pid()), idleDescriptors_ + 8) << "at first " << idleDescriptors_;
}

// A real host whose local API is reached only through a malicious one in
// front of it: the controller pairs, opens its session and reads the host
// as usual, while the answers a case names are changed on the way back.
class HostileAnswersTest : public TwoDisplaysTest {
 protected:
  void TearDown() override {
    watch_.reset();
    TwoDisplaysTest::TearDown();
    front_.reset();
  }

  // Both agents up, the host announced only by the malicious front (the
  // scripts `script` installs in place before the controller can find it),
  // the controller window open and watched.
  void startBehindFront(const std::vector<std::string>& controllerExtra,
                        const std::function<void(MaliciousHost&)>& script,
                        const std::vector<std::string>& hostExtra = {}) {
    preapprove(kPairingCode);
    if (HasFatalFailure()) return;
    std::vector<std::string> hostEnvironment{kAgentWithoutLaunchWindow, "VANTREL_NATIVE_VIDEO_CODEC=h264",
                                             "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1"};
    hostEnvironment.insert(hostEnvironment.end(), hostExtra.begin(), hostExtra.end());
    startAgentsAndOpenWindow(hostEnvironment, controllerExtra);
    if (HasFatalFailure()) return;
    // The controller prints its status lines from its UI thread: a pipe the
    // test reads only between its steps must not fill and hold that thread
    // up, which the watch would count against the window.
    for (ChildProcess* child : {controller_.get(), host_.get()}) {
      if (child->stdoutFd() >= 0) (void)fcntl(child->stdoutFd(), F_SETPIPE_SZ, 1 << 20);
    }
    front_ = std::make_unique<MaliciousHost>(MaliciousHost::Options{.upstream = hostBase_});
    script(*front_);
    std::string whyNot;
    ASSERT_TRUE(front_->announce("Hostile Front", 1, &whyNot)) << whyNot;
    watch_ =
        UiThreadWatch::start(controllerX_->displayName(), std::stoul(window_->windowId()), controller_->pid(), whyNot);
    ASSERT_TRUE(watch_) << whyNot;
    ASSERT_TRUE(waitUntil(
        "the first ping answered", [&] { return watch_->answered() > 0; }, std::chrono::seconds(60),
        [&] { observeFor(200ms); }));
    watch_->reset();
  }

  // Opens a session from the host's row and its start button.
  void startSession() {
    openHostDetail();
    if (HasFatalFailure()) return;
    pressStart();
  }

  // Reads both agents' output for `period` (a reader that stops would stall
  // a process writing to a full pipe).
  void observeFor(std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
      controller_->readOutputFor(100ms);
      host_->readOutputFor(100ms);
    }
  }
  ::testing::AssertionResult waitFor(std::string_view what, const std::function<bool()>& condition,
                                     std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    return waitUntil(what, condition, limit, [&] { observeFor(200ms); });
  }

  // Each route the front passed on, with how often, in first-seen order.
  std::string requestsSummary() {
    std::vector<std::pair<std::string, int>> counts;
    for (std::string seen : front_->requestsSeen()) {
      seen = std::regex_replace(seen, std::regex("local_session_[A-F0-9-]+"), "{session}");
      seen = std::regex_replace(seen, std::regex("/commands/[^/]+$"), "/commands/{id}");
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == seen; });
      if (it == counts.end())
        counts.emplace_back(seen, 1);
      else
        ++it->second;
    }
    std::string text;
    for (const auto& [route, count] : counts) text += route + " x" + std::to_string(count) + "\n";
    return text;
  }
  // A process's lines about sessions.
  static std::string sessionLines(const std::string& output) {
    std::string lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (line.find("SESSION") != std::string::npos || line.find("session") != std::string::npos) lines += line + "\n";
    }
    return lines;
  }
  // The controller's own status lines, without its scene dumps.
  std::string controllerLines() {
    std::string lines;
    for (const std::string& line : statusLines(controller_->output())) {
      if (!line.starts_with("VANTREL_CONTROLLER_SCENE") && !line.starts_with("VANTREL_STATUS_MENU"))
        lines += line + "\n";
    }
    return lines;
  }

  // The real host's device id, as its token store holds its key.
  std::string hostDeviceId() {
    auto store = FileTokenStore::open(hostTokens_);
    if (!store.ok()) return {};
    auto identity = DeviceIdentity::loadOrCreate(*store);
    return identity.ok() ? localDeviceId(identity->publicKeyBase64URL()) : std::string{};
  }

  // Ends the front's scripts as a case leaves, before the locals they use
  // go (a request in flight can outlive the case's body): a case declares
  // it after those locals.
  struct ScriptsEnd {
    std::unique_ptr<MaliciousHost>& front;
    ~ScriptsEnd() {
      if (front) front->drain();
    }
  };
  ScriptsEnd scriptsEndWithCase() { return ScriptsEnd{front_}; }

  static constexpr const char* kPairingCode = "31415926";
  std::unique_ptr<MaliciousHost> front_;
  std::unique_ptr<UiThreadWatch> watch_;
};

// The host's screen frames as the malicious front serves them in place of
// the real ones, one kind at a time.
struct FrameCase {
  std::string name;
  // The frames served in turn, a new frame id on every poll.
  std::vector<Bytes> frames;
  // The picture the frames declare.
  int width = 0;
  int height = 0;
  // True: the frames decode, so the screen shows them; false: the screen
  // keeps the picture it had.
  bool decodes = false;
};

// A 156-byte file whose header declares 8192 x 8192 pixels: grey, so the
// header is short enough to leave a little entropy data after it.
Bytes cutOffDeclaringHuge() {
  const Bytes grey = compressedJPEG(stripes(64, 64), 0, TJSAMP_GRAY);
  const Bytes huge = withDeclaredSize(grey, 8192, 8192);
  return Bytes(huge.begin(), huge.begin() + std::min<std::ptrdiff_t>(156, static_cast<std::ptrdiff_t>(huge.size())));
}

// A whole 8192 x 8192 picture of one colour.
Bytes hugeFrame(std::uint8_t red) {
  return encodeJPEG(RasterImage::filled(8192, 8192, red, 90, 160), 0.8).value_or(Bytes{});
}

// Fallback frames (native video refused) that a decoder could spend
// seconds and hundreds of megabytes on, served while the full-screen screen
// shows the host: each kind for a while, after real frames were shown.
TEST_F(HostileAnswersTest, HostileScreenFramesNeverHoldUpTheWindow) {
  // One colour, so each repeated scan is a few dozen bytes (about 160 KB in
  // all) while every one of them is a pass over the whole picture.
  const Bytes scans = withRepeatedLastScan(progressiveJPEG(RasterImage::filled(4096, 4096, 200, 90, 160)), 2000);
  const std::vector<FrameCase> cases = {
      {"a 156-byte file declaring 8192 x 8192, its data cut off", {cutOffDeclaringHuge()}, 8192, 8192, false},
      {"a progressive file with 2,000 scans", {scans}, 4096, 4096, false},
      {"whole 8192 x 8192 frames, a new one every poll", {hugeFrame(200), hugeFrame(40)}, 8192, 8192, true},
  };
  for (const FrameCase& c : cases) {
    for (const Bytes& frame : c.frames) ASSERT_GT(frame.size(), 100u) << c.name;
  }
  RecordProperty("scan_file_bytes", std::to_string(scans.size()));

  // What the front's rewrites see.
  std::mutex mutex;
  const FrameCase* serving = nullptr;
  std::size_t served = 0;
  std::size_t polls = 0;
  std::string lastRefusal;
  std::string lastSession;
  std::string hostEnds;
  const ScriptsEnd scriptsEnd = scriptsEndWithCase();
  startBehindFront(
      {"VANTREL_CONTROLLER_REFUSED_CHANNELS=vantrel.native-video"},
      [&](MaliciousHost& front) {
        front.rewriteMatching(
            "GET", std::regex("/v1/controllers/sessions/[^/]+"), [&](const HttpServerRequest&, HttpResponse& answer) {
              std::lock_guard lock(mutex);
              lastSession = answer.body.size() > 1500 ? answer.body.substr(answer.body.size() - 1500) : answer.body;
            });
        front.rewriteMatching("GET", std::regex("/v1/controllers/sessions/[^/]+/signals"),
                              [&](const HttpServerRequest&, HttpResponse& answer) {
                                std::lock_guard lock(mutex);
                                if (answer.body.find("disconnected") != std::string::npos) hostEnds = answer.body;
                              });
        front.rewriteMatching("GET", std::regex("/v1/controllers/sessions/[^/]+/screen/latest"),
                              [&](const HttpServerRequest&, HttpResponse& answer) {
                                std::lock_guard lock(mutex);
                                ++polls;
                                if (answer.status != 200) lastRefusal = answer.body.substr(0, 200);
                                if (serving == nullptr || answer.status != 200) return;
                                auto read = json::decode<ScreenFrameResponse>(answer.body);
                                if (!read) return;
                                ScreenFrame& frame = read->frame;
                                const Bytes& jpeg = serving->frames[served % serving->frames.size()];
                                ++served;
                                frame.id = "hostile-" + std::to_string(served);
                                frame.format = frame.contentFormat.value_or("jpeg");
                                frame.contentFormat.reset();
                                frame.encryption.reset();
                                frame.imageBase64 = base64EncodedString(jpeg);
                                frame.width = frame.displayWidth = serving->width;
                                frame.height = frame.displayHeight = serving->height;
                                frame.byteLength = static_cast<std::int64_t>(jpeg.size());
                                if (auto encoded = json::encode(*read)) answer.body = std::move(*encoded);
                              });
      },
      {"VANTREL_NATIVE_DEAD_CLIENT_REAPER=0"});
  if (HasFatalFailure()) return;

  startSession();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor("the host's own frame shown", [&] { return window_->find("fallback-frame").has_value(); }))
      << window_->describeScene() << controller_->output();
  const std::size_t idleDescriptors = openDescriptors(controller_->pid());

  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    watch_->reset();
    std::size_t from = 0;
    {
      std::lock_guard lock(mutex);
      serving = &c;
      from = served;
    }
    const auto start = std::chrono::steady_clock::now();
    bool pictureAll = true;
    std::chrono::steady_clock::time_point lastLook{};
    // A dozen seconds and a few polls at least: a window that decodes on its
    // UI thread goes unanswered for many seconds here.
    ASSERT_TRUE(waitFor(
        "hostile frames served",
        [&] {
          // A look at the scene every few seconds: each is work for the UI
          // thread the watch would count.
          if (const auto now = std::chrono::steady_clock::now(); now - lastLook > std::chrono::seconds(3)) {
            lastLook = now;
            pictureAll = pictureAll && window_->find("fallback-frame").has_value();
          }
          std::lock_guard lock(mutex);
          return served >= from + 4 && std::chrono::steady_clock::now() - start > std::chrono::seconds(12);
        },
        std::chrono::seconds(180)))
        << "served " << served - from << " of " << polls << " polls, last refused with " << lastRefusal
        << ", longest unanswered " << watch_->longestWait().count() << " ms\n"
        << controllerLines() << "refused by the host:\n"
        << ::testing::PrintToString(front_->upstreamRefusals()) << "\nrequests:\n"
        << requestsSummary() << "\nsession:\n"
        << lastSession << "\nthe host's signals:\n"
        << hostEnds.substr(0, 4000) << "\nthe host:\n"
        << host_->outputTail(6000);
    expectHeldUp(*controller_, *watch_);
    // The picture stays up throughout: the last good one, or the new frames.
    EXPECT_TRUE(pictureAll) << window_->describeScene();
    EXPECT_FALSE(window_->find("session-ended-indication").has_value());
    std::cout << "[ frames   ] " << c.name << ": longest unanswered " << watch_->longestWait().count() << " ms ("
              << watch_->longestWallWait().count() << " ms by the clock), peak RSS "
              << watch_->peakResidentBytes() / (1024 * 1024) << " MB, " << served - from << " frames" << std::endl;
    if (HasFatalFailure()) return;
  }
  {
    std::lock_guard lock(mutex);
    serving = nullptr;
  }
  // The session goes on with the host's own frames.
  observeFor(3s);
  EXPECT_TRUE(window_->find("fallback-frame").has_value()) << window_->describeScene();
  EXPECT_LE(openDescriptors(controller_->pid()), idleDescriptors + 16) << "at first " << idleDescriptors;
}

// The threads that spent the most CPU between two readings, for a failure.
std::string busiestThreads(const std::map<std::string, std::pair<std::string, double>>& before,
                           const std::map<std::string, std::pair<std::string, double>>& after) {
  std::vector<std::pair<double, std::string>> spent;
  for (const auto& [tid, named] : after) {
    const auto earlier = before.find(tid);
    spent.emplace_back(named.second - (earlier == before.end() ? 0.0 : earlier->second.second), named.first);
  }
  std::sort(spent.rbegin(), spent.rend());
  std::string text;
  for (std::size_t i = 0; i < spent.size() && i < 6; ++i)
    text += spent[i].second + " " + std::to_string(spent[i].first) + " s, ";
  return text;
}

// A host that withholds its frames (a reply that never comes, one that comes
// a byte at a time, one that never ends) gives the full-screen screen nothing
// new to draw: the window stays all but idle the whole while, on the waiting
// screen before the first picture as after it, with the picture up.
TEST_F(HostileAnswersTest, WithheldFramesCostTheWindowAlmostNothing) {
  struct Withholding {
    const char* name;
    MaliciousHost::Answer answer;
  };
  MaliciousHost::Answer hung = MaliciousHost::Answer::json(200, std::string(1, ' '));
  hung.trickle = std::chrono::hours(1);
  MaliciousHost::Answer trickled = MaliciousHost::Answer::json(200, std::string(1 << 20, ' '));
  trickled.trickle = std::chrono::milliseconds(200);
  MaliciousHost::Answer endless = MaliciousHost::Answer::json(200, {});
  endless.streamBytes = std::uint64_t{1} << 40;
  const Withholding cases[] = {{"a reply that never comes", hung},
                               {"a reply trickled a byte every 200 ms", trickled},
                               {"an endless chunked reply", endless}};
  constexpr auto kWithheld = std::chrono::seconds(30);
  // A fifth of a core: a window with nothing new to show only answers its
  // timers.
  constexpr double kMostBusy = 0.2;

  std::mutex mutex;
  std::optional<MaliciousHost::Answer> withholding = hung;
  std::size_t withheld = 0;
  const ScriptsEnd scriptsEnd = scriptsEndWithCase();
  startBehindFront({"VANTREL_CONTROLLER_REFUSED_CHANNELS=vantrel.native-video"},
                   [&](MaliciousHost& front) {
                     front.answerMatching("GET", std::regex("/v1/controllers/sessions/[^/]+/screen/latest"),
                                          [&](const HttpServerRequest&) {
                                            std::lock_guard lock(mutex);
                                            if (!withholding) {
                                              MaliciousHost::Answer through;
                                              through.passOn = true;
                                              return through;
                                            }
                                            ++withheld;
                                            return *withholding;
                                          });
                   },
                   {"VANTREL_NATIVE_DEAD_CLIENT_REAPER=0"});
  if (HasFatalFailure()) return;
  auto withheldSoFar = [&] {
    std::lock_guard lock(mutex);
    return withheld;
  };
  // The CPU the window spends over the case's time, against the bound.
  auto expectIdle = [&](const std::string& name) {
    const std::size_t from = withheldSoFar();
    ASSERT_TRUE(waitFor("a withheld frame asked for", [&] { return withheldSoFar() > from; }));
    watch_->reset();
    const double cpuBefore = cpuSeconds(controller_->pid());
    const auto threadsBefore = threadCpuSeconds(controller_->pid());
    const auto start = std::chrono::steady_clock::now();
    observeFor(std::chrono::duration_cast<std::chrono::milliseconds>(kWithheld));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double share = (cpuSeconds(controller_->pid()) - cpuBefore) / seconds;
    std::cout << "[ withheld ] " << name << ": controller CPU " << share * 100 << " % of a core, peak RSS "
              << watch_->peakResidentBytes() / (1024 * 1024) << " MB" << std::endl;
    EXPECT_LT(share, kMostBusy) << busiestThreads(threadsBefore, threadCpuSeconds(controller_->pid()));
    expectHeldUp(*controller_, *watch_);
  };

  startSession();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor("the waiting screen", [&] { return window_->find("waiting-indication").has_value(); }))
      << window_->describeScene();
  expectIdle(std::string("before the first picture, ") + cases[0].name);
  EXPECT_TRUE(window_->find("waiting-indication").has_value()) << window_->describeScene();
  if (HasFatalFailure()) return;

  {
    std::lock_guard lock(mutex);
    withholding.reset();
  }
  ASSERT_TRUE(waitFor("the host's own frame shown", [&] { return window_->find("fallback-frame").has_value(); }))
      << window_->describeScene() << controller_->output();
  for (const Withholding& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      withholding = c.answer;
    }
    expectIdle(c.name);
    EXPECT_TRUE(window_->find("fallback-frame").has_value()) << window_->describeScene();
    if (HasFatalFailure()) return;
  }
}

// Large answers from the host, each switched on for its own screen: 100k
// windows and apps on the detail screen, 100k security events in its
// security section, a 54 MB Codex snapshot on the workspace's Projects tab.
// Too heavy for CI's two shared cores; run it by hand:
//   sh tests/platform/discovery/with-avahi.sh build/debug-sanitize/tests/test_controller_network \
//     --gtest_filter='HostileAnswersTest.LargeHostAnswers*'
TEST_F(HostileAnswersTest, LargeHostAnswersNeverHoldUpTheWindow) {
  const std::string codexText = hugeCodexSnapshotText();
  ASSERT_GT(codexText.size(), 50u * 1000 * 1000);
  constexpr const char* kPlaceholder = "@@the-huge-snapshot@@";
  const std::string windowsText = manyWindowsText(100'000);
  const std::string appsText = manyAppsText(100'000);
  const std::string eventsText = manySecurityEventsText(100'000);
  {
    // Answers a host could send: every element is checked as the controller
    // reads them, with its limits.
    DeviceDetailResponse sample;
    sample.snapshot = DeviceSnapshot{"snapshot", "device"};
    auto encoded = json::encode(sample);
    ASSERT_TRUE(encoded.ok());
    ASSERT_TRUE(withArray(*encoded, "windows", windowsText) && withArray(*encoded, "runningApps", appsText));
    auto decoded = json::decode<DeviceDetailResponse>(*encoded, json::Policy::strict,
                                                      receivedLimits(std::type_identity<DeviceDetailResponse>{}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().what() << "\n" << encoded->substr(0, 2000);
    ASSERT_EQ(decoded->snapshot->windows.size(), ReceivedBounds::windows);
  }
  std::atomic<bool> crowdOfWindows{false};
  std::atomic<bool> floodOfEvents{false};
  std::atomic<bool> hugeCodex{false};
  std::atomic<std::size_t> codexServed{0};
  std::atomic<std::size_t> detailsServed{0};
  const ScriptsEnd scriptsEnd = scriptsEndWithCase();
  // The ceiling is the controller's: the sanitizer's own quarantine of freed
  // memory (256 MB unless told) held three reads of the snapshot after the
  // controller had let them go, and the peak moved by half a gigabyte from
  // run to run with it.
  startBehindFront({"ASAN_OPTIONS=quarantine_size_mb=32"}, [&](MaliciousHost& front) {
    front.rewriteMatching("GET", std::regex("/v1/controllers/devices/[^/]+"),
                          [&](const HttpServerRequest&, HttpResponse& answer) {
                            if (!crowdOfWindows || answer.status != 200) return;
                            auto read = json::decode<DeviceDetailResponse>(answer.body);
                            if (!read) return;
                            if (!read->snapshot) read->snapshot = DeviceSnapshot{"snapshot", read->device.id};
                            read->snapshot->windows.clear();
                            read->snapshot->runningApps.clear();
                            auto encoded = json::encode(*read);
                            if (encoded.ok() && withArray(*encoded, "windows", windowsText) &&
                                withArray(*encoded, "runningApps", appsText)) {
                              answer.body = std::move(*encoded);
                              ++detailsServed;
                            }
                          });
    front.rewriteMatching("GET", std::regex("/v1/controllers/security/events"),
                          [&](const HttpServerRequest&, HttpResponse& answer) {
                            if (!floodOfEvents || answer.status != 200) return;
                            auto read = json::decode<SecurityAuditResponse>(answer.body);
                            if (!read) return;
                            read->events.clear();
                            auto encoded = json::encode(*read);
                            if (encoded.ok() && withArray(*encoded, "events", eventsText))
                              answer.body = std::move(*encoded);
                          });
    // A local host runs a command while its POST waits and answers with the
    // finished record (201); a command still running is read again by its id.
    const auto hugeSnapshot = [&](const HttpServerRequest&, HttpResponse& answer) {
      if (!hugeCodex || answer.status / 100 != 2) return;
      auto read = json::decode<CommandResponse>(answer.body);
      if (!read || !read->command.result || !read->command.result->contains("snapshot")) return;
      (*read->command.result)["snapshot"] = JSONValue::string(kPlaceholder);
      auto encoded = json::encode(*read);
      if (!encoded) return;
      const std::string quoted = std::string("\"") + kPlaceholder + "\"";
      const std::size_t at = encoded->find(quoted);
      if (at == std::string::npos) return;
      encoded->replace(at, quoted.size(), codexText);
      answer.body = std::move(*encoded);
      ++codexServed;
    };
    front.rewriteMatching("POST", std::regex("/v1/controllers/sessions/[^/]+/commands"), hugeSnapshot);
    front.rewriteMatching("GET", std::regex("/v1/controllers/commands/[^/]+"), hugeSnapshot);
  });
  if (HasFatalFailure()) return;
  const std::size_t idleDescriptors = openDescriptors(controller_->pid());
  const std::string idleTargets = descriptorTargets(controller_->pid());
  auto report = [&](const std::string& name) {
    std::cout << "[ answers  ] " << name << ": longest unanswered " << watch_->longestWait().count() << " ms ("
              << watch_->longestWallWait().count() << " ms by the clock), peak RSS "
              << watch_->peakResidentBytes() / (1024 * 1024) << " MB" << std::endl;
  };

  {
    SCOPED_TRACE("100k windows and 100k apps on the detail screen");
    crowdOfWindows = true;
    watch_->reset();
    window_->clickUntil("local-device-row", [&] { return window_->find("start-session-button").has_value(); });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor("the host's windows listed", [&] { return window_->find("window-launcher-row").has_value(); }))
        << window_->describeScene() << controllerLines() << "refused by the host:\n"
        << ::testing::PrintToString(front_->upstreamRefusals()) << "\ndetail answers changed: " << detailsServed
        << "\nlarge answers:\n"
        << ::testing::PrintToString(front_->largeAnswers());
    EXPECT_GT(front_->requestsTo("GET", "/v1/controllers/devices/" + hostDeviceId()), 0u);
    observeFor(10s);
    expectHeldUp(*controller_, *watch_);
    report("100k windows and apps");
    if (HasFatalFailure()) return;
  }
  {
    SCOPED_TRACE("100k security events in the security section");
    floodOfEvents = true;
    watch_->reset();
    const std::size_t asked = front_->requestsTo("GET", "/v1/controllers/security/events");
    window_->clickUntil("security-refresh-button",
                        [&] { return front_->requestsTo("GET", "/v1/controllers/security/events") > asked; });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor("the events listed", [&] { return window_->find("security-event-row").has_value(); }))
        << window_->describeScene();
    observeFor(10s);
    expectHeldUp(*controller_, *watch_);
    report("100k security events");
    if (HasFatalFailure()) return;
  }
  {
    SCOPED_TRACE("a 54 MB Codex snapshot on the Projects tab");
    hugeCodex = true;
    watch_->reset();
    window_->clickUntil("codex-open-control-button", [&] { return window_->find("codex-workspace-view").has_value(); });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor(
        "the huge snapshot read",
        [&] {
          return codexServed > 0 && controller_->output().find("VANTREL_CODEX_SNAPSHOT projects=") != std::string::npos;
        },
        std::chrono::seconds(180)))
        << controller_->output();
    window_->clickUntil("codex-tab-sessions", [&] { return window_->find("codex-projects-tab").has_value(); });
    if (HasFatalFailure()) return;
    // The workspace reads the snapshot when it opens and when a person asks
    // again: twice more with the tab open.
    auto commandsAsked = [&] {
      std::size_t asked = 0;
      for (const std::string& seen : front_->requestsSeen())
        if (seen.starts_with("POST ") && seen.ends_with("/commands")) ++asked;
      return asked;
    };
    std::size_t afterFirstRead = 0;
    for (int round = 0; round < 2; ++round) {
      if (round == 1) afterFirstRead = openDescriptors(controller_->pid());
      const std::size_t served = codexServed;
      const std::size_t asked = commandsAsked();
      window_->clickUntil("codex-refresh", [&] { return commandsAsked() > asked; });
      if (HasFatalFailure()) return;
      ASSERT_TRUE(waitFor(
          "the snapshot read again", [&] { return codexServed > served; }, std::chrono::seconds(180)))
          << "round " << round << ", snapshots served " << codexServed << "\n"
          << controllerLines() << "requests:\n"
          << requestsSummary() << "refused by the host:\n"
          << ::testing::PrintToString(front_->upstreamRefusals()) << "\nlarge answers:\n"
          << ::testing::PrintToString(front_->largeAnswers());
    }
    EXPECT_TRUE(window_->find("codex-project-name").has_value()) << window_->describeScene();
    // Another read of the snapshot holds no more than the one before.
    EXPECT_LE(openDescriptors(controller_->pid()), afterFirstRead + 4)
        << descriptorTargets(controller_->pid()) << "\nat first " << idleTargets;
    expectHeldUp(*controller_, *watch_);
    report("54 MB Codex snapshot, Projects tab");
    EXPECT_GE(codexServed.load(), 1u);
    if (HasFatalFailure()) return;
  }
  crowdOfWindows = floodOfEvents = hugeCodex = false;
  observeFor(3s);
  // Beside what the steps' reads leave open, the runtimes and Qt's threads
  // the Codex tab starts the first time (an executor's eventfd, epoll and
  // timer each; seen: 15 to 18 in all).
  EXPECT_LE(openDescriptors(controller_->pid()), idleDescriptors + 24)
      << "at first " << idleDescriptors << "; now " << descriptorTargets(controller_->pid()) << "\nat first "
      << idleTargets;
}

}  // namespace
}  // namespace vantrel::test
