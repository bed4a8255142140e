// The controller model against the real host over the local network: the
// session start (the owner approving this controller's key once), the
// remote actions as sealed commands the host runs on its X display, the
// preview loop's frames, a session the restarted host no longer knows
// recovered on the same route, and the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "controller/routes/DeviceProbe.h"
#include "core/identity/Digest.h"
#include "core/util/Text.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/LocalHostTest.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"
#include "tests/support/platform/x11/FakeClipboard.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class SessionEndToEndTest : public LocalHostTest {
 protected:
  std::optional<std::string> hostClipboard() { return x_->run({"xclip", "-o", "-selection", "clipboard"}); }
  unsigned long activeWindow() {
    auto out = x_->run({"xdotool", "getactivewindow"});
    return out ? std::strtoul(out->c_str(), nullptr, 10) : 0;
  }

  std::pair<int, int> pointer() {
    auto out = x_->run({"xdotool", "getmouselocation"});
    std::smatch match;
    if (!out || !std::regex_search(*out, match, std::regex("x:([0-9]+) y:([0-9]+)"))) return {-1, -1};
    return {std::stoi(match[1].str()), std::stoi(match[2].str())};
  }
};

TEST_F(SessionEndToEndTest, StartsSendsActionsRecoversAndEnds) {
  ControllerHarness h;
  auto& model = h.make();
  adoptHost(h);
  const Device device = *model.selectedDevice();

  // The first request puts this controller's key in the host's ledger.
  openSession(h);
  if (HasFatalFailure()) return;
  EXPECT_EQ(model.activeRouteLabel(), "Local");
  EXPECT_EQ(model.sessions().activeSession()->deviceId, device.id);
  const std::string firstSession = model.sessions().activeSession()->id;

  // The preview loop brings the host's screen as an opened JPEG.
  ASSERT_TRUE(tickUntil(h, [&] { return model.preview().latestScreenFrameData().has_value(); }))
      << model.lastMessage().value_or("");
  const Bytes& jpeg = *model.preview().latestScreenFrameData();
  ASSERT_GT(jpeg.size(), 3u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(model.preview().latestScreenFrame()->sessionId, firstSession);

  // Each action is one sealed command the host runs.
  ASSERT_EQ(x_->run({"xdotool", "mousemove", "100", "100"}).has_value(), true);
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>()> action;
    const char* status;
  };
  const Case cases[] = {
      {"keyboard_text", [&] { return model.sendKeyboardText("hello", true); }, "Text command sent"},
      {"keyboard_shortcut", [&] { return model.sendKeyRepeated("tab", {}, 2, true); }, "Shortcut command sent"},
      {"pointer_move", [&] { return model.sendPointerMove(12.5, 6.25); }, "Pointer moved"},
      {"scroll", [&] { return model.sendScroll(0, -3); }, "Scroll sent"},
      {"clipboard_set", [&] { return model.setMacClipboard("from the controller", "Clipboard sent"); },
       "Clipboard sent"},
  };
  int sent = model.sessions().commandCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.state.set(ScreenState::ready());
    awaitTicking(h, c.action());
    EXPECT_EQ(model.sessions().commandCount(), ++sent) << model.lastMessage().value_or("");
    EXPECT_EQ(model.lastMessage(), c.status);
    EXPECT_EQ(model.sessions().lastCommandSecurity(), "E2EE command envelope");
    EXPECT_EQ(model.state(), ScreenState::ready());
    EXPECT_TRUE(model.sessions().lastCommandRoundTripMilliseconds().has_value());
  }
  // 12.5 and 6.25 gesture units are 40 and 20 host pixels.
  ASSERT_TRUE(tickUntil(h, [&] { return pointer() == std::pair(140, 120); }))
      << pointer().first << "," << pointer().second;

  // The host restarted on the same port no longer knows the session: the
  // preview finds it lost and recovers a new one on the same route.
  const std::string port = hostURL_.substr(hostURL_.rfind(':') + 1);
  host_->stop();
  startHost({"VANTREL_LOCAL_PORT=" + port});
  ASSERT_TRUE(tickUntil(
      h, [&] { return model.isSessionLive() && model.sessions().activeSession()->id != firstSession; },
      std::chrono::seconds(30)))
      << model.lastMessage().value_or("") << "\n"
      << host_->output();
  EXPECT_TRUE(tickUntil(h, [&] { return !model.isLostSessionRecoveryRunning(); }));
  awaitTicking(h, model.sendKeyboardText("again", true));
  EXPECT_EQ(model.lastMessage(), "Text command sent");

  // The end tells the host and leaves nothing live.
  awaitTicking(h, model.endSession("user_ended"));
  EXPECT_EQ(model.lastMessage(), "Session ended");
  EXPECT_FALSE(model.sessions().activeSession());
  EXPECT_FALSE(model.screenPreviewLoopRunning());
  EXPECT_FALSE(model.preview().latestScreenFrameData());
}

// The owner reads the host's Local Pairing Code off its output and types it
// into the controller, which keeps it for the host and opens a session with
// it.
TEST_F(SessionEndToEndTest, ACodeTypedFromTheHostsPairingLinePairsTheController) {
  ASSERT_TRUE(host_->waitForOutput("VANTREL_PAIRING Local Pairing Code: ")) << host_->output();
  std::smatch match;
  const std::string out = host_->output();
  ASSERT_TRUE(std::regex_search(out, match, std::regex("VANTREL_PAIRING Local Pairing Code: ([0-9]{8})\n"))) << out;
  const std::string code = match[1].str();

  ControllerHarness h;
  auto& model = h.make();
  auto probed = runAsync(probeDevice(hostURL_, h.transport()));
  ASSERT_TRUE(probed) << probed.error().localizedDescription();
  const LocalNetworkMac mac = localNetworkMac(*probed, hostURL_, "localhost", 0);
  h.onMain([&] { model.adoptProbedLocalMac(mac); });
  const Device device = mac.device;
  EXPECT_EQ(model.localPairingCode(device.id).kind, LocalPairingCodeLookup::Kind::missing);

  model.setLocalPairingCodeEntryDraft(code.substr(0, 4) + " " + code.substr(4), device.id);
  bool submitted = true;
  h.await([](VantrelAppModel& model, Device device, bool& out) -> asio::awaitable<void> {
    out = co_await model.submitLocalPairingCode(device);
  }(model, device, submitted));
  EXPECT_FALSE(submitted);
  EXPECT_EQ(model.lastMessage(),
            "A Local Pairing Code is 8 digits. Check the code on " + device.name + " and enter it again.");

  model.setLocalPairingCodeEntryDraft(code, device.id);
  h.await([](VantrelAppModel& model, Device device, bool& out) -> asio::awaitable<void> {
    out = co_await model.submitLocalPairingCode(device);
  }(model, device, submitted));
  ASSERT_TRUE(submitted) << model.lastMessage().value_or("");
  EXPECT_EQ(model.localPairingCode(device.id).kind, LocalPairingCodeLookup::Kind::saved);
  EXPECT_EQ(*model.storedLocalPairingCode(mac), code);
  ASSERT_EQ(model.selectedDevice()->id, device.id);

  // The host takes the code; its owner approves this controller's key once.
  openSession(h);
  if (HasFatalFailure()) return;
  EXPECT_EQ(model.sessions().activeSession()->deviceId, device.id);
  awaitTicking(h, model.endSession("user_ended"));
  EXPECT_FALSE(model.sessions().activeSession());
}

// What the command sender was asked to send.
struct Sent {
  std::string type;
  JSONObject payload;
  std::string status;
  bool waits = false;
  int polls = 0;
};

TEST_F(SessionEndToEndTest, EveryActionSendsItsPayloadAndTheHostActsOnIt) {
  ControllerHarness h;
  auto& model = h.make();
  adoptHost(h);
  openSession(h);
  if (HasFatalFailure()) return;
  model.stopScreenPreview();
  std::vector<Sent> sent;
  model.sessions().commandTap = [&](const std::string& type, const JSONObject& payload, const std::string& status,
                                    bool waits, int polls) {
    sent.push_back({type, payload, status, waits, polls});
  };
  auto controllerClipboard = std::make_shared<FakeClipboard>();
  model.clipboard().controllerClipboard = controllerClipboard;
  controllerClipboard->simulateExternalChange("from the controller \u2713");
  auto first = XTestClient::start(*x_, "first window", {"--class", "FirstApp"});
  auto second = XTestClient::start(*x_, "second window", {"--class", "SecondApp"});
  ASSERT_TRUE(first && second);
  WindowInfo firstWindow;
  firstWindow.id = std::to_string(first->windowId());
  firstWindow.isFocused = false;
  firstWindow.category = "Other";

  auto s = [](const char* text) { return JSONValue::string(text); };
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>()> action;
    Sent expected;
    // The status line afterwards; absent where the host's answer decides it.
    std::optional<std::string> message;
    std::function<bool()> effect;
  };
  const Case cases[] = {
      {"key with repeats capped at 50",
       [&] { return model.sendKeyRepeated("tab", {"shift"}, 80, true); },
       {"keyboard_shortcut",
        {{"key", s("tab")}, {"modifiers", JSONValue::stringArray({"shift"})}, {"repeatCount", JSONValue::number(50)}},
        "Shortcut command sent",
        true,
        20},
       "Shortcut command sent",
       nullptr},
      {"controller clipboard to the host",
       [&] { return model.sendControllerClipboardToTarget(); },
       {"clipboard_set", {{"text", s("from the controller \u2713")}}, "Controller clipboard sent to target", false, 20},
       "Controller clipboard sent to target",
       [&] { return hostClipboard() == std::optional<std::string>("from the controller \u2713"); }},
      {"controller clipboard pasted",
       [&] { return model.pasteControllerClipboardIntoTarget(); },
       {"clipboard_paste",
        {{"text", s("from the controller \u2713")}},
        "Controller clipboard pasted into target",
        false,
        20},
       "Controller clipboard pasted into target",
       nullptr},
      {"window focus leaves out what the host does not read",
       [&] { return model.focusWindow(firstWindow); },
       {"focus_window", {{"windowId", JSONValue::string(*firstWindow.id)}}, "Window focus command sent", true, 20},
       "Window focus command sent",
       [&] { return activeWindow() == first->windowId(); }},
      {"app focus",
       [&] { return model.focusApp("SecondApp", std::nullopt); },
       {"focus_app", {{"bundleIdentifier", s("SecondApp")}}, "Focus command sent", true, 20},
       "Focus command sent",
       [&] { return activeWindow() == second->windowId(); }},
      {"app focus with an empty name",
       [&] { return model.focusApp(std::nullopt, ""); },
       {"focus_app", {{"appName", s("")}}, "Focus command sent", true, 20},
       std::nullopt,
       nullptr},
      {"open with nothing given",
       [&] { return model.openApp({}, ""); },
       {"open_app", {}, "Open app command sent", true, 20},
       std::nullopt,
       nullptr},
      {"Codex snapshot",
       [&] { return model.refreshCodexSnapshot(true); },
       {"codex_snapshot", {{"force", JSONValue::boolean(true)}}, "Codex snapshot refreshed", true, 240},
       "Codex snapshot refreshed",
       [&] { return model.codex().codexSnapshot().has_value(); }},
      {"Codex archives",
       [&] { return model.loadCodexArchives(false); },
       {"codex_archives", {}, "Codex archives loaded", true, 30},
       std::nullopt,
       [&] { return model.codex().codexArchivesLoaded(); }},
      {"Codex prompt trimmed and pasted",
       [&] { return model.sendCodexPrompt("  say hi \n", false); },
       {"codex_action",
        {{"kind", s("pastePrompt")}, {"prompt", s("say hi")}, {"submit", JSONValue::boolean(false)}},
        "Prompt pasted into Codex",
        true,
        20},
       std::nullopt,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    awaitTicking(h, c.action());
    ASSERT_EQ(sent.size(), 1u) << model.lastMessage().value_or("");
    EXPECT_EQ(sent[0].type, c.expected.type);
    EXPECT_EQ(sent[0].payload, c.expected.payload);
    EXPECT_EQ(sent[0].status, c.expected.status);
    EXPECT_EQ(sent[0].waits, c.expected.waits);
    EXPECT_EQ(sent[0].polls, c.expected.polls);
    if (c.message) EXPECT_EQ(model.lastMessage(), c.message);
    if (c.effect) EXPECT_TRUE(tickUntil(h, c.effect, std::chrono::seconds(5)));
  }

  // The clipboard field's edits reach the host once, 0.45 s after the last.
  sent.clear();
  h.onMain([&] { model.updateClipboardCommand("first edit"); });
  h.advance(std::chrono::milliseconds(200));
  h.onMain([&] { model.updateClipboardCommand("last edit"); });
  ASSERT_TRUE(tickUntil(h, [&] { return hostClipboard() == std::optional<std::string>("last edit"); }));
  // The host applies the text before its reply reaches the status line.
  EXPECT_TRUE(tickUntil(h, [&] { return model.lastMessage() == std::optional<std::string>("Mac clipboard synced"); }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.at("text"), s("last edit"));

  // The transport choice is a session signal, not a command.
  sent.clear();
  awaitTicking(h, model.selectVideoTransportMode(VantrelVideoTransportMode::webRTC));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(model.lastMessage(), "Using Stable WebRTC video");

  // 196,609 bytes go in two chunks and land whole; the path reaches the clipboard.
  Bytes data(196'609);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 9));
  sent.clear();
  std::vector<PhoneMediaUploadResult> results;
  // Named: GCC 12 cannot await a braced list.
  std::vector<PhoneMediaUploadRequest> requests{
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "memo.m4a", "audio/mp4", data}};
  awaitTicking(h, [&]() -> asio::awaitable<void> { results = co_await model.uploadPhoneMedia(requests, true); }());
  ASSERT_EQ(results.size(), 1u) << model.lastMessage().value_or("") << "\n" << host_->output();
  std::vector<std::string> types;
  for (const auto& command : sent) types.push_back(command.type);
  EXPECT_EQ(types,
            (std::vector<std::string>{"phone_media_upload_begin", "phone_media_upload_chunk",
                                      "phone_media_upload_chunk", "phone_media_upload_finish", "clipboard_set"}));
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].payload.at("totalChunks"), JSONValue::number(2));
  EXPECT_EQ(sent[0].payload.at("byteLength"), JSONValue::number(196'609));
  EXPECT_EQ(sent[2].payload.at("chunkIndex"), JSONValue::number(1));
  EXPECT_EQ(sent[2].payload.at("byteOffset"), JSONValue::number(196'608));
  EXPECT_EQ(sent[2].payload.at("byteLength"), JSONValue::number(1));
  EXPECT_EQ(sent[1].payload.at("dataBase64").asString()->size(), 262'144u);
  EXPECT_EQ(sent[4].status, "Uploaded memo.m4a and copied its Mac path");
  EXPECT_EQ(model.phoneMedia().lastPhoneMediaUploadResults(), results);
  EXPECT_EQ(model.phoneMedia().phoneMediaUploadProgress(), 1.0);
  EXPECT_FALSE(model.phoneMedia().isPhoneMediaUploading());
  std::ifstream saved(results[0].path, std::ios::binary);
  const Bytes landed((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(hexString(sha256(landed).data(), 32), hexString(sha256(data).data(), 32));
  EXPECT_TRUE(tickUntil(h, [&] { return hostClipboard() == std::optional<std::string>(results[0].path); }));
}

}  // namespace
}  // namespace vantrel::test
