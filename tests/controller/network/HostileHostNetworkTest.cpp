// The shipped controller window on a private display against hosts that mean
// harm, announced through Avahi in a private network namespace
// (with-avahi.sh) and proving their keys as a real host does. Throughout each
// case the window's UI thread answers a ping within a second, its memory
// stays under 1.5 GB, no status line it prints carries a control character
// or is forged by a host, and what it opened for a host comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "tests/support/ChildProcess.h"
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
    if (std::regex_search(line, std::regex("^VANTREL_[A-Z_]+ id=forged"))) {
      return ::testing::AssertionFailure() << "forged: " << line;
    }
  }
  return ::testing::AssertionSuccess();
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

  // What every case must leave standing.
  void expectHeldUp() {
    ASSERT_TRUE(controller_->running()) << controller_->output().substr(0, 20000);
    EXPECT_LT(watch_->longestWait(), kLongestUnanswered) << "the UI thread went unanswered";
    EXPECT_LT(watch_->peakResidentBytes(), kMemoryCeiling);
    EXPECT_TRUE(plainStatusLines(controller_->output()));
  }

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

}  // namespace
}  // namespace vantrel::test
