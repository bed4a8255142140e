// The Codex integration through the real vantrel: the summary modes on a
// hand-written home, and, under a private Xvfb, sealed Codex commands from a
// controller whose key the owner approved beforehand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "core/approval/ControllerApproval.h"
#include "core/codex/CodexRecords.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/storage/FileTokenStore.h"
#include "platform/http/CurlTransport.h"
#include "tests/agent/commands/CommandSealing.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CodexFixtureHome.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MissingService.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace codexFixture;

std::vector<std::string> agentEnvironment(const fs::path& home, const std::string& display) {
  return {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_RUNTIME_DIR=" + home.string(),
          "VANTREL_TOKEN_STORE_DIR=" + (home / "tokens").string(), "DISPLAY=" + display,
          "QT_QPA_PLATFORM=" + std::string(display.empty() ? "offscreen" : "xcb"), "VANTREL_LOCAL_PORT=0",
          "VANTREL_LOCAL_AUTHORIZATION_PORT=0", "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1", kAgentWithoutLaunchWindow,
          // The fake codex and terminal emulator come first.
          codexFakeToolsPath(home)};
}

struct Summary {
  int status;
  std::string output;
};

Summary runSummary(const fs::path& home, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VANTREL_EXECUTABLE);
  auto process = ChildProcess::spawnCapturingAll(arguments, agentEnvironment(home, ""));
  if (!process) return {-1, {}};
  process->waitForOutput("\x01", std::chrono::seconds(60));  // read to the end
  int status = process->wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, process->output()};
}

TEST(CodexSummaryModesProcessTest, ModesPrintAndExit) {
  if (!fs::exists("/bin/zsh")) VANTREL_SKIP_MISSING_SERVICE("zsh is not installed");
  CodexHome home;
  writeStandardCodexHome(home);
  writeCodexFakeTools(home);
  Summary snapshot = runSummary(home.path(), {"--codex-snapshot-summary"});
  EXPECT_EQ(snapshot.status, 0) << snapshot.output;
  EXPECT_TRUE(snapshot.output.starts_with(
      "projects=3 decodedProjects=3 archivedProjects=0 decodedArchivedProjects=0 recentSessions=6 warnings=1\n"
      "3\tshown=3\tAlpha App\t/home/me/src/alpha\n"))
      << snapshot.output;

  Summary archives = runSummary(home.path(), {"--codex-archives-summary"});
  EXPECT_EQ(archives.status, 0) << archives.output;
  EXPECT_NE(archives.output.find("archived\t1\tshown=1\tgamma\t/home/me/src/gamma\n"), std::string::npos);

  Summary session = runSummary(home.path(), {"--codex-session-summary", kAlphaLogin});
  EXPECT_EQ(session.status, 0) << session.output;
  EXPECT_NE(
      session.output.find("change\t1 file changed\t+2\t-1\tfiles=1\tsource=Patch\n  file\tsrc/login.ts\t+2\t-1\n"),
      std::string::npos)
      << session.output;

  Summary unknown = runSummary(home.path(), {"--codex-session-summary", "no-such-id"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.output.starts_with("session=nil elapsedMs=")) << unknown.output;

  Summary permission = runSummary(home.path(), {"--codex-permission-summary"});
  EXPECT_EQ(permission.status, 2);
  EXPECT_TRUE(permission.output.starts_with("screenCapture=false\naccessibility=false\nscreenControl=false\n"))
      << permission.output;

  CodexHome empty;
  Summary nothing = runSummary(empty.path(), {"--codex-snapshot-summary"});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_TRUE(nothing.output.starts_with("projects=0 ")) << nothing.output;
}

class CodexEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/bin/zsh") || !programAvailable("xclip"))
      VANTREL_SKIP_MISSING_SERVICE("zsh or xclip is not installed");
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    writeStandardCodexHome(home_);
    writeCodexFakeTools(home_);
  }
  void TearDown() override { agent_.reset(); }

  fs::path tokens() const { return home_.path() / "tokens"; }

  // The pairing code and the controller's key, approved by the owner before
  // the agent starts.
  std::string preApprove(const DeviceIdentity& controller) {
    const std::string code = "24681357";
    auto store = FileTokenStore::open(tokens());
    EXPECT_TRUE(store.ok());
    EXPECT_TRUE(store->write(code, VantrelTokenKey::localPairingCode).ok());
    VantrelControllerApproval ledger(*store);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, code);
    EXPECT_TRUE(bucket.ok());
    const std::string key = controller.publicKeyBase64URL();
    EXPECT_TRUE(ledger.admit(*bucket, key, "127.0.0.1").ok());
    EXPECT_TRUE(ledger.approve(*bucket, VantrelControllerApproval::fingerprint(key), "owner").ok());
    return code;
  }

  using Reply = LocalAgentReply;
  Reply send(const std::string& method, const std::string& target, std::vector<HttpHeader> headers,
             std::optional<std::string> body = std::nullopt) {
    return sendToLocalAgent(*transport_, base_, method, target, std::move(headers), std::move(body));
  }

  // A sealed command of the session; its record as the host answered.
  RemoteCommand command(const std::string& type, JSONObject payload) {
    static int counter = 0;
    const std::string replay = "codex-" + std::to_string(++counter);
    EnqueueCommandPayload enqueue{
        std::string(kEncryptedCommandType),
        testing::sealedEnvelope(
            testing::plainCommand(type, std::move(payload), session_, replay, std::chrono::system_clock::now()),
            controller_, hostKey_, session_),
        std::nullopt};
    Reply reply =
        send("POST", "/v1/controllers/sessions/" + session_ + "/commands", headers_, json::encode(enqueue).value());
    EXPECT_EQ(reply.status, 201) << reply.body;
    auto decoded = json::decode<CommandResponse>(reply.body);
    EXPECT_TRUE(decoded.ok()) << reply.body;
    return decoded.ok() ? decoded->command : RemoteCommand{};
  }

  CodexHome home_;
  std::unique_ptr<XTestServer> x_;
  std::unique_ptr<ChildProcess> agent_;
  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(test::httpRuntime());
  DeviceIdentity controller_ = DeviceIdentity::generate();
  std::string base_, hostKey_, session_;
  std::vector<HttpHeader> headers_;
};

TEST_F(CodexEndToEndTest, SealedCodexCommandsReachTheBridge) {
  auto client = XTestClient::start(*x_, "Codex", {"--class", "com.openai.codex"});
  ASSERT_TRUE(client);
  const std::string code = preApprove(controller_);
  agent_ = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, agentEnvironment(home_.path(), x_->displayName()));
  ASSERT_TRUE(agent_);
  auto base = localAgentBaseURL(*agent_);
  ASSERT_TRUE(base) << agent_->output();
  base_ = *base;

  Reply probe = send("GET", "/v1/local/device?challenge=" + randomBase64URLNonce(), {});
  ASSERT_EQ(probe.status, 200) << probe.body;
  const Device device = json::decode<DeviceResponse>(probe.body).value().device;
  hostKey_ = device.publicKey.value();
  headers_ = {{"Authorization", "Bearer local.v1." + code + "." + controller_.publicKeyBase64URL()}};
  CreateSessionPayload create{device.id, "direct-local", {}};
  Reply created = send("POST", "/v1/controllers/sessions", headers_, json::encode(create).value());
  ASSERT_EQ(created.status, 201) << created.body;
  session_ = json::decode<SessionResponse>(created.body).value().session.id;

  // The snapshot: the saved roots in the application's order, the Codex window.
  RemoteCommand snapshotCommand = command("codex_snapshot", {});
  ASSERT_EQ(snapshotCommand.status, "succeeded") << json::encode(snapshotCommand).value();
  auto snapshot = CodexSnapshot::fromJSONObject(snapshotCommand.result->at("snapshot"));
  ASSERT_TRUE(snapshot);
  std::vector<std::string> names;
  for (const auto& project : snapshot->projects) names.push_back(project.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha App", "beta", "delta"}));
  EXPECT_TRUE(snapshot->appRunning);
  EXPECT_TRUE(snapshot->cliAvailable);
  EXPECT_EQ(snapshot->cliVersion, "codex-cli 9.9.9");
  ASSERT_EQ(snapshot->windows.size(), 1u);
  EXPECT_EQ(snapshot->windows[0].id, std::to_string(client->windowId()));
  EXPECT_EQ(snapshot->windows[0].bundleIdentifier, "com.openai.codex");
  EXPECT_TRUE(
      agent_->waitForOutput("VANTREL_CODEX_BRIDGE_SNAPSHOT projects=3 projectSessions=5 recentSessions=6 windows=1 "
                            "warnings=Codex.app is not installed in Applications."))
      << agent_->output();

  // One conversation by the path of its file.
  const std::string sourcePath = snapshot->projects[0].sessions[0].sourcePath;
  RemoteCommand sessionCommand = command("codex_session", {{"sourcePath", JSONValue::string(sourcePath)}});
  ASSERT_EQ(sessionCommand.status, "succeeded");
  auto session = CodexSessionSummary::fromJSONObject(sessionCommand.result->at("session"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, kAlphaLogin);
  ASSERT_EQ(session->messages.size(), 2u);
  EXPECT_EQ(session->messages[1].text, "Fixed the login bug.");

  // A prompt sent to the window: forward, on the clipboard, pasted, submitted.
  ASSERT_TRUE(x_->run({"xdotool", "mousemove", "5", "5"}));
  const std::size_t before = client->lineCount();
  RemoteCommand sent = command(
      "codex_action", {{"kind", JSONValue::string("sendPrompt")}, {"prompt", JSONValue::string("  Ship it\n")}});
  ASSERT_EQ(sent.status, "succeeded") << json::encode(sent).value();
  EXPECT_EQ(sent.result->at("characters"), JSONValue::number(7));
  EXPECT_EQ(sent.result->at("submitted"), JSONValue::boolean(true));
  EXPECT_EQ(x_->run({"xdotool", "getactivewindow"}).value_or(""), std::to_string(client->windowId()) + "\n");
  EXPECT_EQ(x_->run({"xclip", "-o", "-selection", "clipboard"}).value_or(""), "Ship it");
  EXPECT_TRUE(client->waitForLine("pasted Ship it", before, std::chrono::seconds(5)));
  EXPECT_TRUE(client->waitForLine("key_press 0xff0d Return", before, std::chrono::seconds(5)));

  // The command-line tool in a terminal window; members of the wrong type are
  // passed over rather than refusing the action.
  RemoteCommand resumed = command("codex_action", {{"kind", JSONValue::string("resumeLast")},
                                                   {"sessionId", JSONValue::number(7)},
                                                   {"window", JSONValue::string("front")},
                                                   {"submit", JSONValue::string("yes")}});
  ASSERT_EQ(resumed.status, "succeeded") << json::encode(resumed).value();
  const fs::path recorded = home_.path() / "terminal-arguments";
  ASSERT_TRUE(waitUntil(
      "fs::exists(recorded)", [&] { return fs::exists(recorded); }, std::chrono::seconds(5)));
  std::ifstream in(recorded);
  std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(arguments, "-e\n/bin/zsh\n-lc\n'codex' resume --last\n");

  // An id that would read as an option never reaches the tool.
  RemoteCommand refused = command("codex_action", {{"kind", JSONValue::string("forkSession")},
                                                   {"sessionId", JSONValue::string("--dangerously-bypass")}});
  EXPECT_EQ(refused.status, "failed");
  EXPECT_EQ(refused.result->at("reason"), JSONValue::string("invalid_codex_session_id"));
}

}  // namespace
}  // namespace vantrel::test
