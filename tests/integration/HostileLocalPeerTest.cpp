// The real agent under the inputs of an outsider on the local network: a path
// that is not UTF-8, connections that trickle, wrong pairing codes from many
// addresses between a paired device's requests, oversized and late signals,
// planted token files and key text that is no key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "core/model/Sessions.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalAgentTest.h"
#include "tests/integration/LocalController.h"
#include "tests/integration/LoopbackPeer.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MissingService.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string getRequest(const std::string& target, const std::string& authorization = {}) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  return request + "\r\n";
}

class HostileLocalPeerTest : public LocalAgentTest {
 protected:
  void startAgent(const std::vector<std::string>& extra = {}) {
    ASSERT_NO_FATAL_FAILURE(LocalAgentTest::startAgent(extra));
    port_ = static_cast<std::uint16_t>(std::stoi(base_.substr(base_.rfind(':') + 1)));
    controller_.connect(base_);
  }

  fs::path auditPath() const { return home_ / "data" / "Vantrel" / "security-audit.json"; }
  std::uintmax_t auditSize() const {
    std::error_code error;
    auto size = fs::file_size(auditPath(), error);
    return error ? 0 : size;
  }
  std::string pairingBearer(const std::string& code, const std::string& key) const {
    return "Bearer local.v1." + code + "." + key;
  }

  LocalController controller_{home_ / "tokens"};
  std::uint16_t port_ = 0;
  CurlTransport transport_{test::httpRuntime()};
};

TEST_F(HostileLocalPeerTest, APathThatIsNotUTF8NeitherStopsTheAuditLogNorBreaksItsRoute) {
  startAgent();
  const std::string poison = "/v1/controllers/devices/%ff%fe%00%22x";
  EXPECT_EQ(loopbackStatus(port_, "127.0.0.1", getRequest(poison)), 401);
  ASSERT_TRUE(waitUntil(
      "auditSize() > 0", [&] { return auditSize() > 0; }, 5s))
      << agent_->output();

  LocalAgentReply events = controller_.send("GET", "/v1/controllers/security/events");
  ASSERT_EQ(events.status, 200) << events.body;
  // Kept as it was sent, in a record that stays UTF-8.
  EXPECT_NE(events.body.find(poison), std::string::npos) << events.body;

  // Every later event still reaches the file.
  for (int round = 0; round < 3; ++round) {
    const std::uintmax_t before = auditSize();
    EXPECT_EQ(loopbackStatus(port_, "127.0.0." + std::to_string(40 + round), getRequest("/v1/controllers/devices")),
              401);
    EXPECT_TRUE(waitUntil(
        "auditSize() > before", [&] { return auditSize() > before; }, 5s))
        << "round " << round;
  }
  EXPECT_EQ(controller_.send("GET", "/v1/controllers/security/events").status, 200);
  EXPECT_EQ(agent_->output().find("VANTREL_SECURITY_AUDIT_PERSIST_FAILED"), std::string::npos) << agent_->output();
}

TEST_F(HostileLocalPeerTest, TricklingConnectionsLeaveDescriptorsBoundedAndOthersAnswered) {
  startAgent();
  const std::size_t idle = openDescriptors(agent_->pid());
  // One byte each from one address, more than it may hold open.
  std::vector<LoopbackConnection> trickles;
  for (int i = 0; i < 400; ++i) {
    LoopbackConnection connection(port_, "127.0.0.2");
    if (connection.connected() && connection.send("G")) trickles.push_back(std::move(connection));
  }
  ASSERT_GT(trickles.size(), 100u);
  for (auto& connection : trickles) connection.send("E");

  const auto started = std::chrono::steady_clock::now();
  LocalAgentReply device = controller_.send("GET", "/v1/controllers/devices");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(device.status, 200) << device.body;
  // Held behind the trickles it would wait out their 30 s head deadline; a
  // loaded sanitized run answers in about a second, two cores shared with
  // four busy loops in 4 s.
  EXPECT_LT(took, 10s);
  EXPECT_LE(openDescriptors(agent_->pid()), idle + 128 + 16);
}

TEST_F(HostileLocalPeerTest, APairedDevicesSuccessForgivesNoGuessersWrongCodes) {
  startAgent();
  const std::string guesserKey = DeviceIdentity::generate().publicKeyBase64URL();
  int address = 50;
  int wrong = 0;
  // Twelve wrong codes per address fit the per-host budget.
  auto guess = [&](int count) {
    for (int i = 0; i < count; ++i, ++wrong) {
      const std::string source = "127.0.0." + std::to_string(address + wrong / 10);
      EXPECT_EQ(
          loopbackStatus(port_, source, getRequest("/v1/controllers/devices", pairingBearer("00000000", guesserKey))),
          401);
    }
  };
  guess(99);
  EXPECT_EQ(controller_.send("GET", "/v1/controllers/devices").status, 200);
  guess(1);

  // The hundredth wrong code locked pairing for keys the owner has not approved.
  const std::string newcomer = DeviceIdentity::generate().publicKeyBase64URL();
  std::string body;
  EXPECT_EQ(loopbackStatus(
                port_, "127.0.0.99",
                getRequest("/v1/controllers/devices", pairingBearer(LocalController::kPairingCode, newcomer)), &body),
            401);
  EXPECT_NE(body.find("local_pairing_locked_out"), std::string::npos) << body;
  EXPECT_EQ(controller_.send("GET", "/v1/controllers/devices").status, 200);
}

TEST_F(HostileLocalPeerTest, SignalsAreBoundedInSizeAndEndWithTheirSession) {
  startAgent();
  RemoteSession session = controller_.createSession();
  ASSERT_FALSE(session.id.empty());
  const std::string signals = "/v1/controllers/sessions/" + session.id + "/signals";
  const std::string small = R"({"type":"answer","payload":{"sdp":"v=0"}})";
  const std::string large = R"({"type":"answer","payload":{"sdp":")" + std::string(1024 * 1024, 'a') + R"("}})";

  EXPECT_EQ(controller_.send("POST", signals, small).status, 201);
  LocalAgentReply refused = controller_.send("POST", signals, large);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("signal_too_large"), std::string::npos) << refused.body;

  ASSERT_EQ(controller_.send("POST", "/v1/controllers/sessions/" + session.id + "/end", "{}").status, 200);
  LocalAgentReply late = controller_.send("POST", signals, small);
  EXPECT_EQ(late.status, 409) << late.body;
  // The ended session still reads.
  EXPECT_EQ(controller_.send("GET", signals).status, 200);
}

// Its own suite, which runs alone: it measures latency and memory, and the
// rest of the hostile peer's cases need not wait for it.
class HostileLocalBodiesTest : public HostileLocalPeerTest {};

// Eight 20 MB sealed commands at once (each refused: the sealed text is far
// past its limit), beside a small sealed command every 20 ms:
// the small ones are answered within 50 ms at the 99th percentile, and what
// the bodies in flight cost the agent stays bounded.
TEST_F(HostileLocalBodiesTest, LargeCommandBodiesNeitherStallSmallOnesNorSwellTheAgent) {
  // ASan keeps freed blocks in a quarantine that a release build hands back
  // at once; a small one lets the resident size tell what the agent holds.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  startAgent({"ASAN_OPTIONS=" + std::string(inherited ? inherited : "") + ":quarantine_size_mb=16"});
  RemoteSession session = controller_.createSession();
  ASSERT_FALSE(session.id.empty());
  const std::string target = "/v1/controllers/sessions/" + session.id + "/commands";
  const std::string large = json::encode(EnqueueCommandPayload::encrypted(
                                             EncryptedCommandEnvelope::make(controller_.identity().publicKeyBase64URL(),
                                                                            std::string(20'000'000, 'A'), 1'500'000),
                                             "large-command"))
                                .value();
  const std::uint64_t idle = residentBytes(agent_->pid());

  std::atomic<bool> loaded{true};
  std::atomic<std::uint64_t> peak{idle};
  std::thread sampler([&] {
    while (loaded) {
      peak = std::max(peak.load(), residentBytes(agent_->pid()));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<double> millis;
  int probeFailures = 0;
  std::thread prober([&] {
    for (int i = 0; loaded; ++i) {
      const auto start = std::chrono::steady_clock::now();
      RemoteCommand answered = controller_.command(session.id, "pointer_move", {{"deltaX", JSONValue::number(1)}});
      millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (answered.status.starts_with("http")) ++probeFailures;
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<LocalAgentReply> replies(8);
  std::vector<std::thread> senders;
  // Two at a time, and a sanitized build reads a 20 MB command in some ten
  // seconds: the last pair waits its turn longer than a request's usual
  // minute without an answer.
  auto sendLarge = [&] {
    HttpRequest request;
    request.method = "POST";
    request.url = base_ + target;
    request.headers = {{"Authorization", "Bearer local.v1." + std::string(LocalController::kPairingCode) + "." +
                                             controller_.identity().publicKeyBase64URL()},
                       {"Content-Type", "application/json"}};
    request.body = large;
    request.idleTimeout = std::chrono::minutes(4);
    auto response = runAsync(transport_.send(std::move(request)));
    return response ? LocalAgentReply{response->status, response->body}
                    : LocalAgentReply{0, response.error().description};
  };
  for (auto& reply : replies) {
    senders.emplace_back([&] { reply = sendLarge(); });
  }
  for (auto& sender : senders) sender.join();
  loaded = false;
  prober.join();
  sampler.join();

  for (const LocalAgentReply& reply : replies) {
    EXPECT_EQ(reply.status, 201) << reply.body.substr(0, 300);
    EXPECT_NE(reply.body.find("invalid_encrypted_command_payload"), std::string::npos) << reply.body.substr(0, 300);
  }
  ASSERT_GT(millis.size(), 20u);
  EXPECT_EQ(probeFailures, 0);
  std::sort(millis.begin(), millis.end());
  const double p99 = millis[millis.size() * 99 / 100];
  std::cout << "[ bodies   ] " << millis.size() << " small commands beside them: p50 " << millis[millis.size() / 2]
            << " ms, p99 " << p99 << " ms, max " << millis.back() << " ms; agent RSS idle " << (idle >> 20)
            << " MB, peak " << (peak.load() >> 20) << " MB" << std::endl;
  EXPECT_LT(p99, 50.0);
  // Eight bodies at once, each worked on in several copies, took a released
  // agent from 234 MB to 881 MB.
  EXPECT_LT(peak.load(), std::uint64_t{500} << 20);
}

TEST_F(HostileLocalPeerTest, TokenFilesAreNotReadThroughLinksAndOurWideFilesAreNarrowed) {
  // Our own code file with a wide mode: kept, and narrowed.
  const fs::path codeFile = tokens() / "localPairingCode.txt";
  ASSERT_TRUE(fs::exists(codeFile));
  ASSERT_EQ(::chmod(codeFile.c_str(), 0644), 0);
  startAgent();
  EXPECT_EQ(controller_.send("GET", "/v1/controllers/devices").status, 200);
  struct stat info {};
  ASSERT_EQ(::stat(codeFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  agent_.reset();

  // A planted link to a readable file: its code never works.
  const fs::path planted = home_ / "planted.txt";
  std::ofstream(planted) << "27182818\n";
  ::chmod(planted.c_str(), 0644);
  fs::remove(codeFile);
  fs::create_symlink(planted, codeFile);
  agent_ = spawnLocalAgent(home_, tokens(), x_->displayName());
  ASSERT_TRUE(agent_);
  auto base = localAgentBaseURL(*agent_);
  if (!base) {
    // Refusing to start on a planted link is sound too.
    SUCCEED() << agent_->output();
    return;
  }
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(base->substr(base->rfind(':') + 1)));
  std::string body;
  EXPECT_EQ(loopbackStatus(port, "127.0.0.1",
                           getRequest("/v1/controllers/devices",
                                      pairingBearer("27182818", controller_.identity().publicKeyBase64URL())),
                           &body),
            401)
      << body;
}

TEST_F(HostileLocalPeerTest, KeyTextThatIsNoKeyNeverReachesTheApprovalQueue) {
  startAgent();
  const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  for (const std::string& bad : {asciiLowercased(key), key + "%00", std::string("not-a-key")}) {
    std::string body;
    EXPECT_EQ(
        loopbackStatus(port_, "127.0.0.1",
                       getRequest("/v1/controllers/devices", pairingBearer(LocalController::kPairingCode, bad)), &body),
        401)
        << bad;
    EXPECT_NE(body.find("invalid_controller_public_key"), std::string::npos) << body;
  }
  // The web pairing form carries the key in JSON, where a NUL can travel; a
  // key missing there is the request's fault too, and the reply is the
  // reason alone.
  const std::pair<std::string, const char*> webKeys[] = {
      {key + "\\u0000", "invalid_controller_public_key"},
      {"", "missing_controller_public_key"},
      {" \\n ", "missing_controller_public_key"},
  };
  for (const auto& [webKey, reason] : webKeys) {
    LocalAgentReply web = sendToLocalAgent(
        transport_, base_, "POST", "/v1/web/pair", {},
        R"({"pairingCode":")" + std::string(LocalController::kPairingCode) + R"(","publicKey":")" + webKey + R"("})");
    EXPECT_EQ(web.status, 400) << web.body;
    EXPECT_EQ(web.body, R"({"error":")" + std::string(reason) + R"("})");
  }

  auto store = FileTokenStore::open(tokens());
  ASSERT_TRUE(store.ok());
  VantrelControllerApproval ledger(*store);
  auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode,
                                          LocalController::kPairingCode);
  ASSERT_TRUE(bucket.ok());
  EXPECT_TRUE(ledger.pendingControllers(*bucket).empty());
}

TEST_F(HostileLocalPeerTest, TheAuthorizationServerNamesItsPortAndAnswersBesideSilentConnections) {
  startAgent();
  ASSERT_TRUE(agent_->waitForOutput("VANTREL_LOCAL_AUTHORIZATION_READY port=")) << agent_->output();
  std::smatch match;
  const std::string out = agent_->output();
  ASSERT_TRUE(std::regex_search(out, match, std::regex("VANTREL_LOCAL_AUTHORIZATION_READY port=([0-9]+)")));
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  ASSERT_NE(port, 0);

  // Sixteen silent connections from four addresses hold every slot...
  std::vector<LoopbackConnection> silent;
  for (int i = 0; i < 16; ++i) silent.emplace_back(port, "127.0.0." + std::to_string(60 + i % 4));
  // ...until the head deadline drops them; then discovery answers.
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  (void)waitUntil(
      "discovery to answer",
      [&] { return (status = loopbackStatus(port, "127.0.0.1", getRequest("/v2/authorization/discovery"))) != 0; },
      10s);
  const auto waited = std::chrono::steady_clock::now() - started;
  // Answered, whatever the host's discovery says without an account.
  EXPECT_NE(status, 0);
  EXPECT_LT(waited, 7s);
  std::printf("discovery answered after %lld ms beside 16 silent connections\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

}  // namespace
}  // namespace vantrel::test
