// The local API of the real agent, driven as a controller on the network
// would drive it: under a private Xvfb, with a private HOME and token store.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/approval/ControllerApproval.h"
#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/identity/SessionCrypto.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/LegacyIdentityProof.h"
#include "core/model/Sessions.h"
#include "core/storage/FileTokenStore.h"
#include "platform/http/CurlTransport.h"
#include "platform/media/Jpeg.h"
#include "tests/agent/commands/CommandSealing.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalAgentTest.h"
#include "tests/integration/LocalController.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/AvahiBrowse.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

using Reply = LocalAgentReply;

class LocalNetworkEndToEndTest : public LocalAgentTest {
 protected:
  void stopAgent() {
    kill(agent_->pid(), SIGTERM);
    EXPECT_TRUE(agent_->waitForOutput("VANTREL_STOP")) << agent_->output();
    const int status = agent_->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << agent_->output();
  }

  Reply send(const std::string& method, const std::string& target, std::vector<HttpHeader> headers = {},
             std::optional<std::string> body = std::nullopt) {
    return sendToLocalAgent(*transport_, base_, method, target, std::move(headers), std::move(body));
  }

  std::string pairingCode() {
    auto store = FileTokenStore::open(tokens());
    EXPECT_TRUE(store.ok());
    auto code = store->read(VantrelTokenKey::localPairingCode);
    EXPECT_TRUE(code.ok() && code->has_value());
    return code.ok() && code->has_value() ? **code : std::string();
  }

  // The owner's approval, as the status menu gives it: the waiting key of the
  // pairing code's bucket.
  void ownerApproves(const std::string& code) {
    auto store = FileTokenStore::open(tokens());
    ASSERT_TRUE(store.ok());
    VantrelControllerApproval ledger(*store);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, code);
    ASSERT_TRUE(bucket.ok());
    auto pending = ledger.pendingControllers(*bucket);
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_TRUE(ledger.approve(*bucket, pending.front().fingerprint, "owner").ok());
  }

  std::pair<int, int> pointer() {
    auto text = x_->run({"xdotool", "getmouselocation"});
    if (!text) return {-1, -1};
    std::smatch match;
    if (!std::regex_search(*text, match, std::regex("x:([0-9]+) y:([0-9]+)"))) return {-1, -1};
    return {std::stoi(match[1]), std::stoi(match[2])};
  }

  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(test::httpRuntime());
};

TEST_F(LocalNetworkEndToEndTest, PairApproveStreamCommandAndRefuseReplays) {
  startAgent();
  const DeviceIdentity controller = DeviceIdentity::generate();

  // The host proves it holds the key of the record it answers with.
  const std::string challenge = randomBase64URLNonce();
  Reply probe = send("GET", "/v1/local/device?challenge=" + challenge);
  ASSERT_EQ(probe.status, 200) << probe.body;
  auto device = json::decode<DeviceResponse>(probe.body);
  ASSERT_TRUE(device.ok());
  EXPECT_TRUE(verifyLegacyIdentityProof(device->identityProof, challenge, device->device));
  EXPECT_FALSE(verifyLegacyIdentityProof(device->identityProof, randomBase64URLNonce(), device->device));
  ASSERT_TRUE(device->device.publicKey.has_value());
  const std::string hostKey = *device->device.publicKey;

  // Pairing with the code: the key waits for the owner.
  const std::string code = pairingCode();
  ASSERT_EQ(code.size(), 8u);
  const std::vector<HttpHeader> plain{
      {"Authorization", "Bearer local.v1." + code + "." + controller.publicKeyBase64URL()}};
  Reply waiting = send("GET", "/v1/controllers/devices", plain);
  EXPECT_EQ(waiting.status, 403);
  EXPECT_NE(waiting.body.find("controller_key_awaiting_owner_approval"), std::string::npos) << waiting.body;
  Reply wrong = send("GET", "/v1/controllers/devices",
                     {{"Authorization", "Bearer local.v1.00000000." + controller.publicKeyBase64URL()}});
  EXPECT_EQ(wrong.status, 401) << wrong.body;

  ownerApproves(code);
  ASSERT_EQ(send("GET", "/v1/controllers/devices", plain).status, 200);

  // A session with sealed JPEG frames of the real screen.
  CreateSessionPayload create{device->device.id, "direct-local", {{"webConsole", JSONValue::boolean(true)}}};
  Reply created = send("POST", "/v1/controllers/sessions", plain, json::encode(create).value());
  ASSERT_EQ(created.status, 201) << created.body;
  const RemoteSession session = json::decode<SessionResponse>(created.body).value().session;
  EXPECT_EQ(session.status, "active");

  Reply frameReply = send("GET", "/v1/controllers/sessions/" + session.id + "/screen/latest", plain);
  ASSERT_EQ(frameReply.status, 200) << frameReply.body;
  const ScreenFrame frame = json::decode<ScreenFrameResponse>(frameReply.body).value().frame;
  auto sealed = dataFromBase64(frame.imageBase64);
  ASSERT_TRUE(sealed.has_value());
  auto jpeg = VantrelSessionCrypto::openScreenFrame(*sealed, controller, hostKey, session.id);
  ASSERT_TRUE(jpeg.ok());
  auto image = decodeJPEG(*jpeg);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 1280);
  EXPECT_EQ(image->height, 800);

  // An encrypted pointer move from the session's controller moves the X pointer.
  ASSERT_TRUE(x_->run({"xdotool", "mousemove", "100", "100"}));
  ASSERT_EQ(pointer(), std::make_pair(100, 100));
  JSONObject move{{"deltaX", JSONValue::number(40)}, {"deltaY", JSONValue::number(25)}};
  EnqueueCommandPayload command{
      std::string(kEncryptedCommandType),
      testing::sealedEnvelope(
          testing::plainCommand("pointer_move", move, session.id, "move-1", std::chrono::system_clock::now()),
          controller, hostKey, session.id),
      std::nullopt};
  Reply ran =
      send("POST", "/v1/controllers/sessions/" + session.id + "/commands", plain, json::encode(command).value());
  ASSERT_EQ(ran.status, 201) << ran.body;
  EXPECT_EQ(json::decode<CommandResponse>(ran.body).value().command.status, "succeeded") << ran.body;
  EXPECT_EQ(pointer(), std::make_pair(140, 125));

  // A sealed pairing token with a signed request: once, never again.
  auto token = sealPairingCredential(code, randomBase64URLNonce(), controller, hostKey);
  ASSERT_TRUE(token.ok());
  const std::string target = "/v1/controllers/devices";
  auto signedHeaders = VantrelLocalPairingRequestProof::signedHeaders(
      "GET", target, *token, "", controller, randomBase64URLNonce(), std::chrono::system_clock::now());
  ASSERT_TRUE(signedHeaders.ok());
  std::vector<HttpHeader> sealedHeaders{{"Authorization", "Bearer " + *token}};
  for (const auto& [name, value] : *signedHeaders) sealedHeaders.push_back({name, value});
  EXPECT_EQ(send("GET", target, sealedHeaders).status, 200);
  Reply replayed = send("GET", target, sealedHeaders);
  EXPECT_EQ(replayed.status, 401) << replayed.body;

  Reply ended = send("POST", "/v1/controllers/sessions/" + session.id + "/end", plain, "{}");
  ASSERT_EQ(ended.status, 200) << ended.body;
  EXPECT_EQ(json::decode<SessionResponse>(ended.body).value().session.status, "ended");
  Reply afterEnd =
      send("POST", "/v1/controllers/sessions/" + session.id + "/commands", plain, json::encode(command).value());
  EXPECT_EQ(afterEnd.status, 409) << afterEnd.body;

  // The consumed nonce survives a restart of the agent.
  stopAgent();
  startAgent();
  Reply replayedAfterRestart = send("GET", target, sealedHeaders);
  EXPECT_EQ(replayedAfterRestart.status, 401) << replayedAfterRestart.body;
  EXPECT_EQ(send("GET", "/v1/controllers/devices", plain).status, 200);
  stopAgent();
}

// The agent keeps what it read of its token files while they stay as they
// were: the owner's decisions and a replaced secret, written from another
// process, still count from the next request on, also once the agent's
// reads are old enough to be kept.
TEST_F(LocalNetworkEndToEndTest, OwnerChangesOnDiskCountFromTheNextRequest) {
  startAgent();
  auto store = FileTokenStore::open(tokens());
  ASSERT_TRUE(store.ok());
  VantrelControllerApproval ledger(*store);
  // The agent takes a rewritten ledger file once its time stamp has moved on
  // a clock tick: only time passing lets it.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  const DeviceIdentity controller = DeviceIdentity::generate();
  const auto bearer = [&](const std::string& secret) {
    return std::vector<HttpHeader>{
        {"Authorization", "Bearer direct.v1." + secret + "." + controller.publicKeyBase64URL()}};
  };
  const auto devices = [&](const std::string& secret) {
    return send("GET", "/v1/controllers/devices", bearer(secret));
  };
  const auto bucketOf = [&](const std::string& secret) {
    return ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::directAccessSecret, secret).value();
  };
  const std::string fingerprint = VantrelControllerApproval::fingerprint(controller.publicKeyBase64URL());
  const std::string first(43, 'a');
  const std::string second(43, 'b');
  ASSERT_TRUE(store->write(first, VantrelTokenKey::directAccessSecret).ok());

  Reply waiting = devices(first);
  EXPECT_EQ(waiting.status, 403);
  EXPECT_NE(waiting.body.find("controller_key_awaiting_owner_approval"), std::string::npos) << waiting.body;
  settle();
  ASSERT_TRUE(ledger.approve(bucketOf(first), fingerprint, "owner").value());
  EXPECT_EQ(devices(first).status, 200);
  settle();
  EXPECT_EQ(devices(first).status, 200);
  ASSERT_TRUE(ledger.revoke(bucketOf(first), fingerprint).value());
  Reply revoked = devices(first);
  EXPECT_EQ(revoked.status, 403);
  EXPECT_NE(revoked.body.find("controller_key_refused"), std::string::npos) << revoked.body;

  // A new secret of the same length: the old one stops working at once.
  settle();
  ASSERT_TRUE(store->write(second, VantrelTokenKey::directAccessSecret).ok());
  Reply old = devices(first);
  EXPECT_EQ(old.status, 401);
  EXPECT_NE(old.body.find("invalid_direct_access_token"), std::string::npos) << old.body;
  Reply fresh = devices(second);
  EXPECT_EQ(fresh.status, 403);
  EXPECT_NE(fresh.body.find("controller_key_awaiting_owner_approval"), std::string::npos) << fresh.body;
  stopAgent();
}

// scripts/diagnose-mac-agent-state.sh as a person runs it beside the agent:
// told the ports by the variables the agent reads.
class DiagnoseScriptTest : public LocalNetworkEndToEndTest {
 protected:
  struct Run {
    int status = -1;
    std::string output;
  };

  Run diagnose(const std::string& localPort, const std::string& authorizationPort) {
    auto script = ChildProcess::spawnCapturingAll(
        {"bash", std::string(VANTREL_SOURCE_DIR) + "/scripts/diagnose-mac-agent-state.sh"},
        {"HOME=" + home_.string(), "XDG_STATE_HOME=" + (home_ / "state").string(), "DISPLAY=" + x_->displayName(),
         "VANTREL_LOCAL_PORT=" + localPort, "VANTREL_LOCAL_AUTHORIZATION_PORT=" + authorizationPort});
    if (!script) return {};
    script->waitForOutput("summary: ");
    const int status = script->wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, script->output()};
  }

  // The first group of `pattern` in the agent's output.
  std::string printed(const std::string& pattern) {
    std::smatch match;
    const std::string out = agent_->output();
    return std::regex_search(out, match, std::regex(pattern)) ? match[1].str() : std::string();
  }

  // Starts the agent with `extra` and reads the two ports it printed.
  void startAgentReadingPorts(const std::vector<std::string>& extra = {}) {
    startAgent(extra);
    ASSERT_TRUE(agent_->waitForOutput("VANTREL_LOCAL_AUTHORIZATION_READY")) << agent_->output();
    localPort_ = base_.substr(base_.rfind(':') + 1);
    authorizationPort_ = printed("VANTREL_LOCAL_AUTHORIZATION_READY port=([0-9]+)");
  }

  std::string localPort_;
  std::string authorizationPort_;
};

// Each port answers as the agent does, the version is the running one's, the
// update log's last lines show, and the pairing code never does.
TEST_F(DiagnoseScriptTest, OnARunningAgentThePortsProbesLogAndDisplayAreOk) {
  fs::create_directories(home_ / "state" / "Vantrel");
  std::ofstream(home_ / "state" / "Vantrel" / "mac-agent-update.log")
      << "2026-01-01T00:00:00Z transaction t1 finishing as committed\n";
  ASSERT_NO_FATAL_FAILURE(startAgentReadingPorts());
  const Run run = diagnose(localPort_, authorizationPort_);
  const std::string version = printed("VANTREL_START version=([^ ]+)");
  ASSERT_FALSE(version.empty()) << agent_->output();
  for (const std::string& line : {
           "ok       agent: vantrel runs as pid " + std::to_string(agent_->pid()) + " and listens on port " +
               localPort_,
           "ok       local API: GET 127.0.0.1:" + localPort_ + "/v1/local/device answers HTTP 200, agent version " +
               version,
           std::string("ok       compatibility probe: empty POST /v1/local/account-direct-access answers HTTP 400"),
           "ok       local authorization: 127.0.0.1:" + authorizationPort_ + " answers",
           std::string("         | 2026-01-01T00:00:00Z transaction t1 finishing as committed"),
           "ok       display: " + x_->displayName() + " answers",
       }) {
    EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line << "\n" << run.output;
  }
  // Announcements are off: that one check fails and says what to do.
  EXPECT_NE(run.output.find("problem  local network: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("summary: 1 problem(s)"), std::string::npos) << run.output;
  EXPECT_EQ(run.status, 1);
  const std::string code = pairingCode();
  ASSERT_EQ(code.size(), 8u);
  EXPECT_EQ(run.output.find(code), std::string::npos) << run.output;
}

// Inside with-avahi.sh the host is advertised and every check passes.
TEST_F(DiagnoseScriptTest, WithAvahiEveryCheckPasses) {
  if (!std::getenv("VANTREL_IN_AVAHI_NAMESPACE")) GTEST_SKIP() << "runs inside with-avahi.sh";
  ASSERT_NO_FATAL_FAILURE(startAgentReadingPorts({"VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=0"}));
  std::string seen;
  ASSERT_TRUE(eventuallyBrowsed(
      [&](const std::string& out) { return out.find(";" + localPort_ + ";") != std::string::npos; }, seen))
      << seen;
  const Run run = diagnose(localPort_, authorizationPort_);
  EXPECT_NE(run.output.find("ok       local network: advertised as _vantrel._tcp"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("summary: every check passed\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
}

// With nothing on the ports it says the agent is not running and fails.
TEST_F(DiagnoseScriptTest, WithoutAnAgentItSaysSoAndExitsOne) {
  const Run run = diagnose("1", "1");
  EXPECT_NE(run.output.find("problem  agent: not running"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("problem  local API: nothing answers on 127.0.0.1:1\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.status, 1) << run.output;
}

}  // namespace
}  // namespace vantrel::test
