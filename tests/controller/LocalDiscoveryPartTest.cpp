// The controller model's local discovery against a stand-in host behind the
// fake DNS-SD browser, on the manual clock: the 2 s removal debounce with its
// re-probe, the own-Mac filter, discovery errors, the watchdog, the switch,
// the split into shown and hidden hosts, and its tasks ending with their
// starter.
#include "controller/model/LocalDiscoveryPart.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <set>

#include "core/approval/KeyPinning.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Tasks.h"
#include "core/identity/DeviceIdentity.h"
#include "core/storage/TokenStore.h"
#include "platform/http/CurlTransport.h"
#include "tests/controller/FakeCommandChannel.h"
#include "tests/controller/StandInLocalHost.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MaliciousHost.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// The rest of the model as discovery sees it; every selection change is one line.
class FakeDiscoverySite : public FoundHostRules, public LocalHostSelection, public Sleeper {
 public:
  explicit FakeDiscoverySite(ManualClock& clock) : clock_(clock) {}

  std::optional<std::string> ownKey;
  std::vector<Device> hosts;
  std::set<std::string> hiddenIds;
  bool session = false;
  std::optional<LocalNetworkMac> selected;
  std::vector<std::string> selection;
  std::vector<std::vector<std::string>> accountMessageChecks;
  int protocolMerges = 0;

  std::optional<std::string> controllerPublicKeyBase64URL() override { return ownKey; }
  std::vector<Device> knownHosts() const override { return hosts; }
  bool isLocalMacVisible(const LocalNetworkMac& mac) override { return !hiddenIds.count(mac.device.id); }
  void mergeSavedRouteHostProtocols(const std::vector<LocalNetworkMac>&) override { ++protocolMerges; }
  void clearResolvedAccountRouteMessage(const std::vector<LocalNetworkMac>& visible) override {
    std::vector<std::string> ids;
    for (const auto& mac : visible) ids.push_back(mac.device.id);
    accountMessageChecks.push_back(ids);
  }
  bool hasSession() const override { return session; }
  const std::optional<LocalNetworkMac>& selectedLocalHost() const override { return selected; }
  void updateSelectedLocalHost(const LocalNetworkMac& mac) override {
    selection.push_back("update " + mac.device.id);
    selected = mac;
  }
  void leaveSelectedLocalHost() override {
    selection.push_back("leave");
    selected.reset();
  }
  void offerLocalHost(const LocalNetworkMac& mac) override { selection.push_back("offer " + mac.device.id); }
  // With refuseWaits, a pause ends at once as a cancelled one does (for
  // fifty pauses; then it waits, so a caller that spins stalls instead).
  bool refuseWaits = false;
  int waits = 0;
  SleepHandle schedule(Duration delay, Wake wake) override {
    ++waits;
    auto handle = clock_.schedule(delay, std::move(wake));
    if (refuseWaits && waits <= 50) handle.cancel();
    return handle;
  }

 private:
  ManualClock& clock_;
};

LocalNetworkMac mac(const std::string& id, const std::string& name = "Studio") {
  LocalNetworkMac out;
  out.device.id = id;
  out.device.name = name;
  out.hostName = name + ".local";
  out.baseURL = "http://127.0.0.1:9";
  return out;
}

std::vector<std::string> ids(const std::vector<LocalNetworkMac>& macs) {
  std::vector<std::string> out;
  for (const auto& m : macs) out.push_back(m.device.id);
  return out;
}

class LocalDiscoveryPartTest : public ::testing::Test {
 protected:
  LocalDiscoveryPartTest() {
    tasks.setOwner(owner);
    discovery.load();
  }
  ~LocalDiscoveryPartTest() override {
    tasks.stop();
    // A cancelled probe's transfer ends through the main actor: let every
    // one end (the run returns once no work is left), so none finishes onto
    // it after it goes.
    main.context().restart();
    main.runFor(5s);
  }

  // Started as the model's bootstrap starts it.
  void start() {
    discovery.startLocalNetworkDiscovery();
    ASSERT_TRUE(browser && browser->running());
  }
  void standInAnswers(const std::string& key, int times, std::string name = "Stand-in") {
    test::standInAnswers(host, key, times, std::move(name));
  }
  void announce(const std::string& name = "Stand-in") { announceStandIn(*browser, host.port(), name); }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      main.runFor(5ms);
      main.context().restart();
    }
    return true;
  }
  bool listed() {
    return runUntil([&] { return !discovery.localNetworkMacs().empty(); });
  }
  void poll() {
    main.poll();
    main.context().restart();
  }
  void advance(std::chrono::steady_clock::duration by) {
    clock.advance(by, [this] { poll(); });
  }

  FakeControlPlane host;
  IoContextMainExecutor main;
  ManualClock clock;
  FakeCommandChannel status;  // only its registrar and last message
  FakeDiscoverySite site{clock};
  MemorySettingsStore defaults;
  FakeServiceBrowser* browser = nullptr;
  int browsersMade = 0;
  std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  ModelTaskStarter tasks{main};
  LocalDiscoveryPart discovery{status.registrar,    site,      site, site, tasks, status.lastMessage, defaults,
                               environmentFrom({}), services()};

  LocalDiscoveryServices services() {
    LocalDiscoveryServices made;
    made.browser = {&main,
                    &clock,
                    &clock,
                    std::make_shared<CurlTransport>(test::httpRuntime()),
                    tokens,
                    [this]() -> std::unique_ptr<ServiceBrowser> {
                      auto browserMade = std::make_unique<FakeServiceBrowser>();
                      browser = browserMade.get();
                      ++browsersMade;
                      return browserMade;
                    }};
    return made;  // no dns-sd fallback
  }
};

TEST_F(LocalDiscoveryPartTest, AHostWithoutProofIsListedForAnUpdateAndDroppedAfterTheDebounce) {
  start();
  standInAnswers(DeviceIdentity::generate().publicKeyBase64URL(), 1);
  announce();
  ASSERT_TRUE(listed());
  const LocalNetworkMac found = discovery.localNetworkMacs()[0];
  EXPECT_EQ(found.legacyProofState, VantrelLegacyHostProofState::updateRequired);
  EXPECT_EQ(found.hostName, "stand-in.local");
  EXPECT_EQ(found.baseURL, "http://127.0.0.1:" + std::to_string(host.port()));
  EXPECT_FALSE(found.localAuthorizationV2URL);
  EXPECT_EQ(ids(discovery.discoveredLocalNetworkMacs()), ids(discovery.localNetworkMacs()));

  // Gone from the network: still listed while the debounce runs, then the
  // re-probe fails (the stand-in no longer answers) and it is dropped quietly.
  browser->withdraw({"Stand-in", "_vantrel._tcp", "local"});
  poll();
  advance(1900ms);
  EXPECT_EQ(discovery.localNetworkMacs().size(), 1u);
  advance(200ms);
  EXPECT_TRUE(runUntil([&] { return discovery.localNetworkMacs().empty(); }));
  EXPECT_FALSE(status.lastMessage());
}

TEST_F(LocalDiscoveryPartTest, AServiceThatComesBackWithinTheDebounceIsNeverDropped) {
  start();
  const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  standInAnswers(key, 2);
  announce();
  ASSERT_TRUE(listed());
  browser->withdraw({"Stand-in", "_vantrel._tcp", "local"});
  poll();
  advance(1s);
  announce();
  EXPECT_TRUE(runUntil([&] { return host.requestsTo("GET", "/v1/local/device").size() == 2; }));
  advance(3s);
  poll();
  EXPECT_EQ(discovery.localNetworkMacs().size(), 1u);
}

TEST_F(LocalDiscoveryPartTest, TheControllersOwnMacIsNeverListedOrAdopted) {
  site.ownKey = DeviceIdentity::generate().publicKeyBase64URL();
  start();
  standInAnswers(*site.ownKey, 1, "This Controller");
  announce("This Controller");
  EXPECT_TRUE(runUntil([&] { return host.requestsTo("GET", "/v1/local/device").size() == 1; }));
  runUntil([] { return false; }, 200ms);
  EXPECT_TRUE(discovery.localNetworkMacs().empty());

  LocalNetworkMac own = mac(localMacDeviceId(*site.ownKey));
  own.device.publicKey = " " + *site.ownKey + "\n";
  discovery.adoptProbedLocalMac(own);
  EXPECT_TRUE(discovery.localNetworkMacs().empty());
  EXPECT_TRUE(site.selection.empty());
}

TEST_F(LocalDiscoveryPartTest, ErrorsAreShownOnlyWhileNothingIsVisibleAndRestartTheBrowser) {
  start();
  browser->failBrowse("Daemon not running");
  poll();
  EXPECT_EQ(status.lastMessage(), "Local discovery unavailable: Daemon not running");
  const int before = browsersMade;
  advance(1s);
  EXPECT_EQ(browsersMade, before + 1);  // nothing visible a second later: restarted

  standInAnswers(DeviceIdentity::generate().publicKeyBase64URL(), 1);
  announce();
  ASSERT_TRUE(listed());
  status.lastMessage.set("Could not inspect local Mac Old: gone");
  browser->failResolve({"Other", "_vantrel._tcp", "local"}, "Timed out");
  poll();
  EXPECT_FALSE(status.lastMessage());  // a per-service failure is hidden, and clears an older one
}

// The daemon stays away and the browser fails each second: a message shown
// since (a setup link's outcome) stays until the failure says something new.
TEST_F(LocalDiscoveryPartTest, ARepeatedFailureLeavesANewerMessageShown) {
  start();
  browser->failBrowse("Daemon not running");
  poll();
  status.lastMessage.set("Private Mesh setup code loaded.");
  advance(1s);
  browser->failBrowse("Daemon not running");
  poll();
  EXPECT_EQ(status.lastMessage(), "Private Mesh setup code loaded.");

  status.lastMessage.set(std::nullopt);
  advance(1s);
  browser->failBrowse("Daemon not running");
  poll();
  EXPECT_EQ(status.lastMessage(), "Local discovery unavailable: Daemon not running");  // nothing newer to keep

  status.lastMessage.set("Private Mesh setup code loaded.");
  advance(1s);
  browser->failBrowse("Access denied");
  poll();
  EXPECT_EQ(status.lastMessage(), "Local discovery unavailable: Access denied");
}

TEST_F(LocalDiscoveryPartTest, TheWatchdogRestartsAQuietBrowserAndTheSwitchStopsEverything) {
  start();
  const int before = browsersMade;
  // Every 3 s a quiet browser is probed around; after 7 s of quiet it is restarted.
  advance(6s);
  EXPECT_EQ(browsersMade, before);
  advance(3s);
  EXPECT_TRUE(runUntil([&] { return browsersMade == before + 1; }));
  // A session keeps a quiet browser alone.
  site.session = true;
  advance(10s);
  EXPECT_EQ(browsersMade, before + 1);
  site.session = false;

  site.selected = mac("mac-1");
  discovery.setLocalNetworkDiscoveryEnabled(false);
  EXPECT_FALSE(discovery.localNetworkBrowserRunning());
  EXPECT_EQ(defaults.getBool("vantrel.localNetwork.enabled.v1"), false);
  EXPECT_EQ(site.selection, (std::vector<std::string>{"leave"}));
  const int after = browsersMade;
  advance(10s);
  EXPECT_EQ(browsersMade, after);
  discovery.setLocalNetworkDiscoveryEnabled(true);
  EXPECT_TRUE(discovery.localNetworkBrowserRunning());
  EXPECT_EQ(browsersMade, after + 1);
}

TEST_F(LocalDiscoveryPartTest, TheStoredSwitchKeepsDiscoveryOff) {
  (void)defaults.setBool("vantrel.localNetwork.enabled.v1", false);
  discovery.load();
  EXPECT_FALSE(discovery.localNetworkDiscoveryEnabled());
  discovery.startLocalNetworkDiscovery();
  EXPECT_EQ(browsersMade, 0);
  EXPECT_FALSE(discovery.localNetworkBrowserRunning());
}

TEST_F(LocalDiscoveryPartTest, FoundHostsSplitIntoShownAndHiddenAndTheSelectionFollows) {
  struct Case {
    const char* name;
    std::set<std::string> hidden;
    std::optional<std::string> selected;
    bool session;
    std::vector<std::string> shown;
    std::vector<std::string> selection;
  };
  const Case cases[] = {
      {"all shown, selection kept", {}, "a", false, {"a", "b"}, {}},
      {"selected host hidden", {"a"}, "a", false, {"b"}, {"leave"}},
      {"selected host hidden during a session", {"a"}, "a", true, {"b"}, {}},
      {"all hidden", {"a", "b"}, std::nullopt, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.hiddenIds = c.hidden;
    site.selected = c.selected ? std::optional<LocalNetworkMac>(mac(*c.selected)) : std::nullopt;
    site.session = c.session;
    site.selection.clear();
    site.accountMessageChecks.clear();
    status.lastMessage.set("Could not resolve local Mac Old: gone");
    discovery.reconcileLocalNetworkMacs({mac("a"), mac("b")});
    EXPECT_EQ(ids(discovery.localNetworkMacs()), c.shown);
    EXPECT_EQ(discovery.localNetworkHiddenMacCount(), static_cast<int>(c.hidden.size()));
    EXPECT_EQ(ids(discovery.localNetworkHiddenMacs()), std::vector<std::string>(c.hidden.begin(), c.hidden.end()));
    // What was found is kept whole, for the next account change.
    EXPECT_EQ(ids(discovery.discoveredLocalNetworkMacs()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(site.selection, c.selection);
    // A per-service failure and an account route message go once something is shown.
    EXPECT_EQ(status.lastMessage().has_value(), c.shown.empty());
    EXPECT_EQ(site.accountMessageChecks.size(), c.shown.empty() ? 0u : 1u);
  }
}

TEST_F(LocalDiscoveryPartTest, AProbedHostReplacesItsEntryAndIsOffered) {
  site.selected = mac("b");
  discovery.reconcileLocalNetworkMacs({mac("b", "Old"), mac("c", "Other")});
  const int merges = site.protocolMerges;
  discovery.adoptProbedLocalMac(mac("b", "New"));
  ASSERT_EQ(discovery.localNetworkMacs().size(), 2u);
  for (const auto& m : discovery.localNetworkMacs()) {
    if (m.device.id == "b") EXPECT_EQ(m.device.name, "New");
  }
  EXPECT_EQ(site.protocolMerges, merges + 1);
  EXPECT_EQ(site.selection, (std::vector<std::string>{"offer b"}));

  // The browser's record carries the host's version-2 endpoint, which a
  // probe cannot see: adopting a probe keeps it, and a probe that brings
  // one of its own wins.
  LocalNetworkMac advertised = mac("b", "New");
  advertised.localAuthorizationV2URL = "http://127.0.0.1:44231";
  advertised.localAuthorizationV2Mode = VantrelLocalAuthorizationRolloutMode::requireV2;
  discovery.reconcileLocalNetworkMacs({advertised, mac("c", "Other")});
  discovery.adoptProbedLocalMac(mac("b", "Probed"));
  LocalNetworkMac carrying = mac("c", "Other");
  carrying.localAuthorizationV2URL = "http://127.0.0.1:44232";
  discovery.adoptProbedLocalMac(carrying);
  for (const auto& m : discovery.localNetworkMacs()) {
    if (m.device.id == "b") {
      EXPECT_EQ(m.device.name, "Probed");
      EXPECT_EQ(m.localAuthorizationV2URL, "http://127.0.0.1:44231");
      EXPECT_EQ(m.localAuthorizationV2Mode, VantrelLocalAuthorizationRolloutMode::requireV2);
    } else {
      EXPECT_EQ(m.localAuthorizationV2URL, "http://127.0.0.1:44232");
    }
  }

  // Found again by the browser: the selected host's record is refreshed.
  site.selection.clear();
  discovery.handleDiscoveredLocalMacs({mac("b", "Newer")});
  EXPECT_EQ(site.selection, (std::vector<std::string>{"update b"}));
  EXPECT_EQ(site.selected->device.name, "Newer");
}

// A probe (the early ones, the watchdog's, the dns-sd fallback's) lists a
// host outside the browser: the bound on hosts never paired holds there too.
TEST_F(LocalDiscoveryPartTest, AProbedHostNeverGrowsTheUnpairedListPastItsBound) {
  std::vector<LocalNetworkMac> full;
  for (std::size_t i = 0; i < LocalNetworkDeviceBrowser::kMaxUnpairedHosts; ++i) {
    full.push_back(mac("crowd-" + std::to_string(i)));
  }
  discovery.reconcileLocalNetworkMacs(full);
  discovery.adoptProbedLocalMac(mac("one-more"));
  EXPECT_EQ(discovery.localNetworkMacs().size(), LocalNetworkDeviceBrowser::kMaxUnpairedHosts);

  // A listed host found again is refreshed in its place.
  discovery.adoptProbedLocalMac(mac("crowd-3", "Renamed"));
  ASSERT_EQ(discovery.localNetworkMacs().size(), LocalNetworkDeviceBrowser::kMaxUnpairedHosts);
  EXPECT_EQ(std::ranges::count_if(discovery.localNetworkMacs(),
                                  [](const LocalNetworkMac& m) { return m.device.name == "Renamed"; }),
            1);

  // A paired host is listed all the same.
  LocalNetworkMac paired = mac("paired", "Studio");
  paired.device.publicKey = "paired-key";
  ASSERT_TRUE(VantrelKeyPinning(*tokens).pinDevicePublicKey("paired", "paired-key"));
  discovery.adoptProbedLocalMac(paired);
  EXPECT_EQ(discovery.localNetworkMacs().size(), LocalNetworkDeviceBrowser::kMaxUnpairedHosts + 1);
}

TEST_F(LocalDiscoveryPartTest, ProbeCandidatesSkipRepeatsAndThisController) {
  site.ownKey = "own-key";
  Device a, b, own;
  a.id = "a";
  b.id = "b";
  own.id = "own";
  own.publicKey = "own-key";
  site.hosts = {a, own, b, a};
  std::vector<std::string> candidates;
  for (const auto& device : discovery.fallbackProbeCandidates()) candidates.push_back(device.id);
  EXPECT_EQ(candidates, (std::vector<std::string>{"a", "b"}));
}

TEST_F(LocalDiscoveryPartTest, ItsTasksEndWithTheirStarter) {
  start();
  browser->failBrowse("Daemon not running");
  poll();
  // The watchdog, the two early probes and the restart after the error wait.
  EXPECT_GE(clock.pendingSleepers(), 4u);
  const int before = browsersMade;
  tasks.stop();
  poll();
  EXPECT_EQ(clock.pendingSleepers(), 0u);
  advance(10s);
  EXPECT_EQ(browsersMade, before);
}

TEST_F(LocalDiscoveryPartTest, ACancelledPauseEndsTheSearchForAHostAtOnce) {
  site.refuseWaits = true;
  std::optional<std::optional<LocalNetworkMac>> found;
  asio::co_spawn(
      main.context(), [&]() -> asio::awaitable<void> { found = co_await discovery.findLocalMac("local-mac-absent"); },
      asio::detached);
  ASSERT_TRUE(runUntil([&] { return found.has_value(); }, 2s)) << site.waits << " pauses";
  EXPECT_FALSE(*found);
  EXPECT_EQ(site.waits, 1);
}

// A network full of hosts that each prove a new key and a name of 20,000
// characters: a bounded number is listed, each name cut; a paired host is
// listed beside them all the same.
TEST_F(LocalDiscoveryPartTest, UnpairedHostsAreBoundedInNumberAndNameButPairedOnesAreListed) {
  MaliciousHost crowd({.name = std::string(20'000, 'W'), .freshKeyEveryProbe = true});
  MaliciousHost paired({.name = "Studio"});
  ASSERT_TRUE(VantrelKeyPinning(*tokens).pinDevicePublicKey(paired.deviceId(), paired.publicKey()));
  start();
  for (int i = 0; i < 40; ++i) {
    const std::string name = "Crowd " + std::to_string(i);
    BrowsedService service{name, "_vantrel._tcp", "local"};
    browser->announce(service);
    browser->answerResolve({service, "crowd.local.", {"127.0.0.1"}, crowd.port(), std::nullopt});
  }
  ASSERT_TRUE(runUntil([&] { return crowd.requestsTo("GET", "/v1/local/device") >= 40; }, 30s));
  ASSERT_TRUE(runUntil(
      [&] { return discovery.localNetworkMacs().size() == LocalNetworkDeviceBrowser::kMaxUnpairedHosts; }, 30s))
      << discovery.localNetworkMacs().size();
  for (const auto& listed : discovery.localNetworkMacs()) {
    EXPECT_LE(listed.device.name.size(), kMaxHostNameBytes);
  }

  BrowsedService studio{"Studio", "_vantrel._tcp", "local"};
  browser->announce(studio);
  browser->answerResolve({studio, "studio.local.", {"127.0.0.1"}, paired.port(), std::nullopt});
  ASSERT_TRUE(runUntil(
      [&] {
        const auto& macs = discovery.localNetworkMacs();
        return std::any_of(macs.begin(), macs.end(), [&](const auto& m) { return m.device.id == paired.deviceId(); });
      },
      30s));
  EXPECT_EQ(discovery.localNetworkMacs().size(), LocalNetworkDeviceBrowser::kMaxUnpairedHosts + 1);
}

}  // namespace
}  // namespace vantrel::test
