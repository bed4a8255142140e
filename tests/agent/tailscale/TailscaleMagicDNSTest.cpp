// This host's MagicDNS name and serve status: the documents' checks, and the
// walk over a fake LocalAPI (Basic auth, credential files in a private home)
// and fake command-line tools within the 6 s budget.
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <atomic>
#include <fstream>
#include <mutex>

#include "agent/tailscale/TailscaleMagicDNS.h"
#include "core/concurrency/IoRuntime.h"
#include "core/encoding/Base64.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ScriptedUnixHttpServer.h"
#include "tests/support/ServerThread.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string statusDocument(const std::string& dnsName, const std::string& state = "Running",
                           const std::string& magicDNS = "true") {
  return R"({"BackendState":")" + state + R"(","CurrentTailnet":{"MagicDNSEnabled":)" + magicDNS +
         R"(},"Self":{"DNSName":")" + dnsName + R"("}})";
}

struct StatusCase {
  const char* name;
  std::string document;
  std::optional<std::string> expected;
  std::string message;
};

class StatusDocument : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusDocument, GivesTheNormalizedNameOrWhyNot) {
  auto parsed = TailscaleMagicDNS::parseStatus(GetParam().document);
  EXPECT_EQ(parsed.value, GetParam().expected);
  EXPECT_EQ(parsed.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, StatusDocument,
    ::testing::Values(
        StatusCase{"Running", statusDocument("Mac.Tail1234.TS.NET."), "mac.tail1234.ts.net", ""},
        StatusCase{"Empty", "", std::nullopt, "empty output"},
        StatusCase{"NotAnObject", "[1,2]", std::nullopt, "5 bytes were not a JSON object"},
        StatusCase{"NoBackendState", "{}", std::nullopt, "JSON had no BackendState; not a status document"},
        StatusCase{"LoggedOut", statusDocument("a.ts.net", "NeedsLogin"), std::nullopt, "BackendState is NeedsLogin"},
        StatusCase{"MagicDNSAsNumber", statusDocument("a.ts.net", "Running", "1"), std::nullopt,
                   "MagicDNSEnabled missing or not a JSON boolean"},
        StatusCase{"MagicDNSOff", statusDocument("a.ts.net", "Running", "false"), std::nullopt,
                   "MagicDNS is disabled for this tailnet"},
        StatusCase{"NoTailnet", R"({"BackendState":"Running"})", std::nullopt,
                   "running status had no CurrentTailnet object"},
        StatusCase{"NoSelf", R"({"BackendState":"Running","CurrentTailnet":{"MagicDNSEnabled":true}})", std::nullopt,
                   "running status had no Self node"},
        StatusCase{"SingleLabel", statusDocument("localhost"), std::nullopt,
                   "DNSName was missing or not a usable hostname"},
        StatusCase{"EmptyLabel", statusDocument("a..ts.net"), std::nullopt,
                   "DNSName was missing or not a usable hostname"},
        StatusCase{"BadCharacter", statusDocument("a_b.ts.net"), std::nullopt,
                   "DNSName was missing or not a usable hostname"},
        StatusCase{"LongState", statusDocument("a.ts.net", std::string(70, 'S')), std::nullopt,
                   "BackendState is " + std::string(64, 'S') + "\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ServeCase {
  const char* name;
  std::string document;
  std::optional<bool> expected;
};

std::string serveDocument(const std::string& proxy) {
  return R"({"TCP":{"443":{"HTTPS":true}},"Web":{"mac.tail.ts.net:443":{"Handlers":{"/":{"Proxy":")" + proxy +
         R"("}}}}})";
}

class ServeConfiguration : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeConfiguration, NamesAProxyToTheAgentsLoopbackPort) {
  EXPECT_EQ(TailscaleMagicDNS::serveConfigProxiesPort(GetParam().document, 57852), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ServeConfiguration,
    ::testing::Values(ServeCase{"Loopback", serveDocument("http://127.0.0.1:57852"), true},
                      ServeCase{"LocalhostUpperCase", serveDocument("http://LOCALHOST:57852"), true},
                      ServeCase{"IPv6Loopback", serveDocument("http://[::1]:57852"), true},
                      ServeCase{"HttpsWithPath", serveDocument("https://127.0.0.1:57852/v1"), true},
                      ServeCase{"MappedLoopback", serveDocument("http://[::ffff:127.0.0.2]:57852"), true},
                      ServeCase{"OtherHost", serveDocument("http://192.168.1.5:57852"), false},
                      ServeCase{"NoPort", serveDocument("http://127.0.0.1"), false},
                      ServeCase{"OtherPort", serveDocument("http://127.0.0.1:57853"), false},
                      ServeCase{"Null", "null", false}, ServeCase{"EmptyObject", "{}", false},
                      ServeCase{"UnknownKey", R"({"Web":{},"Extra":1})", std::nullopt},
                      ServeCase{"Array", "[]", std::nullopt},
                      ServeCase{"NotJSON", "serve is not running", std::nullopt}, ServeCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TailscaleLoopbackHost, MatchesOnlyLoopbackForms) {
  for (const char* host : {"localhost", "127.0.0.1", "127.255.1.2", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(TailscaleMagicDNS::isLoopbackHost(host)) << host;
  }
  for (const char* host : {"LOCALHOST", "128.0.0.1", "::2", "::ffff:10.0.0.1", "example.com", ""}) {
    EXPECT_FALSE(TailscaleMagicDNS::isLoopbackHost(host)) << host;
  }
}

// A fake LocalAPI with Basic auth that answers, or hangs, as told.
class FakeLocalAPI {
 public:
  explicit FakeLocalAPI(std::string token)
      : token_(std::move(token)),
        server_([this](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
          ++requests;
          const std::string expected = "Basic " + base64EncodedString(bytesFromString(":" + token_));
          const std::string* auth = request.header("Authorization");
          if (!auth || *auth != expected) {
            co_await writer.send(HttpServerResponse::text(401, "unauthorized"));
            co_return;
          }
          if (hang) {
            co_await writer.pause(std::chrono::seconds(20));
            co_return;
          }
          std::string body;
          {
            std::lock_guard lock(mutex_);
            body = request.path == "/localapi/v0/status" ? status : serveConfig;
          }
          co_await writer.send(HttpServerResponse::json(200, body));
        }) {}

  std::uint16_t port() const { return server_.port(); }

  std::atomic<bool> hang{false};
  std::atomic<int> requests{0};
  std::string status;
  std::string serveConfig;

 private:
  std::string token_;
  std::mutex mutex_;
  ServerThread server_;
};

class MagicDNSWalkTest : public ::testing::Test {
 protected:
  MagicDNSWalkTest() { work_.start(); }

  void credential(std::uint16_t port, const std::string& token) {
    const fs::path folder = home_.path() / "Library" / "Group Containers" / "x.io.tailscale.ipn.macos";
    fs::create_directories(folder);
    std::ofstream(folder / ("sameuserproof-" + std::to_string(port))) << token << "\n";
  }
  std::string tool(const std::string& name, const std::string& body) {
    fs::path path = home_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::unique_ptr<TailscaleMagicDNS> make(std::vector<std::string> cli = {}) {
    TailscaleMagicDNS::Options options;
    options.home = home_.path();
    options.fixedCredentialDirectory = home_.path() / "no-fixed-folder";
    options.daemonSocketPath = socketPath();
    options.cliCandidatePaths = cli.empty() ? std::vector<std::string>{(home_.path() / "absent").string()} : cli;
    options.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    return std::make_unique<TailscaleMagicDNS>(work_, std::move(options));
  }
  fs::path socketPath() const { return home_.path() / "tailscaled.sock"; }
  std::vector<std::string> log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  // The lookups' runtime, as the agent's blocking-work one.
  IoRuntime work_{2, "vantrel-work"};
  TemporaryFolder home_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(MagicDNSWalkTest, NoSourceAtAll) {
  auto dns = make();
  EXPECT_FALSE(runAsync(dns->lookupSelfName()));
  EXPECT_FALSE(runAsync(dns->lookupServeStatus(57852)));
  auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "no Tailscale source is available on this Mac");
}

TEST_F(MagicDNSWalkTest, TheLocalAPIAnswersWithItsCredential) {
  FakeLocalAPI api("local-token");
  api.status = statusDocument("Studio.tail9.ts.net.");
  api.serveConfig = serveDocument("http://127.0.0.1:57852");
  credential(api.port(), "local-token");
  auto dns = make();
  EXPECT_EQ(runAsync(dns->lookupSelfName()), std::optional<std::string>("studio.tail9.ts.net"));
  EXPECT_EQ(runAsync(dns->lookupServeStatus(57852)), std::optional<bool>(true));
  EXPECT_EQ(runAsync(dns->lookupServeStatus(57999)), std::optional<bool>(false));
  EXPECT_TRUE(log().size() == 1u && log()[0].find("serve config named no handler for port 57999") != std::string::npos);
}

TEST_F(MagicDNSWalkTest, TheDaemonSocketComesFirstAndOneThatFailsGivesWayToTheNextSource) {
  FakeLocalAPI api("t");
  api.status = statusDocument("credential.tail.ts.net");
  credential(api.port(), "t");
  {
    test::ScriptedUnixHttpServer daemon(socketPath(), [](const std::string&) {
      return test::ScriptedUnixHttpServer::Reply{
          test::ScriptedUnixHttpServer::reply(200, statusDocument("Socket.tail.ts.net."))};
    });
    auto dns = make();
    EXPECT_EQ(runAsync(dns->lookupSelfName()), std::optional<std::string>("socket.tail.ts.net"));
    EXPECT_EQ(api.requests.load(), 0);
  }
  {
    test::ScriptedUnixHttpServer daemon(socketPath(), [](const std::string&) {
      return test::ScriptedUnixHttpServer::Reply{test::ScriptedUnixHttpServer::reply(403, "denied")};
    });
    auto dns = make();
    EXPECT_EQ(runAsync(dns->lookupSelfName()), std::optional<std::string>("credential.tail.ts.net"));
    auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "LocalAPI " + socketPath().string() + ": produced no output");
  }
}

TEST_F(MagicDNSWalkTest, AHangingLocalAPIFallsBackToTheToolWithinTheBudget) {
  FakeLocalAPI api("t");
  api.hang = true;
  credential(api.port(), "t");
  auto cli = tool("tailscale", "echo '" + statusDocument("cli.tail.ts.net") + "'");
  auto dns = make({cli});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runAsync(dns->lookupSelfName()), std::optional<std::string>("cli.tail.ts.net"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "LocalAPI 127.0.0.1:" + std::to_string(api.port()) + ": produced no output");
}

TEST_F(MagicDNSWalkTest, SlowSourcesExhaustTheBudgetAndLaterOnesAreNotTried) {
  auto slow = tool("slow", "trap '' TERM; sleep 10");
  auto never = tool("never", "echo '" + statusDocument("never.ts.net") + "'");
  auto dns = make({slow, never});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runAsync(dns->lookupSelfName()));
  // 4 s for the first source plus its kill grace.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
  auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), slow + " passed its deadline and was killed"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), never + ": budget exhausted before it was tried"), lines.end());
}

TEST_F(MagicDNSWalkTest, AFalseFromOneSourceGivesWayToATrueFromALaterOne) {
  FakeLocalAPI api("t");
  api.serveConfig = "{}";
  credential(api.port(), "t");
  auto cli = tool("tailscale", "echo '" + serveDocument("http://localhost:4000") + "'");
  auto dns = make({cli});
  EXPECT_EQ(runAsync(dns->lookupServeStatus(4000)), std::optional<bool>(true));
}

TEST_F(MagicDNSWalkTest, ConcurrentLookupsShareOneRun) {
  FakeLocalAPI api("t");
  api.status = statusDocument("shared.ts.net");
  credential(api.port(), "t");
  auto dns = make();
  asio::io_context io;
  int done = 0;
  for (int i = 0; i < 4; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto name = co_await dns->lookupSelfName();
          EXPECT_EQ(name, std::optional<std::string>("shared.ts.net"));
          ++done;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(done, 4);
  EXPECT_EQ(api.requests.load(), 1);
}

}  // namespace
}  // namespace vantrel::test
