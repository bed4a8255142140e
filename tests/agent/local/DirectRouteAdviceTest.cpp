// The direct-route readiness report over scripted interfaces, environment,
// files, token-store answers and Tailscale lookups.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "agent/local/DirectRouteAdvice.h"
#include "agent/local/LocalPeerPolicy.h"
#include "agent/tailscale/TailscaleCommand.h"
#include "core/concurrency/ManualClock.h"
#include "core/settings/SettingsStore.h"
#include "core/util/ISO8601.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

using test::runAsync;
using Strings = std::vector<std::string>;

asio::awaitable<std::optional<std::string>> answerName(std::optional<std::string> name) { co_return name; }
asio::awaitable<std::optional<bool>> answerServe(std::optional<bool> serving) { co_return serving; }

// Answers only once the serve lookup has started: a name lookup awaited
// before the other lookup begins gives up and finds nothing.
asio::awaitable<std::optional<std::string>> nameAfterServeStarted(const bool* serveStarted) {
  for (int i = 0; i < 100 && !*serveStarted; ++i) co_await asio::post(asio::use_awaitable);
  if (!*serveStarted) co_return std::nullopt;
  co_return "studio.example.ts.net";
}
asio::awaitable<std::optional<bool>> markServeStarted(bool* serveStarted) {
  *serveStarted = true;
  co_return true;
}

class DirectRouteAdviceTest : public ::testing::Test {
 public:
  DirectRouteAdviceTest() {
    hooks.clock = &clock;
    hooks.settings = &settings;
    hooks.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto found = environment.find(std::string(name));
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    hooks.interfaceAddresses = [this] { return interfaces; };
    hooks.isExecutableFile = [this](const std::string& path) { return executables.contains(path); };
    hooks.statusPort = [this] { return statusPort; };
    hooks.deviceRecord = [this](const PermissionState& permissions) -> Result<Device, TokenStoreError> {
      seenPermissions = permissions;
      if (deviceError) return Unexpected{*deviceError};
      return device;
    };
    hooks.currentDirectAccessSecret = [this]() -> Result<std::optional<std::string>, TokenStoreError> {
      if (secretError) return Unexpected{*secretError};
      return secret;
    };
    hooks.directAccessUsesSeparateSecret = [this]() -> Result<bool, TokenStoreError> {
      if (selfCheckError) return Unexpected{*selfCheckError};
      return true;
    };
    hooks.lookupMagicDNSSelfName = [this] {
      ++nameLookups;
      return answerName(magicDNSName);
    };
    hooks.lookupServeStatus = [this](std::int64_t port) {
      servePorts.push_back(port);
      return answerServe(serving);
    };
    device.id = "local-mac-abc";
    device.name = "Studio Desktop";
    device.platform = "macos";
    device.status = "online";
  }

  DirectReadinessResponse report() {
    PermissionState permissions;
    permissions.screenCaptureGranted = true;
    auto result = runAsync(directReadiness(hooks, permissions));
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(seenPermissions, permissions);
    return std::move(result).value();
  }

  ManualClock clock;
  MemorySettingsStore settings;
  std::map<std::string, std::string> environment;
  std::vector<InterfaceAddress> interfaces;
  std::set<std::string> executables;
  std::optional<std::int64_t> statusPort;
  Device device;
  std::optional<PermissionState> seenPermissions;
  std::optional<std::string> secret;
  std::optional<TokenStoreError> deviceError, secretError, selfCheckError;
  std::optional<std::string> magicDNSName = "Studio.Tailnet-1234.ts.net.";
  std::optional<bool> serving = true;
  int nameLookups = 0;
  std::vector<std::int64_t> servePorts;
  DirectRouteAdviceHooks hooks;
};

TEST_F(DirectRouteAdviceTest, ReportSortsAddressesAndAdvisesTheMesh) {
  interfaces = {
      {"eth0", "192.168.1.20", false},
      {"eth0", "10.0.0.7", false},
      {"eth0", "fe80::1%eth0", true},
      {"wlp2s0", "fd12:3456::1", true},
      {"eth0", "2001:db8::9", true},
      {"eth0", "2001:db8::5", true},
      {"tailscale0", "100.101.102.103", false},
      {"tailscale0", "fd7a:115c:a1e0::1", true},
      {"docker0", "172.17.0.1", false},
  };
  statusPort = 49152;
  secret = "direct-secret";
  executables = {"/usr/bin/tailscale", "/usr/local/bin/tailscale"};
  environment["VANTREL_DIRECT_STUN_URLS"] = "stun:b.example:3478, turn:relay.example:3478,, stun:a.example:3478";

  DirectReadinessResponse r = report();
  EXPECT_EQ(r.device, device);
  EXPECT_EQ(r.generatedAt, VantrelISO8601::format(clock.wallNow()));
  EXPECT_EQ(r.localAgentPort, 49152);
  EXPECT_EQ(r.recommendedExternalPort, 443);
  EXPECT_TRUE(r.requiresHTTPS);
  EXPECT_TRUE(r.directAccessTokenAvailable);
  EXPECT_EQ(r.localIPv4Addresses, (Strings{"10.0.0.7", "192.168.1.20"}));
  EXPECT_EQ(r.globalIPv6Addresses, (Strings{"2001:db8::5", "2001:db8::9"}));
  EXPECT_EQ(r.uniqueLocalIPv6Addresses, (Strings{"fd12:3456::1"}));
  EXPECT_EQ(r.linkLocalIPv6Addresses, (Strings{"fe80::1"}));
  EXPECT_EQ(r.stunURLs, (Strings{"stun:a.example:3478", "stun:b.example:3478"}));
  EXPECT_EQ(r.security, directReadinessSecuritySelfCheck(true));

  const PrivateMeshReadiness& mesh = r.privateMesh;
  EXPECT_TRUE(mesh.tailscaleInterfaceDetected());
  EXPECT_EQ(mesh.tailscaleIPv4Addresses(), (Strings{"100.101.102.103"}));
  EXPECT_EQ(mesh.tailscaleIPv6Addresses(), (Strings{"fd7a:115c:a1e0::1"}));
  EXPECT_EQ(mesh.suggestedServeCommand(), "/usr/local/bin/tailscale serve --bg http://127.0.0.1:49152")
      << "the first executable candidate wins";
  EXPECT_EQ(mesh.setupSummary(), std::string(directRouteText::kMeshDetectedSummary));
  EXPECT_EQ(mesh.tailscaleDNSName(), "studio.tailnet-1234.ts.net");
  EXPECT_EQ(mesh.tailscaleServePublishesAgent(), true);
  EXPECT_EQ(nameLookups, 1);
  EXPECT_EQ(servePorts, (std::vector<std::int64_t>{49152}));
}

TEST_F(DirectRouteAdviceTest, NoTailscaleAddressMeansNoLookup) {
  interfaces = {{"eth0", "192.168.1.20", false}, {"utun4", "10.0.0.2", false}};
  DirectReadinessResponse r = report();
  const PrivateMeshReadiness& mesh = r.privateMesh;
  EXPECT_FALSE(mesh.tailscaleInterfaceDetected());
  EXPECT_TRUE(mesh.tailscaleIPv4Addresses().empty());
  EXPECT_EQ(mesh.setupSummary(), std::string(directRouteText::kMeshNotDetectedSummary));
  EXPECT_FALSE(mesh.tailscaleDNSName()) << "even though the name could be found";
  EXPECT_FALSE(mesh.tailscaleServePublishesAgent());
  EXPECT_EQ(nameLookups, 0);
  EXPECT_TRUE(servePorts.empty());
  EXPECT_EQ(mesh.suggestedServeCommand(), "tailscale serve --bg http://127.0.0.1:57852")
      << "no tool installed; no listener, so the configured port";
  EXPECT_FALSE(r.directAccessTokenAvailable);
  EXPECT_EQ(r.stunURLs, (Strings{std::string(kDefaultDirectSTUNURL)}));
}

struct MeshLookupCase {
  const char* reason;
  std::optional<std::string> name;
  std::optional<bool> serving;
  std::optional<std::string> expectedName;
};

const MeshLookupCase kMeshLookupCases[] = {
    {"lookups give nothing", std::nullopt, std::nullopt, std::nullopt},
    {"name that is no host name", "not a host", false, std::nullopt},
    {"single label", "studio", true, std::nullopt},
    {"trailing dot and case", "Studio.Example.TS.NET.", false, "studio.example.ts.net"},
};

TEST_F(DirectRouteAdviceTest, MeshLookupsThatGiveNothingLeaveFieldsOut) {
  interfaces = {{"tailscale0", "fd7a:115c:a1e0::9", true}};
  for (const MeshLookupCase& c : kMeshLookupCases) {
    magicDNSName = c.name;
    serving = c.serving;
    DirectReadinessResponse r = report();
    EXPECT_TRUE(r.privateMesh.tailscaleInterfaceDetected()) << c.reason;
    EXPECT_EQ(r.privateMesh.tailscaleDNSName(), c.expectedName) << c.reason;
    EXPECT_EQ(r.privateMesh.tailscaleServePublishesAgent(), c.serving) << c.reason;
  }
}

TEST_F(DirectRouteAdviceTest, PortAndSTUNComeFromTheEnvironment) {
  environment["VANTREL_LOCAL_PORT"] = "58000";
  environment["VANTREL_DIRECT_STUN_URLS"] = "  NONE \n";
  DirectReadinessResponse r = report();
  EXPECT_EQ(r.localAgentPort, 58000);
  EXPECT_TRUE(r.stunURLs.empty());

  environment["VANTREL_DIRECT_STUN_URLS"] = "turns:relay.example:5349, ,";
  EXPECT_TRUE(report().stunURLs.empty()) << "only relay and empty entries";

  environment["VANTREL_DIRECT_STUN_URLS"] = "stun:z.example,stun:z.example";
  EXPECT_EQ(report().stunURLs, (Strings{"stun:z.example", "stun:z.example"})) << "repeats are kept";
}

TEST_F(DirectRouteAdviceTest, LinuxInterfaceNamesFollowTheSetting) {
  interfaces = {{"eth0", "192.168.1.20", false}, {"br-lan", "192.168.8.1", false}};
  EXPECT_EQ(report().localIPv4Addresses, (Strings{"192.168.1.20"}));
  ASSERT_TRUE(settings.setStringList(kLocalNetworkInterfacePrefixesSetting, {"br-"}).ok());
  EXPECT_EQ(report().localIPv4Addresses, (Strings{"192.168.8.1"}));
}

TEST_F(DirectRouteAdviceTest, MeshLookupsRunTogether) {
  interfaces = {{"tailscale0", "100.64.0.1", false}};
  bool serveStarted = false;
  hooks.lookupMagicDNSSelfName = [&serveStarted] { return nameAfterServeStarted(&serveStarted); };
  hooks.lookupServeStatus = [&serveStarted](std::int64_t) { return markServeStarted(&serveStarted); };
  DirectReadinessResponse r = report();
  EXPECT_EQ(r.privateMesh.tailscaleDNSName(), "studio.example.ts.net");
  EXPECT_EQ(r.privateMesh.tailscaleServePublishesAgent(), true);
}

struct StoreFailureCase {
  const char* reason;
  std::optional<TokenStoreError> DirectRouteAdviceTest::*slot;
};

const StoreFailureCase kStoreFailures[] = {
    {"device record", &DirectRouteAdviceTest::deviceError},
    {"direct-access secret", &DirectRouteAdviceTest::secretError},
    {"security self check", &DirectRouteAdviceTest::selfCheckError},
};

TEST_F(DirectRouteAdviceTest, TokenStoreFailuresEndTheReport) {
  for (const StoreFailureCase& c : kStoreFailures) {
    deviceError.reset();
    secretError.reset();
    selfCheckError.reset();
    this->*c.slot = TokenStoreError::io("disk gone", 5);
    auto result = runAsync(directReadiness(hooks, PermissionState{}));
    ASSERT_FALSE(result.ok()) << c.reason;
    EXPECT_EQ(result.error(), TokenStoreError::io("disk gone", 5)) << c.reason;
  }
}

TEST(DirectRouteAdviceSystemTest, SystemHooksReadThisMachine) {
  namespace fs = std::filesystem;
  const test::TemporaryFolder temporary;
  const fs::path& root = temporary.path();
  for (auto [name, permissions] :
       {std::pair{"tool", fs::perms::owner_all}, std::pair{"notes", fs::perms::owner_read}}) {
    std::ofstream(root / name) << "#!/bin/sh\n";
    fs::permissions(root / name, permissions);
  }
  EXPECT_TRUE(isExecutableFile((root / "tool").string()));
  EXPECT_FALSE(isExecutableFile((root / "notes").string())) << "not executable";
  EXPECT_FALSE(isExecutableFile(root.string())) << "a folder";
  EXPECT_FALSE(isExecutableFile((root / "missing").string()));
  EXPECT_EQ(tailscaleServeCommand(443, std::string("/usr/bin/tailscale")),
            "/usr/bin/tailscale serve --bg http://127.0.0.1:443");

  DirectRouteAdviceHooks hooks = makeSystemDirectRouteAdviceHooks();
  for (const InterfaceAddress& entry : hooks.interfaceAddresses()) {
    EXPECT_NE(entry.interfaceName, "lo");
    EXPECT_FALSE(entry.numericHost.empty());
  }
}

}  // namespace
}  // namespace vantrel
