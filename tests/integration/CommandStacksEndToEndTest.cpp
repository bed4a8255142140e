// The real agent's two command stacks, driven as controllers drive them: a
// local controller with a key the owner approved, sealed commands of every
// type to a local session, effects at an X client on a private display, a
// cloud session through the fake hosted control plane beside it, and quit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/commands/CommandPayloadValidation.h"
#include "agent/snapshot/MacSnapshotProvider.h"
#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/model/SecurityAudit.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/ISO8601.h"
#include "tests/agent/commands/CommandTypeCases.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalController.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

JSONValue n(double v) { return JSONValue::number(v); }
JSONValue s(std::string v) { return JSONValue::string(std::move(v)); }

class CommandStacksEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTREL_START_X_OR_SKIP(x_);
    controller_.emplace(tokens());
  }
  void TearDown() override {
    agent_.reset();
    client_.reset();
  }

  fs::path tokens() const { return home_ / "tokens"; }

  void startAgent(std::vector<std::string> extra = {}) {
    agent_ = spawnLocalAgent(home_, tokens(), x_->displayName(), extra);
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    controller_->connect(*base);
  }

  // The X test client, its window in front with the keyboard focus.
  void startClient() {
    client_ = XTestClient::start(*x_, "stacks");
    ASSERT_TRUE(client_);
    ASSERT_TRUE(x_->run({"xdotool", "windowactivate", "--sync", std::to_string(client_->windowId())}));
    ASSERT_TRUE(client_->waitForLine("focus_in"));
  }

  // The middle of the X client's window, in root coordinates.
  std::pair<double, double> clientMiddle() {
    auto geometry = x_->run({"xdotool", "getwindowgeometry", "--shell", std::to_string(client_->windowId())});
    EXPECT_TRUE(geometry);
    int x = 0, y = 0, width = 0, height = 0;
    if (geometry) {
      std::sscanf(geometry->c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &x, &y, &width, &height);
    }
    return {x + width / 2.0, y + height / 2.0};
  }

  // SIGTERM, then the exit status once the agent has gone.
  int quit() {
    kill(agent_->pid(), SIGTERM);
    EXPECT_TRUE(agent_->waitForOutput("VANTREL_STOP")) << agent_->output();
    return agent_->wait();
  }

  // The X client saw `line` from line `from` on (waiting up to `timeout`).
  bool clientSaw(const std::string& line, std::size_t from = 0, std::chrono::milliseconds timeout = 3s) {
    return client_->waitForLine(line, from, timeout).has_value();
  }

  std::unique_ptr<XTestServer> x_;
  test::TemporaryFolder temporary_;
  fs::path home_ = temporary_.path();
  std::optional<LocalController> controller_;
  std::unique_ptr<ChildProcess> agent_;
  std::unique_ptr<XTestClient> client_;
};

// One sealed command of every type of the command table reaches its
// handler in the running agent: its own result or its own reason, and
// "unknown_command_type" only for the families this host does not carry yet.
TEST_F(CommandStacksEndToEndTest, EveryCommandTypeReachesItsHandler) {
  startAgent();
  // The host's record names the system it runs on.
  EXPECT_EQ(controller_->device().osVersion, operatingSystemVersionString());
  startClient();
  const RemoteSession session = controller_->createSession();
  ASSERT_FALSE(session.id.empty());
  const std::string ok(commandStatus::kSucceeded);
  const std::string failed(commandStatus::kFailed);
  const std::string window = std::to_string(client_->windowId());
  const auto [middleX, middleY] = clientMiddle();
  const JSONObject overWindow{{"x", n(middleX)}, {"y", n(middleY)}};
  const auto cases = testing::everyCommandType(
      {
          {"focus_app", {{"appName", s("VantrelXTestClient")}}, ok, "activated"},
          {"open_app", {{"bundleIdentifier", s("no.such.application")}}, failed, "app_not_installed"},
          {"focus_window", {{"windowId", s(window)}}, ok, "windowId"},
          {"keyboard_text", {{"text", s("hi")}}, ok, "characters"},
          {"keyboard_shortcut", {{"key", s("a")}, {"modifiers", JSONValue::stringArray({"shift"})}}, ok, "key"},
          {"pointer_click", overWindow, ok, "button"},
          {"pointer_button_down", overWindow, ok, "button"},
          {"pointer_drag_move", {{"x", n(middleX + 20)}, {"y", n(middleY + 10)}}, ok, "button"},
          {"pointer_button_up", overWindow, ok, "button"},
          {"pointer_drag",
           {{"fromX", n(middleX)}, {"fromY", n(middleY)}, {"toX", n(middleX + 30)}, {"toY", n(middleY + 20)}},
           ok,
           "button"},
          {"pointer_move", {{"deltaX", n(5)}, {"deltaY", n(5)}}, ok, "x"},
          {"scroll", {{"deltaY", n(-40)}}, ok, "deltaY"},
          {"gamepad_capabilities", {}, ok, "backend"},
          {"gamepad_state", {{"sourceId", s("pad")}, {"sequence", n(1)}}, ok, "backend"},
          {"clipboard_set", {{"text", s("copied")}}, ok, "characters"},
          {"clipboard_paste", {{"text", s("pasted")}}, ok, "pasted"},
          // What the paste left selected.
          {"clipboard_copy_selection", {}, ok, "copied"},
          {"phone_media_upload_begin",
           {{"uploadId", s("table-upload")}, {"byteLength", n(3)}, {"totalChunks", n(1)}, {"fileName", s("a.txt")}},
           ok,
           "uploadId"},
          {"phone_media_upload_chunk",
           {{"uploadId", s("table-upload")}, {"chunkIndex", n(0)}, {"dataBase64", s("YWJj")}},
           ok,
           "receivedBytes"},
          {"phone_media_upload_finish", {{"uploadId", s("table-upload")}}, ok, "path"},
          {"phone_media_upload_cancel", {{"uploadId", s("table-upload")}}, failed, "unknown_upload"},
          {"phone_host_snapshot", {}, ok, "state"},
          {"phone_host_start_broadcast", {}, ok, "state"},
          {"phone_host_stop_broadcast", {}, ok, "state"},
          {"phone_host_revoke_viewer", {{"viewerId", s("viewer-1")}}, ok, "revokedViewerId"},
          {"phone_viewer_open", {}, failed, "iphone_mirroring_not_found"},
          {"phone_viewer_control_capability", {}, ok, "bestControlPath"},
          {"benchmark_noop", {{"sequence", n(7)}}, ok, "completedAt"},
          {"custom", {}, failed, "custom_command_not_supported_in_v1"},
      },
      testing::concatenated(testing::codexCommandCases(), testing::benchmarkCommandCases()));
  for (const testing::CommandTypeCase& c : cases) {
    RemoteCommand command = controller_->command(session.id, c.type, c.payload);
    testing::expectAnswered(c, command.status, command.result.value_or(JSONObject{}));
    EXPECT_EQ(resultText(command, "innerType"), c.type);
  }
  // The effects reached the X client.
  EXPECT_TRUE(clientSaw("key_press 0x68 h"));
  EXPECT_TRUE(clientSaw("key_press 0x41 A"));
  EXPECT_TRUE(clientSaw("button_press 1"));
  EXPECT_TRUE(clientSaw("button_press 4", 0, 500ms) || clientSaw("button_press 5", 0, 500ms)) << "a wheel turn";
  EXPECT_EQ(quit(), 0);
}

// A gamepad snapshot becomes key presses at the focused window, and the next
// snapshot lets go of what it no longer holds.
TEST_F(CommandStacksEndToEndTest, GamepadSnapshotsPressAndReleaseKeys) {
  startAgent();
  startClient();
  const RemoteSession session = controller_->createSession();
  auto snapshot = [&](std::int64_t sequence, std::vector<std::string> pressed, JSONObject axes = {}) {
    return controller_->command(session.id, "gamepad_state",
                                {{"sourceId", s("pad-1")},
                                 {"sequence", n(static_cast<double>(sequence))},
                                 {"pressedButtons", JSONValue::stringArray(pressed)},
                                 {"axes", JSONValue::object(std::move(axes))}});
  };
  const std::size_t start = client_->lineCount();
  ASSERT_EQ(snapshot(1, {"a", "x"}).status, commandStatus::kSucceeded);
  EXPECT_TRUE(clientSaw("key_press 0x20 space", start));
  EXPECT_TRUE(clientSaw("key_press 0x65 e", start));
  const std::size_t pressed = client_->lineCount();
  // "a" let go, the left stick pushed up: space up, "w" down, "e" kept.
  RemoteCommand moved = snapshot(2, {"x"}, {{"leftY", n(1)}});
  ASSERT_EQ(moved.status, commandStatus::kSucceeded);
  EXPECT_TRUE(clientSaw("key_release 0x20 space", pressed));
  EXPECT_TRUE(clientSaw("key_press 0x77 w", pressed));
  // An older snapshot of the same pad is refused and changes nothing.
  RemoteCommand stale = snapshot(1, {});
  EXPECT_EQ(stale.status, commandStatus::kSucceeded);
  EXPECT_EQ(resultText(stale, "reason"), "stale_sequence");
  EXPECT_TRUE(stale.result && stale.result->at("ignored") == JSONValue::boolean(true));
  const std::size_t beforeRelease = client_->lineCount();
  ASSERT_EQ(snapshot(3, {}).status, commandStatus::kSucceeded);
  EXPECT_TRUE(clientSaw("key_release 0x65 e", beforeRelease));
  EXPECT_TRUE(clientSaw("key_release 0x77 w", beforeRelease));
  EXPECT_EQ(quit(), 0);
}

// A phone upload of 196,609 bytes in two chunks lands as the same bytes.
TEST_F(CommandStacksEndToEndTest, APhoneUploadInTwoChunksLandsWhole) {
  startAgent();
  const RemoteSession session = controller_->createSession();
  std::string bytes(196'609, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 997) & 0xff);
  const std::size_t half = 98'305;
  const std::string parts[] = {bytes.substr(0, half), bytes.substr(half)};

  auto begun = controller_->command(session.id, "phone_media_upload_begin",
                                    {{"uploadId", s("photo-0001")},
                                     {"fileName", s("IMG_0001.HEIC")},
                                     {"contentType", s("image/heic")},
                                     {"byteLength", n(static_cast<double>(bytes.size()))},
                                     {"totalChunks", n(2)}});
  ASSERT_EQ(begun.status, commandStatus::kSucceeded) << resultText(begun, "reason");
  for (int index = 0; index < 2; ++index) {
    const std::string& part = parts[index];
    auto chunk = controller_->command(session.id, "phone_media_upload_chunk",
                                      {{"uploadId", s("photo-0001")},
                                       {"chunkIndex", n(index)},
                                       {"byteLength", n(static_cast<double>(part.size()))},
                                       {"dataBase64", s(base64EncodedString(Bytes(part.begin(), part.end())))}});
    ASSERT_EQ(chunk.status, commandStatus::kSucceeded) << index << ": " << resultText(chunk, "reason");
  }
  auto finished = controller_->command(session.id, "phone_media_upload_finish", {{"uploadId", s("photo-0001")}});
  ASSERT_EQ(finished.status, commandStatus::kSucceeded) << resultText(finished, "reason");
  const fs::path landed = resultText(finished, "path");
  EXPECT_EQ(landed.filename(), "IMG_0001.HEIC");
  EXPECT_TRUE(landed.string().starts_with((home_ / "Vantrel Uploads").string())) << landed;

  std::ifstream file(landed, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.size(), bytes.size());
  EXPECT_EQ(sha256(written), sha256(bytes));
  EXPECT_EQ(fs::status(landed).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(quit(), 0);
}

// Bodies large enough to be decoded off the main actor: a plain command
// with a 2 MB payload and full-size sealed upload chunks, with small
// requests going on beside them. Each is answered as before, and the large
// command reads back word for word.
TEST_F(CommandStacksEndToEndTest, LargeCommandsAndUploadsSucceedBesideSmallRequests) {
  startAgent();
  const RemoteSession session = controller_->createSession();
  ASSERT_FALSE(session.id.empty());

  const std::string note(2 * 1024 * 1024, 'n');
  EnqueueCommandPayload large{"pointer_click", {{"note", s(note)}}, std::nullopt};
  LocalAgentReply largeReply;
  std::thread sender([&] {
    largeReply =
        controller_->send("POST", "/v1/controllers/sessions/" + session.id + "/commands", json::encode(large).value());
  });

  const std::size_t chunkBytes = kPhoneMediaUploadMaxChunkBytes;
  std::string bytes(3 * chunkBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 997) & 0xff);
  auto begun = controller_->command(session.id, "phone_media_upload_begin",
                                    {{"uploadId", s("large-0001")},
                                     {"fileName", s("large.bin")},
                                     {"byteLength", n(static_cast<double>(bytes.size()))},
                                     {"totalChunks", n(3)}});
  ASSERT_EQ(begun.status, commandStatus::kSucceeded) << resultText(begun, "reason");
  for (int index = 0; index < 3; ++index) {
    const std::string part = bytes.substr(static_cast<std::size_t>(index) * chunkBytes, chunkBytes);
    auto chunk = controller_->command(session.id, "phone_media_upload_chunk",
                                      {{"uploadId", s("large-0001")},
                                       {"chunkIndex", n(index)},
                                       {"dataBase64", s(base64EncodedString(Bytes(part.begin(), part.end())))}});
    ASSERT_EQ(chunk.status, commandStatus::kSucceeded) << index << ": " << resultText(chunk, "reason");
    EXPECT_EQ(controller_->send("GET", "/v1/controllers/devices").status, 200);
  }
  auto finished = controller_->command(session.id, "phone_media_upload_finish", {{"uploadId", s("large-0001")}});
  ASSERT_EQ(finished.status, commandStatus::kSucceeded) << resultText(finished, "reason");
  std::ifstream file(resultText(finished, "path"), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sha256(written), sha256(bytes));

  sender.join();
  ASSERT_EQ(largeReply.status, 201) << largeReply.body.substr(0, 200);
  auto command = json::decode<CommandResponse>(largeReply.body);
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(*command->command.payload.at("note").asString(), note);
  LocalAgentReply read = controller_->send("GET", "/v1/controllers/commands/" + command->command.id);
  EXPECT_EQ(read.status, 200);
  EXPECT_TRUE(read.body == largeReply.body);
  EXPECT_EQ(quit(), 0);
}

// Quit during an active local session: the controller reads the session
// ended before the process goes.
TEST_F(CommandStacksEndToEndTest, QuitEndsTheLocalSessionBeforeTheProcessGoes) {
  startAgent();
  const RemoteSession session = controller_->createSession();
  ASSERT_EQ(session.status, "active");

  kill(agent_->pid(), SIGTERM);
  std::optional<RemoteSession> ended;
  std::string gone;
  ASSERT_TRUE(waitUntil("the session read as ended", [&] {
    LocalAgentReply read = controller_->send("GET", "/v1/controllers/sessions/" + session.id);
    auto decoded = json::decode<SessionResponse>(read.body);
    if (read.status != 200 || !decoded.ok()) gone = read.body;
    if (decoded.ok() && decoded->session.status == sessionStatus::kEnded) ended = decoded->session;
    return ended.has_value() || !gone.empty();
  })) << gone;
  ASSERT_TRUE(gone.empty()) << "the session went before it was read as ended: " << gone;
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->endedAt.has_value());

  LocalAgentReply signals = controller_->send("GET", "/v1/controllers/sessions/" + session.id + "/signals");
  agent_->waitForOutput("VANTREL_STOP");
  ASSERT_EQ(signals.status, 200) << signals.body << agent_->output();
  auto page = json::decode<SignalsResponse>(signals.body);
  ASSERT_TRUE(page.ok());
  // Why it ended is the host's own record (its output, below): a
  // "disconnected" signal only ever says that a publisher stopped.
  for (const VantrelSignal& signal : page->signals) {
    if (signal.type != signalType::kDisconnected) continue;
    EXPECT_EQ(signal.sender, signalSender::kAgent);
    EXPECT_TRUE(signal.payload.at("reason") == s("publisher_stopped") ||
                signal.payload.at("reason") == s("native_publisher_stopped"));
  }

  EXPECT_TRUE(agent_->waitForOutput("VANTREL_STOP")) << agent_->output();
  const int status = agent_->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << agent_->output();
  EXPECT_NE(agent_->output().find("VANTREL_LOCAL_SESSIONS_ENDED reason=host_app_quit count=1 ids=" + session.id),
            std::string::npos)
      << agent_->output();
}

// The coordinator's stack and the local control plane's are apart: a button
// a cloud session holds stays down through the local emergency stop and
// comes up when the coordinator stops; a button a local session holds stays
// down through the coordinator's passes and its stop, and comes up when the
// local session ends.
TEST_F(CommandStacksEndToEndTest, EachOwnersHeldInputIsLetGoOnlyByThatOwner) {
  FakeControlPlane hosted;
  {
    auto store = FileTokenStore::open(tokens());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write("agent-token", VantrelTokenKey::agentToken));
  }
  const DeviceIdentity cloudController = DeviceIdentity::generate();
  const RemoteSession cloud =
      hosted.addActiveSession({{"controllerPublicKey", s(cloudController.publicKeyBase64URL())}},
                              VantrelISO8601::format(std::chrono::system_clock::now()),
                              VantrelISO8601::format(std::chrono::system_clock::now()));
  startAgent({"VANTREL_ENABLE_CLOUD_AGENT=1", "VANTREL_API_URL=" + hosted.baseURL()});
  startClient();
  const auto [middleX, middleY] = clientMiddle();
  const JSONObject left{{"x", n(middleX)}, {"y", n(middleY)}, {"button", s("left")}};
  const JSONObject right{{"x", n(middleX)}, {"y", n(middleY)}, {"button", s("right")}};

  // A sealed command through the hosted control plane, as the coordinator
  // completed it.
  int cloudCommands = 0;
  auto cloudCommand = [&](const std::string& type, JSONObject payload) -> std::string {
    const std::string replayId = "cloud-" + std::to_string(++cloudCommands);
    RemoteCommand queued = hosted.addCommand(
        cloud.id, std::string(kEncryptedCommandType),
        testing::sealedEnvelope(
            testing::plainCommand(type, std::move(payload), cloud.id, replayId, std::chrono::system_clock::now()),
            cloudController, controller_->hostKey(), cloud.id));
    std::string outcome = "never completed";
    (void)waitUntil(
        "the cloud command to complete",
        [&] {
          for (const RemoteCommand& command : hosted.commands()) {
            if (command.id == queued.id && command.status != "queued" && command.status != "running") {
              outcome = command.status + " " + resultText(command, "reason");
              return true;
            }
          }
          return false;
        },
        10s);
    return outcome;
  };

  RemoteSession local = controller_->createSession();
  ASSERT_EQ(controller_->command(local.id, "pointer_button_down", right).status, commandStatus::kSucceeded);
  ASSERT_EQ(cloudCommand("pointer_button_down", left), "succeeded ");
  ASSERT_TRUE(clientSaw("button_press 3"));
  ASSERT_TRUE(clientSaw("button_press 1"));
  // Many passes of the coordinator's loop (each sweeps the sessions it does
  // not list) leave the local button down: only time shows it.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(clientSaw("button_release", 0, 0ms)) << "nothing is let go yet";

  // The local emergency stop ends the local session: only its button comes up.
  SecurityEmergencyStopPayload stop{false, true, std::nullopt};
  LocalAgentReply stopped =
      controller_->send("POST", "/v1/controllers/security/emergency-stop", json::encode(stop).value());
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_TRUE(clientSaw("button_release 3"));
  // Nothing else may come up: only time shows it.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(clientSaw("button_release 1", 0, 0ms)) << "the cloud session's button stays down";

  // Both down again; at quit the coordinator stops first and lets go of the
  // cloud's button only; the local one comes up when its session ends.
  local = controller_->createSession();
  const std::size_t before = client_->lineCount();
  ASSERT_EQ(controller_->command(local.id, "pointer_button_down", right).status, commandStatus::kSucceeded);
  ASSERT_TRUE(clientSaw("button_press 3", before));
  EXPECT_EQ(quit(), 0) << agent_->output();
  auto cloudUp = client_->waitForLine("button_release 1", before);
  auto localUp = client_->waitForLine("button_release 3", before);
  ASSERT_TRUE(cloudUp && localUp);
  EXPECT_LT(*cloudUp, *localUp);
  // The local session's own release still found its button held.
  EXPECT_NE(agent_->output().find("VANTREL_INPUT_HOLD_RELEASED buttons=1 keys=0 errors=0"), std::string::npos)
      << agent_->output();
}

// The /v1 socket dying under the running agent is reported, not retried in
// silence.
TEST_F(CommandStacksEndToEndTest, AListenerThatFailsForGoodIsReported) {
  startAgent();
  const std::string base = controller_->base();
  const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  std::string whyNot;
  if (!shutDownListeningSocket(agent_->pid(), port, whyNot)) GTEST_SKIP() << whyNot;
  EXPECT_TRUE(agent_->waitForOutput("VANTREL_LOCAL_NETWORK_FAILED ")) << agent_->output();
  EXPECT_EQ(
      sendToLocalAgent(*std::make_shared<CurlTransport>(test::httpRuntime()), base, "GET", "/v1/local/device").status,
      0);
  EXPECT_EQ(quit(), 0) << agent_->output();
}

}  // namespace
}  // namespace vantrel::test
