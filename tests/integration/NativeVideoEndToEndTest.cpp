// Native video and WebRTC sessions of the real agent under a private Xvfb,
// answered by a controller peer (a second webrtcbin on loopback) through the
// local API and through the hosted control plane: the offer, the channels,
// the screen decoded (from native video packets or the WebRTC track),
// commands, input, clipboard, stream settings, tiles, keep-warm frames, and
// a dead peer reaped.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <span>
#include <thread>

#include "agent/native/VirtualMicrophone.h"
#include "agent/webrtc/WebRTCStreamQuality.h"
#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/identity/UUID.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/realtime/DataChannel.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/ISO8601.h"
#include "core/util/PrivateFile.h"
#include "platform/http/CurlTransport.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalNativeSession.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/ControllerTestPeer.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/JsonBody.h"
#include "tests/support/MissingService.h"
#include "tests/support/PulseAudioTestServer.h"
#include "tests/support/SctpDecoderTap.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/UdpStallRelay.h"
#include "tests/support/UiThreadWatch.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace Label = VantrelDataChannelLabel;

// The painted window's colour.
constexpr std::uint32_t kPaint = 0xd03020;

// Interleaved s16le stereo of a sine at `hz`.
Bytes sineStereo(double hz, std::size_t frames, double rate = 48'000) {
  Bytes pcm(frames * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::lround(12'000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate))));
    for (std::size_t c = 0; c < 2; ++c) {
      pcm[i * 4 + c * 2] = static_cast<std::uint8_t>(value & 0xff);
      pcm[i * 4 + c * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  }
  return pcm;
}

// The left channel of interleaved s16le stereo.
Bytes monoOf(const Bytes& stereo) {
  Bytes out;
  for (std::size_t i = 0; i + 3 < stereo.size(); i += 4)
    out.insert(out.end(), stereo.begin() + i, stereo.begin() + i + 2);
  return out;
}

struct Tone {
  double hz = 0;
  std::int64_t loudFrames = 0;
};

// A tone's frequency from its upward zero crossings, counted inside the
// 10 ms windows that sound all through (played audio may have gaps): each
// quarter of the window reaches the level. Each window owns the step into
// each of its samples, so the windows tile the steps and none is lost.
Tone toneOf(const std::vector<std::int16_t>& samples) {
  constexpr std::size_t kWindow = 480;
  Tone tone;
  std::int64_t crossings = 0;
  auto loud = [&](std::size_t from, std::size_t count) {
    const auto first = samples.begin() + static_cast<std::ptrdiff_t>(from);
    const auto [low, high] = std::minmax_element(first, first + static_cast<std::ptrdiff_t>(count));
    return std::max(-static_cast<int>(*low), static_cast<int>(*high)) >= 2'000;
  };
  for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    bool sounding = true;
    for (std::size_t quarter = 0; quarter < 4; ++quarter) sounding = sounding && loud(start + quarter * 120, 120);
    if (!sounding) continue;
    for (std::size_t i = std::max<std::size_t>(start, 1); i < start + kWindow; ++i) {
      crossings += samples[i - 1] < 0 && samples[i] >= 0;
      ++tone.loudFrames;
    }
  }
  if (tone.loudFrames) tone.hz = static_cast<double>(crossings) * 48'000.0 / static_cast<double>(tone.loudFrames);
  return tone;
}

// The frequency of a short stretch that sounds all through, from the
// interpolated spacing of its upward zero crossings (10 ms hold too few
// whole periods to count them); 0 when it does not sound.
double stretchHz(std::span<const std::int16_t> samples) {
  if (toneOf({samples.begin(), samples.end()}).loudFrames == 0) return 0;
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double before = samples[i - 1];
      crossings.push_back(static_cast<double>(i - 1) + before / (before - samples[i]));
    }
  }
  if (crossings.size() < 2) return 0;
  return static_cast<double>(crossings.size() - 1) * 48'000.0 / (crossings.back() - crossings.front());
}

std::vector<std::int16_t> samplesOf(std::span<const std::uint8_t> pcm, std::size_t channels = 1) {
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at + 1 < pcm.size(); at += channels * 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[at] | (pcm[at + 1] << 8))));
  }
  return out;
}

// The frequency of the packets' left channel.
double leftFrequency(const std::vector<VantrelMacAudioPacket::Decoded>& packets) {
  std::vector<std::int16_t> left;
  for (const auto& packet : packets) {
    const auto samples = samplesOf(packet.pcm16InterleavedLittleEndian,
                                   static_cast<std::size_t>(std::max<std::int64_t>(packet.channels, 1)));
    left.insert(left.end(), samples.begin(), samples.end());
  }
  return toneOf(left).hz;
}

class NativeVideoEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTREL_START_X_OR_SKIP(x_);
    home_ = folder_.path();
  }
  void TearDown() override {
    peer_.reset();
    if (agent_) {
      kill(agent_->pid(), SIGTERM);
      agent_->wait();
    }
    client_.reset();
  }

  fs::path tokens() const { return home_ / "tokens"; }

  // The painted window (and what it does), and the point of it to read.
  void paint(std::vector<std::string> options) {
    options.insert(options.begin(), {"--fill", "d03020"});
    client_ = XTestClient::start(*x_, "Painted", options);
    ASSERT_TRUE(client_);
    // Where the window manager has finished placing it.
    ASSERT_TRUE(x_->run({"xdotool", "windowmove", "--sync", std::to_string(client_->windowId()), "100", "100"}));
    auto geometry = x_->run({"xdotool", "getwindowgeometry", std::to_string(client_->windowId())});
    ASSERT_TRUE(geometry);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*geometry, match, std::regex("Position: ([0-9]+),([0-9]+)")));
    probeX_ = std::stoi(match[1]) + 300;
    probeY_ = std::stoi(match[2]) + 120;
  }

  void startAgent(std::vector<std::string> environment) {
    // ICE on loopback only, as the peer.
    environment.push_back("VANTREL_RTC_LOCAL_ADDRESSES=127.0.0.1");
    agent_ = spawnLocalAgent(home_, tokens(), x_->displayName(), environment);
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    base_ = *base;
  }

  LocalAgentReply send(const std::string& method, const std::string& url, std::vector<HttpHeader> headers,
                       std::optional<std::string> body = std::nullopt) {
    return sendToLocalAgent(*transport_, "", method, url, std::move(headers), std::move(body));
  }

  // A local session of a controller the owner approved beforehand, native
  // video unless another transport is asked for.
  RemoteSession openLocalSession(const std::string& transport = "native_videotoolbox") {
    LocalNativeSession opened = openApprovedLocalNativeSession(*transport_, base_, tokens(), controller_, transport);
    token_ = opened.token;
    hostKey_ = opened.hostKey;
    return opened.session;
  }

  void answer(const std::string& baseURL, const std::string& token, const std::string& sessionId,
              UdpStallRelay* relay = nullptr) {
    std::string whyNot;
    peer_ = ControllerTestPeer::start(main_,
                                      {baseURL,
                                       token,
                                       controller_,
                                       hostKey_,
                                       sessionId,
                                       home_ / "stream.bin",
                                       probeX_,
                                       probeY_,
                                       microphoneTrack_,
                                       {},
                                       0,
                                       declineHEVC_,
                                       relay},
                                      whyNot);
    ASSERT_TRUE(peer_) << whyNot;
  }

  void browserDecodesTheTrack(const fs::path& browserDir);
  void answerHostedSession(FakeControlPlane& plane, std::vector<std::string> environment,
                           const std::vector<std::string>& codecs, RemoteSession* session = nullptr,
                           std::vector<std::string> paintOptions = {"--animate"});

  bool allChannelsOpen(DataChannelPublisherKind kind = DataChannelPublisherKind::nativeVideo) {
    for (const auto& options : dataChannelsOpenedBy(kind)) {
      if (!peer_->channelOpen(std::string(options.label))) return false;
    }
    return true;
  }

  std::size_t framesShowingThePaint() {
    std::size_t count = 0;
    for (const auto& frame : peer_->decodedFrames()) count += coloursNear(frame.probeColour, kPaint);
    return count;
  }

  // The first message on the commands channel of `type` that names `id`.
  std::optional<JSONObject> commandReply(const std::string& type, const std::string& idKey, const std::string& id) {
    for (const auto& text : peer_->commandMessages()) {
      auto message = json::decode<JSONObject>(text);
      if (message && jsonText(*message, "type") == type && jsonText(*message, idKey) == id) return std::move(*message);
    }
    return std::nullopt;
  }

  std::pair<int, int> pointer() {
    auto text = x_->run({"xdotool", "getmouselocation"});
    std::smatch match;
    if (!text || !std::regex_search(*text, match, std::regex("x:([0-9]+) y:([0-9]+)"))) return {-1, -1};
    return {std::stoi(match[1]), std::stoi(match[2])};
  }

  std::unique_ptr<XTestServer> x_;
  std::unique_ptr<XTestClient> client_;
  TemporaryFolder folder_;
  fs::path home_;
  std::unique_ptr<ChildProcess> agent_;
  std::string base_;
  std::string token_;
  std::string hostKey_;
  int probeX_ = 0;
  int probeY_ = 0;
  bool microphoneTrack_ = false;
  bool declineHEVC_ = false;
  DeviceIdentity controller_ = DeviceIdentity::generate();
  IoContextMainExecutor main_;
  std::unique_ptr<ControllerTestPeer> peer_;
  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(test::httpRuntime());
};

TEST_F(NativeVideoEndToEndTest, ALocalSessionStreamsTheScreenAndCarriesCommandsInputAndClipboard) {
  paint({"--animate"});
  startAgent({"VANTREL_NATIVE_VIDEO_CODEC=h264"});
  const RemoteSession session = openLocalSession();
  answer(base_, token_, session.id);

  ASSERT_TRUE(peer_->waitFor(
      "peer_->offerPayload().has_value()", [&] { return peer_->offerPayload().has_value(); }, 15s))
      << agent_->output();
  const JSONObject offer = *peer_->offerPayload();
  EXPECT_EQ(*offer.at("role").asString(), "native-videotoolbox-offer");
  EXPECT_EQ(*offer.at("sdpType").asString(), "offer");

  // The seven channels, in the host's order (by stream), with their options.
  ASSERT_TRUE(peer_->waitFor(
      "allChannelsOpen()", [&] { return allChannelsOpen(); }, 15s))
      << agent_->output();
  const auto channels = peer_->channels();
  ASSERT_EQ(channels.size(), allDataChannelOptions().size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& wanted = allDataChannelOptions()[i];
    EXPECT_EQ(channels[i].label, wanted.label);
    EXPECT_EQ(channels[i].protocol, wanted.protocol ? std::optional<std::string>(*wanted.protocol) : std::nullopt);
    EXPECT_EQ(channels[i].ordered, wanted.ordered) << wanted.label;
    EXPECT_EQ(channels[i].maxRetransmits, wanted.maxRetransmits) << wanted.label;
  }

  // 120 frames of the real screen, the painted window in them, in the codec
  // the host prefers of the two the local API lists.
  ASSERT_TRUE(peer_->waitFor(
      "framesShowingThePaint() >= 120", [&] { return framesShowingThePaint() >= 120; }, 90s))
      << peer_->decodedFrames().size() << " decoded, " << peer_->undecodableFrames() << " not";
  const auto frames = peer_->decodedFrames();
  EXPECT_TRUE(frames.front().isKeyFrame);
  EXPECT_EQ(frames.front().codec, "h264");
  EXPECT_EQ(frames.front().type, "h264_avcc_frame");
  EXPECT_EQ(frames.front().width, 1280);
  EXPECT_EQ(frames.front().height, 800);
  EXPECT_GT(peer_->telemetryMessages(), 0u);

  // What was decoded is a stream ffprobe reads frame by frame.
  auto probed = x_->run({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", (home_ / "stream.bin").string()});
  ASSERT_TRUE(probed);
  EXPECT_GE(std::stoi(*probed), 120);

  // Ping.
  const std::string now = VantrelISO8601::format(std::chrono::system_clock::now());
  ASSERT_TRUE(peer_->sendText(std::string(Label::commands),
                              json::encode(VantrelDirectPingMessage("ping-1", session.id, now)).value()));
  ASSERT_TRUE(peer_->waitFor(
      "commandReply(\"pong\", \"pingId\", \"ping-1\").has_value()",
      [&] { return commandReply("pong", "pingId", "ping-1").has_value(); }, 5s));
  EXPECT_EQ(jsonText(*commandReply("pong", "pingId", "ping-1"), "sessionId"), session.id);

  // A sealed command is run and answered; a plaintext one is refused.
  ASSERT_TRUE(peer_->sendSealedCommand(std::string(Label::commands), "pointer_move",
                                       {{"deltaX", JSONValue::number(1)}, {"deltaY", JSONValue::number(1)}}, "sealed-1",
                                       true));
  ASSERT_TRUE(peer_->waitFor(
      "commandReply(\"command_result\", \"commandId\", \"cmd-sealed-1\").has_value()",
      [&] { return commandReply("command_result", "commandId", "cmd-sealed-1").has_value(); }, 5s));
  auto sealed = *commandReply("command_result", "commandId", "cmd-sealed-1");
  EXPECT_EQ(jsonText(sealed, "status"), "succeeded") << jsonDump(sealed);
  EXPECT_EQ(jsonString(jsonMember(jsonMember(sealed, "result"), "transport")), "native_videotoolbox_data_channel");
  ASSERT_TRUE(peer_->sendPlaintextCommand("keyboard_text", {{"text", JSONValue::string("no")}}, "plain-1"));
  ASSERT_TRUE(peer_->waitFor(
      "commandReply(\"command_result\", \"commandId\", \"plain-1\").has_value()",
      [&] { return commandReply("command_result", "commandId", "plain-1").has_value(); }, 5s));
  auto plain = *commandReply("command_result", "commandId", "plain-1");
  EXPECT_EQ(jsonText(plain, "status"), "failed");
  EXPECT_EQ(jsonString(jsonMember(jsonMember(plain, "result"), "reason")), "plaintext_command_rejected");
  EXPECT_EQ(jsonString(jsonMember(jsonMember(plain, "result"), "type")), "keyboard_text");

  // Sealed input on the input channel moves the pointer, with no reply.
  ASSERT_TRUE(x_->run({"xdotool", "mousemove", "200", "200"}));
  const std::size_t repliesBefore = peer_->commandMessages().size();
  ASSERT_TRUE(peer_->sendSealedCommand(std::string(Label::input), "pointer_move",
                                       {{"deltaX", JSONValue::number(30)}, {"deltaY", JSONValue::number(20)}},
                                       "pointer_move-" + randomUUIDString(), false));
  EXPECT_TRUE(peer_->waitFor(
      "pointer() == std::make_pair(230, 220)", [&] { return pointer() == std::make_pair(230, 220); }, 5s))
      << pointer().first;
  main_.runFor(300ms);
  EXPECT_EQ(peer_->commandMessages().size(), repliesBefore);

  // Text copied on the host reaches the controller.
  ASSERT_TRUE(x_->run({"sh", "-c", "printf hello-clipboard | xclip -selection clipboard >/dev/null 2>&1"}));
  EXPECT_TRUE(peer_->waitFor(
      "the clipboard message",
      [&] {
        for (const auto& text : peer_->clipboardMessages()) {
          auto message = json::decode<JSONObject>(text);
          if (message && jsonText(*message, "type") == "clipboard_update" &&
              jsonText(*message, "text") == "hello-clipboard") {
            return true;
          }
        }
        return false;
      },
      5s));
}

// keyboard_text on the input channel meets the benchmark as on the commands
// channel: the visible typing surface takes it; once the surface is gone the
// reject switch keeps it from the focused window until the owner's arm file
// lets it through.
// The publisher says why it stopped only once the session has ended; the
// controller still reads it, after the end's own reason.
// The session pill is on the host's screen but never in the video: the
// stream shows the panel beneath it.
TEST_F(NativeVideoEndToEndTest, TheSessionPillIsKeptOutOfTheVideo) {
  client_ = XTestClient::start(*x_, "Beneath the pill", {"--fill", "d03020", "--dock"});
  ASSERT_TRUE(client_);
  const std::string id = std::to_string(client_->windowId());
  ASSERT_TRUE(x_->run({"xdotool", "windowsize", "--sync", id, "1280", "160"}));
  ASSERT_TRUE(x_->run({"xdotool", "windowmove", "--sync", id, "0", "0"}));
  // Inside the pill (centred, 14 below the top), above its text.
  probeX_ = 640;
  probeY_ = 16;
  const auto shown = [&] { return x_->rootPixel(probeX_, probeY_); };
  ASSERT_TRUE(waitUntil("the panel at the top", [&] { return shown() == "208,48,32"; })) << shown();

  startAgent({"VANTREL_NATIVE_VIDEO_CODEC=h264"});
  const RemoteSession session = openLocalSession();
  answer(base_, token_, session.id);
  ASSERT_TRUE(waitUntil(
      "the pill on the screen", [&] { return shown() != "208,48,32"; }, 15s))
      << agent_->output();
  const std::size_t before = peer_->decodedFrames().size();
  ASSERT_TRUE(peer_->waitFor(
      "ten frames with the pill shown", [&] { return peer_->decodedFrames().size() >= before + 10; }, 60s))
      << peer_->decodedFrames().size() << " decoded, " << peer_->undecodableFrames() << " not\n"
      << agent_->output();
  const auto frames = peer_->decodedFrames();
  std::size_t showingThePill = 0;
  for (std::size_t i = before; i < frames.size(); ++i) showingThePill += !coloursNear(frames[i].probeColour, kPaint);
  EXPECT_EQ(showingThePill, 0u) << "of " << frames.size() - before << " frames";
}

TEST_F(NativeVideoEndToEndTest, AnEndedLocalSessionStillCarriesThePublishersStopSignal) {
  startAgent({});
  const RemoteSession session = openLocalSession();
  const std::vector<HttpHeader> auth{{"Authorization", "Bearer " + token_}};
  const std::string sessionURL = base_ + "/v1/controllers/sessions/" + session.id;
  // The host's signals as "type reason", in sequence order.
  auto hostSignals = [&] {
    std::vector<std::string> read;
    LocalAgentReply page = send("GET", sessionURL + "/signals", auth);
    EXPECT_EQ(page.status, 200) << page.body;
    auto decoded = json::decode<SignalsResponse>(page.body);
    if (!decoded.ok()) return read;
    for (const auto& signal : decoded->signals) {
      auto reason = signal.payload.find("reason");
      const std::string* text = reason == signal.payload.end() ? nullptr : reason->second.asString();
      read.push_back(signal.type + " " + (text ? *text : ""));
    }
    return read;
  };
  auto indexOf = [](const std::vector<std::string>& read, const std::string& wanted) {
    return std::find(read.begin(), read.end(), wanted) - read.begin();
  };
  // Its publisher runs once its offer is in the mailbox.
  ASSERT_TRUE(waitUntil(
      "the host's offer signal",
      [&] {
        const auto read = hostSignals();
        return indexOf(read, "offer ") < std::ssize(read);
      },
      std::chrono::seconds(10)))
      << agent_->output();

  LocalAgentReply ended = send("POST", sessionURL + "/end", auth, "{}");
  ASSERT_EQ(ended.status, 200) << ended.body;
  std::vector<std::string> read;
  EXPECT_TRUE(waitUntil(
      "the publisher's stop signal",
      [&] {
        read = hostSignals();
        return indexOf(read, "disconnected native_publisher_stopped") < std::ssize(read);
      },
      std::chrono::seconds(10)))
      << ::testing::PrintToString(read);
  // The end's reason is the session's, not a signal's: only the
  // publisher's stop says "disconnected".
  for (const std::string& signal : read) {
    if (signal.starts_with("disconnected ")) EXPECT_EQ(signal, "disconnected native_publisher_stopped");
  }
  // The controller's own signals to the ended session stay refused.
  EXPECT_EQ(send("POST", sessionURL + "/signals", auth, R"({"type":"disconnected","payload":{}})").status, 409);
}

// Asks the local API for the session again and again from a thread of its
// own, and keeps the longest answer.
class LocalAPIProbe {
 public:
  LocalAPIProbe(std::string url, std::vector<HttpHeader> headers)
      : url_(std::move(url)), headers_(std::move(headers)), thread_([this] { run(); }) {}
  ~LocalAPIProbe() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  std::chrono::milliseconds longest() const {
    std::lock_guard lock(mutex_);
    return longest_;
  }
  std::size_t answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
  }

 private:
  void run() {
    CurlTransport transport(test::httpRuntime());
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      const auto sent = std::chrono::steady_clock::now();
      const LocalAgentReply reply = sendToLocalAgent(transport, "", "GET", url_, headers_);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
      lock.lock();
      longest_ = std::max(longest_, took);
      if (reply.status == 200) ++answered_;
      // A request every 50 ms, not a flood of its own.
      wake_.wait_for(lock, 50ms, [this] { return stopping_; });
    }
  }

  const std::string url_;
  const std::vector<HttpHeader> headers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::chrono::milliseconds longest_{0};
  std::size_t answered_ = 0;
  std::thread thread_;
};

// A peer that stops reading backs the host's transport up (through a relay
// that drops what the host sends); ending its session then must leave the
// local API and the agent's window answering, after a flood of key-frame
// requests and without one.
TEST_F(NativeVideoEndToEndTest, EndingASessionWhosePeerStoppedReadingKeepsTheHostAnswering) {
  paint({"--animate"});
  startAgent({"VANTREL_NATIVE_VIDEO_CODEC=h264", kAgentWithLaunchWindow});
  std::vector<std::string> windows;
  ASSERT_TRUE(waitUntil(
      "the agent's first window",
      [&] {
        windows = x_->windowsWithRole("^Vantrel$", "vantrel-status", true);
        if (windows.empty()) windows = x_->windowsWithRole("^Vantrel$", "vantrel-controller", true);
        return !windows.empty();
      },
      30s))
      << agent_->output();
  std::string whyNot;
  auto watch = UiThreadWatch::start(x_->displayName(), std::stoul(windows.front()), agent_->pid(), whyNot);
  ASSERT_TRUE(watch) << whyNot;
  ASSERT_TRUE(waitUntil(
      "the agent's window answers", [&] { return watch->answered() > 0; }, 30s));

  for (const bool flood : {true, false}) {
    SCOPED_TRACE(flood ? "a flood of key-frame requests, then the peer stops reading" : "the peer stops reading");
    auto relay = UdpStallRelay::start(whyNot);
    ASSERT_TRUE(relay) << whyNot;
    const RemoteSession session = openLocalSession();
    answer(base_, token_, session.id, relay.get());
    ASSERT_TRUE(peer_->waitFor(
        "allChannelsOpen()", [&] { return allChannelsOpen(); }, 20s))
        << agent_->output();
    ASSERT_TRUE(peer_->waitFor(
        "a decoded frame", [&] { return !peer_->decodedFrames().empty(); }, 20s))
        << agent_->output();

    const std::vector<HttpHeader> auth{{"Authorization", "Bearer " + token_}};
    const std::string sessionURL = base_ + "/v1/controllers/sessions/" + session.id;
    watch->reset();
    LocalAPIProbe probe(sessionURL, auth);
    if (flood) {
      const std::string request = *nativeKeyFrameRequestText(session.id);
      std::size_t sent = 0;
      for (int i = 0; i < 20'000 && peer_->sendText(std::string(Label::commands), request); ++i) ++sent;
      EXPECT_GT(sent, 1'000u);
    }
    relay->stopForwardingToPeer();
    ASSERT_TRUE(waitUntil(
        "the host's packets unread for 3 s",
        [&] {
          const auto since = relay->droppingSince();
          return since && std::chrono::steady_clock::now() - *since >= 3s;
        },
        30s));

    const auto endSent = std::chrono::steady_clock::now();
    const LocalAgentReply ended = send("POST", sessionURL + "/end", auth, "{}");
    const auto endTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - endSent);
    ASSERT_EQ(ended.status, 200) << ended.body;
    EXPECT_LT(endTook.count(), 1'000) << "the end took " << endTook.count() << " ms";
    // Whatever the transport still holds on to, the host goes on answering.
    const std::size_t before = probe.answered();
    ASSERT_TRUE(waitUntil(
        "the local API's answers for 3 s after the end",
        [&] { return std::chrono::steady_clock::now() - endSent >= 3s && probe.answered() > before; }, 30s));
    EXPECT_LT(probe.longest().count(), 1'000) << "the local API's slowest answer";
    EXPECT_LT(watch->longestWait().count(), 1'000) << "the agent's window's longest wait";
    peer_.reset();
  }
}

// A controller slower than the stream at the full quality of a screen that
// changes all over every frame: one that reads slowly (its transport's
// receiving thread held on every video message, so its acknowledgements
// fall behind), and one behind a link of a fourteenth of the stream's rate
// with a router's small queue (a weak network: the host's packets beyond it
// are lost). The host sheds what it cannot take and the controller keeps
// getting full-size pictures, well past every grace of the dead-client
// reaper, and is never taken for gone. Behind the lossy link the data
// channels' own transport (GStreamer's SCTP) now and then stops for good
// after losses: the host's frames wait in the channel's buffer above the high
// mark and the link carries only keep-alives. The host must then end the
// session as a stalled send within the reaper's grace, not show it connected.
TEST_F(NativeVideoEndToEndTest, AControllerThatReadsSlowlyKeepsGettingPictures) {
  paint({"--animate", "--noise"});
  startAgent({"VANTREL_NATIVE_VIDEO_CODEC=h264", "VANTREL_NATIVE_DEAD_CLIENT_POLL_SECONDS=1"});
  struct SlowController {
    const char* what;
    std::chrono::microseconds readDelay;
    std::uint64_t linkBytesPerSecond;  // 0: loopback's own
  };
  // 28 Mbit/s is the stream's rate at 1280 x 800 (its floor at full quality).
  const SlowController cases[] = {
      {"reads 20 ms a message", 20ms, 0},
      {"reads 100 ms a message", 100ms, 0},
      {"behind a 2 Mbit/s link", 0us, 250'000},
  };
  for (const auto& slow : cases) {
    SCOPED_TRACE(slow.what);
    const RemoteSession session = openLocalSession();
    std::string whyNot;
    std::unique_ptr<UdpStallRelay> relay;
    if (slow.linkBytesPerSecond) {
      relay = UdpStallRelay::start(whyNot);
      ASSERT_TRUE(relay) << whyNot;
      relay->limitToPeer(slow.linkBytesPerSecond, 100'000);
    }
    peer_ = ControllerTestPeer::start(main_,
                                      {base_,
                                       token_,
                                       controller_,
                                       hostKey_,
                                       session.id,
                                       {},
                                       probeX_,
                                       probeY_,
                                       false,
                                       {},
                                       0,
                                       false,
                                       relay.get(),
                                       slow.readDelay},
                                      whyNot);
    ASSERT_TRUE(peer_) << whyNot;
    ASSERT_TRUE(peer_->waitFor(
        "allChannelsOpen()", [&] { return allChannelsOpen(); }, 20s))
        << agent_->output();
    const auto opened = std::chrono::steady_clock::now();
    const auto disconnected = [&] {
      const auto types = peer_->hostSignalTypes();
      return std::find(types.begin(), types.end(), "disconnected") != types.end();
    };
    // Every five seconds brings new pictures, for longer than the silence,
    // disconnect and stall graces together.
    bool transportStopped = false;
    for (auto until = opened + 5s; until <= opened + 30s; until += 5s) {
      const std::size_t before = peer_->decodedFrames().size();
      const std::uint64_t passedBefore = relay ? relay->passedToPeer() : 0;
      ASSERT_TRUE(peer_->waitFor(
          "the slow controller's time", [&] { return std::chrono::steady_clock::now() >= until; }, 40s));
      const std::size_t inWindow = peer_->decodedFrames().size();
      // A link that has room and carried next to nothing for five seconds
      // (a live stream fills it with a thousand packets): in this window, or,
      // when the stop came within it, in the next.
      if (inWindow == before && relay) {
        const auto idleSince = [&](std::uint64_t passed) { return relay->passedToPeer() - passed < 50; };
        bool stopped = idleSince(passedBefore);
        if (!stopped) {
          const std::uint64_t passedThen = relay->passedToPeer();
          const auto next = std::chrono::steady_clock::now() + 5s;
          ASSERT_TRUE(peer_->waitFor(
              "the link's next five seconds", [&] { return std::chrono::steady_clock::now() >= next; }, 40s));
          stopped = peer_->decodedFrames().size() == before && idleSince(passedThen);
        }
        if (stopped) {
          transportStopped = true;
          break;
        }
      }
      EXPECT_GT(inWindow, before) << "no picture in the "
                                  << std::chrono::duration_cast<std::chrono::seconds>(until - opened).count()
                                  << " s after the channels opened; host signals: "
                                  << ::testing::PrintToString(peer_->hostSignalTypes()) << "; video packets "
                                  << peer_->videoPackets() << ", telemetry messages " << peer_->telemetryMessages()
                                  << ", undecodable frames " << peer_->undecodableFrames() << "; the link passed "
                                  << (relay ? relay->passedToPeer() : 0) << " of the host's packets and dropped "
                                  << (relay ? relay->droppedByLimit() : 0) << "\n"
                                  << agent_->output();
    }
    if (transportStopped) {
      EXPECT_TRUE(peer_->waitFor("the host's end of the stalled session", disconnected, 30s))
          << "the link has stood idle since " << peer_->decodedFrames().size()
          << " pictures; host signals: " << ::testing::PrintToString(peer_->hostSignalTypes()) << "\n"
          << agent_->output();
      std::printf("%s: the transport stopped behind the link; the host ended the session\n", slow.what);
      peer_.reset();
      continue;
    }
    // The controller was slower than the stream: the host shed frames (and
    // the link lost what its queue could not hold).
    EXPECT_GT(peer_->decodedFrames().back().framesDropped, 0);
    EXPECT_EQ(peer_->decodedFrames().back().width, 1280);
    if (relay) EXPECT_GT(relay->droppedByLimit(), 0u);
    EXPECT_FALSE(disconnected()) << ::testing::PrintToString(peer_->hostSignalTypes());
    peer_.reset();
  }
}

TEST_F(NativeVideoEndToEndTest, InputChannelTextFeedsTheTypingSurfaceAndMeetsTheRejectSwitch) {
  startAgent({"VANTREL_BENCHMARK_REJECT_KEYBOARD_TEXT=1"});
  client_ = XTestClient::start(*x_, "Typing target");
  ASSERT_TRUE(client_);
  const RemoteSession session = openLocalSession();
  answer(base_, token_, session.id);
  ASSERT_TRUE(peer_->waitFor(
      "allChannelsOpen()", [&] { return allChannelsOpen(); }, 15s))
      << agent_->output();

  auto surface = [&](const std::string& action, const std::string& id) {
    JSONObject payload;
    if (!action.empty()) payload["action"] = JSONValue::string(action);
    if (!peer_->sendSealedCommand(std::string(Label::commands), "benchmark_typing_surface", payload, id, true))
      return std::string("unsent");
    if (!peer_->waitFor(
            "commandReply(\"command_result\", \"commandId\", \"cmd-\" + id).has_value()",
            [&] { return commandReply("command_result", "commandId", "cmd-" + id).has_value(); }, 5s))
      return std::string("unanswered");
    return jsonText(*commandReply("command_result", "commandId", "cmd-" + id), "status");
  };
  int sequence = 0;
  auto type = [&](const std::string& text) {
    JSONObject payload{{"text", JSONValue::string(text)}, {"benchmarkSequence", JSONValue::number(++sequence)}};
    return peer_->sendSealedCommand(std::string(Label::input), "keyboard_text", payload,
                                    "keyboard_text-" + randomUUIDString(), false);
  };

  // Shown, the surface counts the two characters: its centre turns magenta.
  ASSERT_EQ(surface("", "show-1"), "succeeded");
  ASSERT_TRUE(waitUntil(
      "x_->rootPixel(640, 400) == \"0,0,0\"", [&] { return x_->rootPixel(640, 400) == "0,0,0"; }, 5s))
      << x_->rootPixel(640, 400);
  ASSERT_TRUE(type("ab"));
  EXPECT_TRUE(waitUntil(
      "x_->rootPixel(640, 400) == \"255,13,255\"", [&] { return x_->rootPixel(640, 400) == "255,13,255"; }, 5s))
      << x_->rootPixel(640, 400);

  // Hidden, the switch refuses unarmed text: nothing reaches the window.
  ASSERT_EQ(surface("hide", "hide-1"), "succeeded");
  ASSERT_TRUE(x_->run({"xdotool", "windowactivate", "--sync", std::to_string(client_->windowId())}));
  ASSERT_TRUE(client_->waitForLine("focus_in"));
  const std::size_t before = client_->lineCount();
  ASSERT_TRUE(type("q"));
  EXPECT_FALSE(client_->waitForLine("key_press", before, 1500ms)) << client_->transcript();

  // Armed by the owner's file (the check is cached for a second), it is typed.
  const fs::path arm = home_ / "data" / "Vantrel" / "benchmark-real-keyboard-arm.json";
  fs::create_directories(arm.parent_path());
  std::ofstream(arm) << R"({"armedAt": ")" << VantrelISO8601::format(std::chrono::system_clock::now())
                     << R"(", "expiresSeconds": 60})";
  std::this_thread::sleep_for(1200ms);  // only time ends the cached check
  ASSERT_TRUE(type("z"));
  EXPECT_TRUE(client_->waitForLine("key_press 0x7a z", before, 5s)) << client_->transcript() << agent_->output();
}

TEST_F(NativeVideoEndToEndTest, StreamSettingsCropsTilesAndKeepWarmFramesFollowTheController) {
  paint({"--echo"});
  startAgent({"VANTREL_NATIVE_VIDEO_CODEC=h264", "VANTREL_NATIVE_TILE_LANE=1"});
  const RemoteSession session = openLocalSession();
  answer(base_, token_, session.id);
  ASSERT_TRUE(peer_->waitFor(
      "framesShowingThePaint() >= 5", [&] { return framesShowingThePaint() >= 5; }, 20s))
      << agent_->output();
  EXPECT_EQ(peer_->decodedFrames().front().codec, "h264");

  // A still screen keeps getting frames (about 22 a second; none at all
  // without keep-warm). How many arrive in a given time is the machine's
  // speed: 6 in 2 s with four busy loops on two cores.
  const std::size_t still = peer_->decodedFrames().size();
  EXPECT_TRUE(peer_->waitFor(
      "ten more frames of the still screen", [&] { return peer_->decodedFrames().size() - still >= 10; }, 20s));

  // One typed character is a small change: it goes as a tile.
  ASSERT_TRUE(x_->run({"xdotool", "windowactivate", "--sync", std::to_string(client_->windowId())}));
  peer_->waitFor(
      "false", [] { return false; }, 500ms);
  ASSERT_TRUE(x_->run({"xdotool", "type", "x"}));
  ASSERT_TRUE(peer_->waitFor(
      "!peer_->tiles().empty()", [&] { return !peer_->tiles().empty(); }, 5s));
  const auto tile = peer_->tiles().back().header;
  EXPECT_EQ(tile.format, 1);
  EXPECT_LE(tile.rectWidth * tile.rectHeight, 1280 * 800 / 100);

  // 480p: smaller frames, from a key frame on.
  const auto nativeKey = peer_->decodedFrames().front();
  peer_->postSignal("quality", {{"quality", JSONValue::string("480p")}});
  ASSERT_TRUE(peer_->waitFor(
      "a decoded frame 480 high",
      [&] {
        for (const auto& frame : peer_->decodedFrames()) {
          if (frame.height == 480) return true;
        }
        return false;
      },
      10s));
  const auto frames = peer_->decodedFrames();
  auto first480 = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.height == 480; });
  EXPECT_TRUE(first480->isKeyFrame);
  EXPECT_EQ(first480->width, 768);
  EXPECT_LT(first480->payloadBytes, nativeKey.payloadBytes);

  // A zoomed viewport under "native": a crop at full resolution, its place
  // in the capture-crop fields.
  peer_->postSignal("quality", {{"quality", JSONValue::string("native")},
                                {"viewportX", JSONValue::number(0.35)},
                                {"viewportY", JSONValue::number(0.35)},
                                {"viewportWidth", JSONValue::number(0.3)},
                                {"viewportHeight", JSONValue::number(0.3)}});
  ASSERT_TRUE(peer_->waitFor(
      "a decoded frame with a capture crop",
      [&] {
        for (const auto& frame : peer_->decodedFrames()) {
          if (frame.captureCropX) return true;
        }
        return false;
      },
      10s));
  for (const auto& frame : peer_->decodedFrames()) {
    if (!frame.captureCropX) continue;
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 400);
    EXPECT_EQ(frame.captureCropX, 320);
    EXPECT_EQ(frame.captureCropY, 200);
    EXPECT_EQ(frame.captureScreenWidth, 1280);
    break;
  }
}

// A controller that lost the stream's first key frame on a still screen
// (only the keep-warm repeats follow) asks for one, as a viewer does, and
// the next frame answers it: within a second of the request that got it
// with the codec the agent ships with. HEVC named by the owner is encoded in
// software, a key frame far slower (seconds under a sanitizer on a busy
// machine): there only the answer itself counts.
struct KeyFrameCase {
  const char* name;
  std::vector<std::string> environment;
  const char* codec;  // null: the shipped choice
  std::chrono::milliseconds answeredWithin;
};

class KeyFrameRequestEndToEndTest : public NativeVideoEndToEndTest,
                                    public ::testing::WithParamInterface<KeyFrameCase> {};

TEST_P(KeyFrameRequestEndToEndTest, IsAnsweredOnAStillScreenAfterTheFirstKeyFrameWasLost) {
  paint({});
  startAgent(GetParam().environment);
  const RemoteSession session = openLocalSession();
  std::string whyNot;
  ControllerTestPeer::Options options{base_, token_, controller_, hostKey_, session.id, {}, probeX_, probeY_};
  options.loseFirstFrames = 7;
  peer_ = ControllerTestPeer::start(main_, std::move(options), whyNot);
  ASSERT_TRUE(peer_) << whyNot;

  ASSERT_TRUE(peer_->waitFor(
      "a decoded frame", [&] { return !peer_->decodedFrames().empty(); }, 60s))
      << peer_->framesLost() << " lost, " << peer_->keyFrameRequestsSent().size() << " requests\n"
      << agent_->output();
  EXPECT_EQ(peer_->framesLost(), 7);
  const auto first = peer_->decodedFrames().front();
  EXPECT_TRUE(first.isKeyFrame);
  const char* codec = GetParam().codec;
  EXPECT_EQ(first.codec, codec ? codec : hardwareEncoderAvailable(VideoCodec::hevc) ? "hevc" : "h264");
  EXPECT_TRUE(coloursNear(first.probeColour, kPaint));
  const auto requests = peer_->keyFrameRequestsSent();
  // A loaded host that dropped frames of its own sends a key frame unasked,
  // and it can come before the peer's first request: nothing to time then.
  if (!requests.empty()) {
    auto answered = std::find_if(requests.rbegin(), requests.rend(), [&](auto sent) { return sent <= first.at; });
    ASSERT_NE(answered, requests.rend());
    EXPECT_LT(first.at - *answered, GetParam().answeredWithin) << requests.size() << " requests";
  } else {
    std::printf("the first key frame came before any request\n");
  }
  // The screen stays still: what follows are the cheap repeats, decodable,
  // and with the shipped codec far under 10 KiB a second. Measured over
  // seconds, not frames: a loaded run delivers its first frames in a burst.
  ASSERT_TRUE(peer_->waitFor(
      "ten more frames over three seconds",
      [&] { return peer_->decodedFrames().size() >= 11 && std::chrono::steady_clock::now() - first.at >= 3s; }, 60s));
  EXPECT_EQ(peer_->undecodableFrames(), 0u);
  // Software HEVC, which an owner names, refines a still picture for a while.
  if (codec) return;
  const auto frames = peer_->decodedFrames();
  std::int64_t repeatBytes = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (!frames[i].isKeyFrame) repeatBytes += frames[i].payloadBytes;
  }
  const double seconds = std::chrono::duration<double>(frames.back().at - frames.front().at).count();
  EXPECT_LT(static_cast<double>(repeatBytes) / std::max(seconds, 0.1), 10 * 1024.0)
      << repeatBytes << " bytes in " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Codecs, KeyFrameRequestEndToEndTest,
                         ::testing::Values(KeyFrameCase{"Shipped", {}, nullptr, 1s},
                                           KeyFrameCase{"NamedHEVC", {"VANTREL_NATIVE_VIDEO_CODEC=hevc"}, "hevc", 10s}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session the hosted control plane offers, answered by the test peer; the
// agent runs with `environment` beside the plane's address.
void NativeVideoEndToEndTest::answerHostedSession(FakeControlPlane& plane, std::vector<std::string> environment,
                                                  const std::vector<std::string>& codecs, RemoteSession* session,
                                                  std::vector<std::string> paintOptions) {
  {
    auto store = FileTokenStore::open(tokens());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write("agent-token", VantrelTokenKey::agentToken));
    auto identity = DeviceIdentity::loadOrCreate(*store);
    ASSERT_TRUE(identity);
    hostKey_ = identity->publicKeyBase64URL();
  }
  paint(std::move(paintOptions));
  environment.push_back("VANTREL_ENABLE_CLOUD_AGENT=1");
  environment.push_back("VANTREL_API_URL=" + plane.baseURL());
  ASSERT_NO_FATAL_FAILURE(startAgent(std::move(environment)));
  const RemoteSession offered =
      plane.addPendingSession({{"requestedVideoTransport", JSONValue::string("native_videotoolbox")},
                               {"controllerPublicKey", JSONValue::string(controller_.publicKeyBase64URL())},
                               {"nativeVideoCodecs", JSONValue::stringArray(codecs)}});
  if (session) *session = offered;
  answer(plane.baseURL(), "controller-token", offered.id);
}

std::string planeRequests(const FakeControlPlane& plane) {
  std::string seen = "the plane saw:\n";
  for (const auto& request : plane.requests())
    seen += request.method + " " + request.path + " " + request.body.substr(0, 160) + "\n";
  return seen;
}

// HEVC in software only because the owner names it. The dead-client reaper
// is off here: on a busy machine a sanitized software HEVC encode can leave
// the link without a packet for longer than the reaper's grace, and the
// reaping has a case of its own below.
TEST_F(NativeVideoEndToEndTest, AHostedPlaneSessionStreamsHEVCAndCarriesSealedCommands) {
  FakeControlPlane plane;
  ASSERT_NO_FATAL_FAILURE(
      answerHostedSession(plane, {"VANTREL_NATIVE_VIDEO_CODEC=hevc", "VANTREL_NATIVE_DEAD_CLIENT_REAPER=0"}, {"hevc"}));

  // A few frames tell the codec and the picture. How many come is the
  // machine's speed: a sanitized software HEVC encode gave 30 in 29-80 s
  // beside four busy loops on two cores, and 5 in 90 s beside six.
  ASSERT_TRUE(peer_->waitFor(
      "framesShowingThePaint() >= 3", [&] { return framesShowingThePaint() >= 3; }, 120s))
      << peer_->decodedFrames().size() << " decoded, " << peer_->undecodableFrames() << " not, "
      << framesShowingThePaint() << " showing the paint\n"
      << planeRequests(plane) << agent_->output();
  EXPECT_EQ(peer_->decodedFrames().back().codec, "hevc");
  EXPECT_EQ(peer_->decodedFrames().back().type, "hevc_hvcc_frame");

  // Commands over the session's channel, checked against the pinned key.
  ASSERT_TRUE(peer_->sendSealedCommand(std::string(Label::commands), "pointer_move",
                                       {{"deltaX", JSONValue::number(1)}, {"deltaY", JSONValue::number(0)}}, "hosted-1",
                                       true));
  ASSERT_TRUE(peer_->waitFor(
      "commandReply(\"command_result\", \"commandId\", \"cmd-hosted-1\").has_value()",
      [&] { return commandReply("command_result", "commandId", "cmd-hosted-1").has_value(); }, 5s));
  EXPECT_EQ(jsonText(*commandReply("command_result", "commandId", "cmd-hosted-1"), "status"), "succeeded");
}

TEST_F(NativeVideoEndToEndTest, AHostedPlaneSessionsDeadPeerIsReaped) {
  FakeControlPlane plane;
  RemoteSession session;
  ASSERT_NO_FATAL_FAILURE(
      answerHostedSession(plane, {"VANTREL_NATIVE_DEAD_CLIENT_POLL_SECONDS=1"}, {"hevc", "h264"}, &session));
  ASSERT_TRUE(peer_->waitFor(
      "framesShowingThePaint() >= 5", [&] { return framesShowingThePaint() >= 5; }, 60s))
      << peer_->decodedFrames().size() << " decoded\n"
      << planeRequests(plane) << agent_->output();

  // The peer dies without a word: the host hears silence, counts the
  // disconnect grace (the shipped 10 s) and reaps at its next check (1 s).
  // Whether ICE reports the loss as disconnected or as failed depends on
  // timing; each reason's rule has its own test on virtual time.
  peer_->close();
  const auto killed = std::chrono::steady_clock::now();
  const std::string endPath = "/v1/agent/sessions/" + session.id + "/end";
  auto ended = [&] { return !plane.requestsTo("POST", endPath).empty(); };
  ASSERT_TRUE(waitUntil("the session's end at the control plane", ended, 40s)) << agent_->output();
  // The silence (5 s), the grace, one check, and room for a loaded
  // sanitized run.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s + 10s + 1s + 4s);
  EXPECT_NE(plane.requestsTo("POST", endPath).front().body.find("\"native_dead_client_"), std::string::npos)
      << plane.requestsTo("POST", endPath).front().body;
}

// The peer is handed a DATA chunk without user data and aborts the SCTP
// association, as the transport's standard has it, while ICE and DTLS stay
// up: the host hears the ABORT, its channels close, and the reaper ends the
// session as a dead transport at once, long before silence and the
// disconnect grace (5 s + 10 s) would. The screen is still and sends no
// keep-warm frames, so no failed send of the host's own gives it away.
TEST_F(NativeVideoEndToEndTest, AHostedPlaneSessionWhoseAssociationIsAbortedIsReapedAsADeadTransport) {
  test::SctpDecoderTap tap;
  FakeControlPlane plane;
  RemoteSession session;
  ASSERT_NO_FATAL_FAILURE(
      answerHostedSession(plane, {"VANTREL_NATIVE_DEAD_CLIENT_POLL_SECONDS=1", "VANTREL_NATIVE_KEEP_WARM_HEARTBEAT=0"},
                          {"h264"}, &session, {}));
  ASSERT_TRUE(peer_->waitFor(
      "a decoded frame", [&] { return !peer_->decodedFrames().empty(); }, 60s))
      << planeRequests(plane) << agent_->output();
  ASSERT_EQ(tap.decoders(), 1u) << "the peer's own; the host's is in its process";
  ASSERT_TRUE(peer_->waitFor(
      "tap.learned(0)", [&] { return tap.learned(0); }, 10s));

  const std::string endPath = "/v1/agent/sessions/" + session.id + "/end";
  ASSERT_TRUE(plane.requestsTo("POST", endPath).empty());
  const auto aborted = std::chrono::steady_clock::now();
  ASSERT_TRUE(tap.injectEmptyData(0, 0));
  ASSERT_TRUE(waitUntil(
      "the session's end at the control plane", [&] { return !plane.requestsTo("POST", endPath).empty(); }, 30s))
      << agent_->output();
  EXPECT_LT(std::chrono::steady_clock::now() - aborted, 8s);
  EXPECT_NE(plane.requestsTo("POST", endPath).front().body.find("\"native_dead_client_transport_dead\""),
            std::string::npos)
      << plane.requestsTo("POST", endPath).front().body;
}

TEST_F(NativeVideoEndToEndTest, AWebRTCSessionStreamsTheScreenAsATrackBesideItsSixChannels) {
  paint({"--animate"});
  // Two encoder threads cut each frame into two slices.
  startAgent({"VANTREL_PREFERRED_VIDEO_CODEC=h264", "VANTREL_NATIVE_ENCODER_THREADS=2"});
  const RemoteSession session = openLocalSession("webrtc");
  answer(base_, token_, session.id);

  ASSERT_TRUE(peer_->waitFor(
      "peer_->offerPayload().has_value()", [&] { return peer_->offerPayload().has_value(); }, 15s))
      << agent_->output();
  EXPECT_EQ(*peer_->offerPayload()->at("role").asString(), "screen-share-offer");
  const std::string offerSdp = *peer_->offerPayload()->at("sdp").asString();
  EXPECT_NE(offerSdp.find("m=video"), std::string::npos);
  EXPECT_NE(offerSdp.find("a=sendonly"), std::string::npos);

  ASSERT_TRUE(peer_->waitFor(
      "allChannelsOpen(DataChannelPublisherKind::webRTC)",
      [&] { return allChannelsOpen(DataChannelPublisherKind::webRTC); }, 15s))
      << agent_->output();
  const auto channels = peer_->channels();
  const auto wanted = dataChannelsOpenedBy(DataChannelPublisherKind::webRTC);
  ASSERT_EQ(channels.size(), wanted.size());
  for (std::size_t i = 0; i < channels.size(); ++i) EXPECT_EQ(channels[i].label, wanted[i].label);

  // 120 frames of the track, depayloaded and decoded, show the window.
  ASSERT_TRUE(peer_->waitFor(
      "framesShowingThePaint() >= 120", [&] { return framesShowingThePaint() >= 120; }, 40s))
      << peer_->decodedFrames().size() << " decoded, " << peer_->undecodableFrames() << " not\n"
      << agent_->output();
  EXPECT_EQ(peer_->decodedFrames().front().codec, "h264");
  EXPECT_EQ(peer_->decodedFrames().front().width, 1280);
  // Whole pictures only: a key frame's slices arrive as one access unit.
  EXPECT_EQ(peer_->undecodableFrames(), 0u);
  // What was encoded before the transport's keys were agreed is lost; a key
  // frame follows as soon as the connection is up (the encoder's own
  // interval is 8 s).
  EXPECT_LT(peer_->trackUnitsBeforeFirstKeyFrame(), 60u);

  const std::string now = VantrelISO8601::format(std::chrono::system_clock::now());
  ASSERT_TRUE(peer_->sendText(std::string(Label::commands),
                              json::encode(VantrelDirectPingMessage("ping-w", session.id, now)).value()));
  ASSERT_TRUE(peer_->waitFor(
      "commandReply(\"pong\", \"pingId\", \"ping-w\").has_value()",
      [&] { return commandReply("pong", "pingId", "ping-w").has_value(); }, 5s));

  ASSERT_TRUE(peer_->sendPlaintextCommand("keyboard_text", {{"text", JSONValue::string("no")}}, "plain-w"));
  ASSERT_TRUE(peer_->waitFor(
      "commandReply(\"command_result\", \"commandId\", \"plain-w\").has_value()",
      [&] { return commandReply("command_result", "commandId", "plain-w").has_value(); }, 5s));
  auto plain = *commandReply("command_result", "commandId", "plain-w");
  EXPECT_EQ(jsonText(plain, "status"), "failed");
  EXPECT_EQ(jsonString(jsonMember(jsonMember(plain, "result"), "reason")), "plaintext_command_rejected");
  EXPECT_EQ(jsonString(jsonMember(jsonMember(plain, "result"), "transport")), "webrtc_data_channel");

  ASSERT_TRUE(x_->run({"xdotool", "mousemove", "200", "200"}));
  ASSERT_TRUE(peer_->sendSealedCommand(std::string(Label::input), "pointer_move",
                                       {{"deltaX", JSONValue::number(30)}, {"deltaY", JSONValue::number(20)}},
                                       "pointer_move-" + randomUUIDString(), false));
  EXPECT_TRUE(peer_->waitFor(
      "pointer() == std::make_pair(230, 220)", [&] { return pointer() == std::make_pair(230, 220); }, 5s))
      << pointer().first;

  // The controller leaves: the publisher stops and says so.
  peer_->postSignal("disconnected", {});
  EXPECT_TRUE(peer_->waitFor(
      "the host's signal with the reason",
      [&] {
        for (const auto& payload : peer_->hostSignalPayloads()) {
          auto reason = payload.find("reason");
          if (reason != payload.end() && reason->second.asString() &&
              *reason->second.asString() == "publisher_stopped") {
            return true;
          }
        }
        return false;
      },
      10s))
      << agent_->output();
}

// Asked for HEVC, the offer lists H.264 after it; the track and its
// encoder follow whichever the answer keeps.
TEST_F(NativeVideoEndToEndTest, AWebRTCSessionAskedForHEVCSendsTheCodecTheAnswerPicked) {
  paint({"--animate"});
  startAgent({"VANTREL_PREFERRED_VIDEO_CODEC=h265"});
  for (const bool decline : {false, true}) {
    SCOPED_TRACE(decline ? "an answer without H.265" : "an answer with both");
    declineHEVC_ = decline;
    const RemoteSession session = openLocalSession("webrtc");
    answer(base_, token_, session.id);
    ASSERT_TRUE(peer_->waitFor(
        "peer_->offerPayload().has_value()", [&] { return peer_->offerPayload().has_value(); }, 15s))
        << agent_->output();
    const std::string offer = *peer_->offerPayload()->at("sdp").asString();
    const auto h265 = offer.find("H265/90000");
    const auto h264 = offer.find("H264/90000");
    ASSERT_NE(h265, std::string::npos) << offer;
    ASSERT_NE(h264, std::string::npos) << offer;
    EXPECT_LT(h265, h264) << offer;
    // Enough frames to tell the codec: a sanitized software HEVC encode on a
    // busy machine gave 18 in 40 s.
    ASSERT_TRUE(peer_->waitFor(
        "framesShowingThePaint() >= 10", [&] { return framesShowingThePaint() >= 10; }, 90s))
        << peer_->decodedFrames().size() << " decoded, " << peer_->undecodableFrames() << " not\n"
        << agent_->output();
    for (const auto& frame : peer_->decodedFrames()) ASSERT_EQ(frame.codec, decline ? "h264" : "hevc");
    const LocalAgentReply ended = send("POST", base_ + "/v1/controllers/sessions/" + session.id + "/end",
                                       {{"Authorization", "Bearer " + token_}}, "{}");
    ASSERT_EQ(ended.status, 200) << ended.body;
    peer_.reset();
  }
}

// What the controller received of the track between two moments.
struct ReceivedRate {
  double bitsPerSecond = 0;
  double bitsPerFrame = 0;
  double framesPerSecond = 0;
  std::size_t keyFrames = 0;
  std::int64_t height = 0;
};
ReceivedRate receivedBetween(const std::vector<ControllerTestPeer::DecodedFrame>& frames,
                             std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  ReceivedRate rate;
  std::int64_t bytes = 0;
  std::size_t count = 0;
  for (const auto& frame : frames) {
    if (frame.at < from || frame.at >= to) continue;
    bytes += frame.payloadBytes;
    ++count;
    rate.keyFrames += frame.isKeyFrame;
    rate.height = frame.height;
  }
  const double seconds = std::chrono::duration<double>(to - from).count();
  rate.bitsPerSecond = static_cast<double>(bytes) * 8 / seconds;
  rate.framesPerSecond = static_cast<double>(count) / seconds;
  rate.bitsPerFrame = count ? static_cast<double>(bytes) * 8 / static_cast<double>(count) : 0;
  return rate;
}

TEST_F(NativeVideoEndToEndTest, TheTrackHoldsThePresetsMaximumRateTheFrameRateCapAndKeyFrameInterval) {
  // Random pixels: the encoder spends whatever its rate control allows.
  paint({"--animate", "--noise"});
  startAgent({"VANTREL_PREFERRED_VIDEO_CODEC=h264", "VANTREL_TARGET_FPS=30", "VANTREL_NATIVE_KEYFRAME_INTERVAL=30"});
  const RemoteSession session = openLocalSession("webrtc");
  answer(base_, token_, session.id);
  ASSERT_TRUE(peer_->waitFor(
      "peer_->offerPayload().has_value()", [&] { return peer_->offerPayload().has_value(); }, 15s))
      << agent_->output();
  peer_->postSignal("quality", {{"quality", JSONValue::string("360p")}});
  // Measured from the preset's first picture: the session starts at the
  // screen's size, and on a busy machine the switch can take seconds.
  auto firstOfThePreset = [&]() -> std::optional<std::chrono::steady_clock::time_point> {
    for (const auto& frame : peer_->decodedFrames())
      if (frame.height == 360) return frame.at;
    return std::nullopt;
  };
  ASSERT_TRUE(peer_->waitFor(
      "a picture of 360 lines", [&] { return firstOfThePreset().has_value(); }, 30s))
      << agent_->output();
  const auto first = *firstOfThePreset();
  ASSERT_TRUE(peer_->waitFor(
      "std::chrono::steady_clock::now() > first + 8s", [&] { return std::chrono::steady_clock::now() > first + 8s; },
      20s));

  const auto frames = peer_->decodedFrames();
  // The preset's maximum (2.4 Mbit/s) once the link is proven, at most 30
  // frames a second (the screen changes 60 times), a key frame every 30.
  const ReceivedRate held = receivedBetween(frames, first + 3s, first + 8s);
  const WebRTCQualityLimits limits =
      webRTCQualityLimits(WebRTCTransportSettings::from(environmentFrom({})), ScreenStreamQuality::p360);
  // The encoder's rate control gives every frame at least the cap's share
  // at the frame rate cap, and the stream never goes over the cap. A loaded
  // run captures fewer frames than the cap, and the rate control then gives
  // each of them more than that share (seen: 1.35 and 1.6 times at 12 and
  // 13 frames a second with four busy loops on two cores), so the share
  // bounds a frame from below and the cap the second from above.
  const double cap = static_cast<double>(limits.rtpMax);
  EXPECT_GE(held.bitsPerFrame * 30, 0.75 * cap);
  EXPECT_LE(held.bitsPerSecond, 1.25 * cap);
  // The cap bounds the rate from above. How close a run comes to it is the
  // machine's speed (a loaded sanitized run encodes fewer than 16 a second),
  // so the rate reached is measured by benchmarks/webrtc_track.sh instead.
  // Frames are counted as they arrive, and a loaded run delivers the ones it
  // held back in bursts (32.4 and 39.4 seen); without the cap the peer gets
  // the screen's 60.
  EXPECT_LE(held.framesPerSecond, 45);
  // A key frame every 30 frames encoded, however many a loaded run encodes
  // in the 5 s measured.
  EXPECT_NEAR(static_cast<double>(held.keyFrames), held.framesPerSecond * 5 / 30, 1);
  EXPECT_EQ(held.height, 360);
  std::printf("held %.0f bit/s (%.0f bit per frame) at %.1f frames/s, %zu key frames, height %lld, %zu undecodable\n",
              held.bitsPerSecond, held.bitsPerFrame, held.framesPerSecond, held.keyFrames,
              static_cast<long long>(held.height), peer_->undecodableFrames());
}

// A browser takes the track as the agent ships, from a moving screen and
// from a still one, whose pictures after the first are the keep-warm
// repeats: it decodes them as pictures (a stream it could not decode would
// get through only the key frames it asks for, one a second at most).
// A browser answers a WebRTC session of the running agent and decodes
// H.264 from its track, with every channel and the track's ids.
void NativeVideoEndToEndTest::browserDecodesTheTrack(const fs::path& browserDir) {
  // A browser is a peer of its own make: its answer, its candidates and its
  // decoder, not another webrtcbin's.
  const std::size_t channels = dataChannelsOpenedBy(DataChannelPublisherKind::webRTC).size();
  // The browser starts first and is told the session once it is ready: the
  // session's connect grace (60 s as shipped) runs from its opening, and
  // Chromium's start alone took over 60 s on a loaded machine.
  // Its standard input is a socket: a browser gone before the line is
  // written fails the send with EPIPE instead of raising SIGPIPE here.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  FileDescriptor toBrowser(ends[0]);
  FileDescriptor browserInput(ends[1]);
  auto browser = ChildProcess::spawnCapturingAll(
      {"node", (browserDir / "answer.mjs").string(), base_, "-", "-", "60", std::to_string(channels)}, {},
      browserInput.get());
  browserInput.close();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->waitForOutput("READY", 150s)) << browser->output();
  const RemoteSession session = openLocalSession("webrtc");
  const std::string line = token_ + " " + session.id + "\n";
  ASSERT_EQ(::send(toBrowser.get(), line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()))
      << browser->output();
  // The script gives the session 60 s from here.
  const bool decoded = browser->waitForOutput("DECODED ", 90s);
  const int status = browser->wait();
  ASSERT_TRUE(decoded) << browser->output() << "\n--- agent\n" << agent_->output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << browser->output();
  std::smatch match;
  const std::string output = browser->output();
  ASSERT_TRUE(std::regex_search(output, match,
                                std::regex("DECODED ([0-9]+) (video/H264)[^\n]* ([0-9]+)x([0-9]+) "
                                           "channels=([0-9]+) keys=([0-9]+)")))
      << output;
  EXPECT_GE(std::stoi(match[1]), 60);
  EXPECT_EQ(match[3], "1280");
  EXPECT_EQ(match[4], "800");
  EXPECT_EQ(std::stoul(match[5]), channels);
  EXPECT_LE(std::stoi(match[6]), 10) << "key frames among " << match[1] << " pictures";
  // The offer names the screen's stream and track in its a=msid, and the
  // browser reports both as the track's.
  const std::string track = "vantrel-screen-" + session.id;
  EXPECT_NE(output.find("MSID vantrel-screen " + track + "\n"), std::string::npos) << output;
  EXPECT_TRUE(std::regex_search(output, match, std::regex("TRACK ([^ \n]+) ([^ \n]+)"))) << output;
  EXPECT_EQ(match[1], "vantrel-screen");
  EXPECT_EQ(match[2], track);
  const LocalAgentReply ended = send("POST", base_ + "/v1/controllers/sessions/" + session.id + "/end",
                                     {{"Authorization", "Bearer " + token_}}, "{}");
  ASSERT_EQ(ended.status, 200) << ended.body;
}

TEST_F(NativeVideoEndToEndTest, HeadlessChromiumAnswersAWebRTCSessionAndDecodesTheScreenTrack) {
  const fs::path browserDir = browserScriptsFolder();
  if (auto missing = missingHeadlessChromium()) VANTREL_SKIP_MISSING_SERVICE(*missing);
  paint({"--animate"});
  // The agent as it ships: a browser decodes H.264 over WebRTC, not H.265,
  // and that is what a machine without a hardware HEVC encoder offers.
  startAgent({});
  for (const bool still : {false, true}) {
    SCOPED_TRACE(still ? "still screen" : "moving screen");
    if (still) {
      client_.reset();
      paint({});
    }
    browserDecodesTheTrack(browserDir);
    if (HasFatalFailure()) return;
  }
}

// Where H.265 is offered first (hardware, or the owner's choice), a browser
// answers with the H.264 listed after it, and the track sends that.
TEST_F(NativeVideoEndToEndTest, HeadlessChromiumTakesTheH264OfferedAfterH265) {
  const fs::path browserDir = browserScriptsFolder();
  if (auto missing = missingHeadlessChromium()) VANTREL_SKIP_MISSING_SERVICE(*missing);
  paint({"--animate"});
  startAgent({"VANTREL_PREFERRED_VIDEO_CODEC=h265"});
  browserDecodesTheTrack(browserDir);
}

// Audio is the same on either kind of session.
struct AudioCase {
  const char* transport;
  DataChannelPublisherKind kind;
};

class PublisherAudioEndToEndTest : public NativeVideoEndToEndTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(PublisherAudioEndToEndTest, SystemAudioGoesOutAsPacketsAndThePhoneMicrophoneReachesTheRing) {
  auto pulse = PulseAudioTestServer::start();
  ASSERT_TRUE(pulse) << "pulseaudio did not start";
  paint({"--animate"});
  const fs::path ring = home_ / "phone-mic.ring";
  const fs::path driver = home_ / "VantrelPhoneMic.driver";
  fs::create_directories(driver);
  // The status window's microphone row, read through the status FIFO.
  StatusMenuDriver status(home_ / "status.fifo");
  startAgent({"VANTREL_PREFERRED_VIDEO_CODEC=h264", pulse->environment(), "VANTREL_ENABLE_VIRTUAL_MIC_INPUT=1",
              "VANTREL_VIRTUAL_MIC_RING_PATH=" + ring.string(), "VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE=" + driver.string(),
              status.environmentEntry()});
  ASSERT_TRUE(status.attach(*agent_)) << agent_->output();
  auto microphoneRow = [&]() -> std::string {
    const auto texts = status.window();
    const auto row = texts.find("label iPhoneMicrophoneValue");
    return row == texts.end() ? "(no row)" : row->second;
  };
  EXPECT_EQ(microphoneRow(),
            "Vantrel iPhone Microphone is available but not selected as the Mac input, waiting for the first live "
            "mic session.");
  const RemoteSession session = openLocalSession(GetParam().transport);
  microphoneTrack_ = true;
  answer(base_, token_, session.id);
  ASSERT_TRUE(peer_->waitFor(
      "allChannelsOpen(GetParam().kind)", [&] { return allChannelsOpen(GetParam().kind); }, 20s))
      << agent_->output();

  // System audio on: a 1 kHz tone played into the sink arrives as packets.
  auto control = [&](bool enabled) {
    VantrelMacAudioControlMessage message(session.id, enabled,
                                          VantrelISO8601::format(std::chrono::system_clock::now()));
    ASSERT_TRUE(peer_->sendText(std::string(Label::commands), json::encode(message).value()));
  };
  control(true);
  const fs::path tone = home_ / "tone.raw";
  {
    const Bytes pcm = sineStereo(1'000, 48'000 * 3);
    std::ofstream(tone, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  }
  auto player = ChildProcess::spawnCapturingAll(
      {"pacat", "--playback", "--format=s16le", "--rate=48000", "--channels=2", tone.string()}, {pulse->environment()});
  ASSERT_TRUE(player);
  ASSERT_TRUE(peer_->waitFor(
      "peer_->systemAudioPackets().size() >= 150", [&] { return peer_->systemAudioPackets().size() >= 150; }, 15s))
      << agent_->output();
  auto packets = peer_->systemAudioPackets();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].sequence, i + 1);
    EXPECT_EQ(packets[i].channels, 2);
    EXPECT_EQ(packets[i].sampleRate, 48'000);
  }
  // The last second of what came holds the tone.
  const std::vector<VantrelMacAudioPacket::Decoded> recent(packets.end() - 100, packets.end());
  EXPECT_NEAR(leftFrequency(recent), 1'000, 30);

  // Off: the packets stop; what was already on its way may still land.
  control(false);
  std::size_t arrived = peer_->systemAudioPackets().size();
  auto lastArrival = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer_->waitFor(
      "no packet for a second",
      [&] {
        if (const std::size_t now = peer_->systemAudioPackets().size(); now != arrived) {
          arrived = now;
          lastArrival = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - lastArrival >= 1s;
      },
      10s))
      << arrived << " packets";
  player->stop();

  // What the sound server's output plays from here on, in small fragments
  // so that stopping the recorder loses almost nothing. Its low latency is
  // the sink's too, once what the idle sink rendered ahead (up to 2 s, which
  // a null sink does not take back for a new stream) has played out.
  const fs::path heard = home_ / "heard.raw";
  auto recorder = ChildProcess::spawnCapturingAll({"parec", "--device=vantrel_null.monitor", "--latency-msec=10",
                                                   "--format=s16le", "--rate=48000", "--channels=1", heard.string()},
                                                  {pulse->environment()});
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(peer_->waitFor(
      "the sink's latency under 50 ms", [&] { return pulse->sinkLatencyMicroseconds().value_or(1'000'000) < 50'000; },
      10s));
  // A phone sends 10 ms of audio every 10 ms; a late sender catches up at
  // once, as a network delivers what it held back.
  auto paced = [&](std::uint64_t pieces, const std::function<void(std::uint64_t piece)>& send) {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t piece = 0; piece < pieces; ++piece) {
      std::this_thread::sleep_until(start + piece * 10ms);
      send(piece);
    }
  };

  // The phone's microphone as a second of 440 Hz packets, cut from one
  // unbroken tone: played, and in the ring with the position at the frames
  // fed.
  constexpr std::uint64_t kPackets = 100;
  const Bytes mono = monoOf(sineStereo(440, 480 * kPackets));
  std::string receiving;
  paced(kPackets, [&](std::uint64_t piece) {
    const std::uint64_t sequence = piece + 1;
    auto packet = VantrelMacAudioPacket::encode(1, 48'000, 480, sequence, sequence * 10'000'000,
                                                std::span(mono).subspan(piece * 960, 960));
    ASSERT_TRUE(packet);
    ASSERT_TRUE(peer_->sendBinary(std::string(Label::phoneMicrophone), *packet));
    // While packets come, the row says so (it is probed once a second or so).
    if (sequence % 20 == 0 && receiving.find("last packet") == std::string::npos) receiving = microphoneRow();
  });
  // The row counts a packet as recent for 3 s, and a loaded agent probes
  // late.
  (void)peer_->waitFor(
      "the microphone row's last packet",
      [&] {
        if (receiving.find("last packet") == std::string::npos) receiving = microphoneRow();
        return receiving.find("last packet") != std::string::npos;
      },
      2s);
  EXPECT_TRUE(
      receiving.starts_with("Vantrel iPhone Microphone is available but not selected as the Mac input, last "
                            "packet "))
      << receiving;
  auto position = [&]() -> std::uint64_t {
    std::ifstream in(ring, std::ios::binary);
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() != 192'128 || std::string(bytes.begin(), bytes.begin() + 4) != "VNMP") return 0;
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[32 + static_cast<std::size_t>(i)];
    return value;
  };
  // The microphone channel never retransmits, so a loaded machine may lose a
  // few packets: wait until the position settles, then check whole frames.
  std::uint64_t last = position();
  for (int round = 0; round < 10 && last != kPackets * 480; ++round) {
    (void)peer_->waitFor(
        "a while of playing", [] { return false; }, 500ms);
    const std::uint64_t now = position();
    if (now == last && now != 0) break;
    last = now;
  }
  EXPECT_GE(last, kPackets * 480 * 8 / 10);
  EXPECT_LE(last, kPackets * 480);
  EXPECT_EQ(last % 480, 0u);

  // The same microphone as an Opus track, a second of a 600 Hz tone in
  // 10 ms pieces (six whole periods each): decoded on the host, it is heard
  // on the sound server's output and lands in the ring too.
  constexpr std::uint64_t kPieces = 100;
  const Bytes trackTone = monoOf(sineStereo(600, 480));
  const std::uint64_t beforeTrack = position();
  const auto trackStart = std::chrono::steady_clock::now();
  paced(kPieces, [&](std::uint64_t) {
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - trackStart);
    ASSERT_TRUE(peer_->sendMicrophoneTrack(trackTone, static_cast<std::uint64_t>(at.count()) + 1)) << agent_->output();
  });
  std::uint64_t afterTrack = position();
  for (int round = 0; round < 10 && afterTrack - beforeTrack < 24'000; ++round) {
    (void)peer_->waitFor(
        "a while of playing", [] { return false; }, 300ms);
    afterTrack = position();
  }
  EXPECT_GE(afterTrack - beforeTrack, 24'000u) << agent_->output();
  EXPECT_LE(afterTrack - beforeTrack, 48'000u + 1'920u);
  // The last of it plays out.
  (void)peer_->waitFor(
      "a while of playing", [] { return false; }, 700ms);
  recorder->stop();
  std::ifstream in(heard, std::ios::binary);
  const Bytes recorded(std::istreambuf_iterator<char>(in), {});
  const std::vector<std::int16_t> samples = samplesOf(recorded);

  // Each source plays on without holes: from its first 10 ms window, the
  // windows over the middle of the time it was sent (past the output's
  // start, before the tail a late start leaves) carry its tone.
  struct Source {
    const char* name;
    double hz;
    std::uint64_t windows;
  };
  for (const Source& source : {Source{"packets", 440, kPackets}, Source{"track", 600, kPieces}}) {
    SCOPED_TRACE(source.name);
    std::vector<bool> toned;
    for (std::size_t at = 0; at + 480 <= samples.size(); at += 480) {
      toned.push_back(std::abs(stretchHz(std::span(samples).subspan(at, 480)) - source.hz) < source.hz / 10);
    }
    // Where the source starts: three windows in a row, as one window where
    // another tone breaks off can read as this one.
    const auto first = std::search_n(toned.begin(), toned.end(), 3, true);
    ASSERT_NE(first, toned.end()) << recorded.size() << " bytes recorded";
    const std::size_t from = static_cast<std::size_t>(first - toned.begin()) + source.windows / 10;
    const std::size_t to = std::min(toned.size(), from + source.windows * 7 / 10);
    const auto count = std::count(toned.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                                  toned.begin() + static_cast<std::ptrdiff_t>(to), true);
    // Six in ten: loaded sanitized runs keep two in three or more, playback
    // whose cap drops what does not really wait far fewer.
    EXPECT_GE(count, static_cast<std::ptrdiff_t>(source.windows * 7 / 10 * 6 / 10)) << [&] {
      std::string map;
      for (bool on : toned) map += on ? '#' : '.';
      return map;
    }();
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, PublisherAudioEndToEndTest,
                         ::testing::Values(AudioCase{"webrtc", DataChannelPublisherKind::webRTC},
                                           AudioCase{"native_videotoolbox", DataChannelPublisherKind::nativeVideo}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                           return std::string(info.param.kind == DataChannelPublisherKind::webRTC ? "WebRTC"
                                                                                                  : "Native");
                         });

// The driver's end of the socket transport: a datagram socket bound where
// the agent is told to send.
class DatagramSocketReceiver {
 public:
  explicit DatagramSocketReceiver(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (fd_ < 0 || text.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~DatagramSocketReceiver() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return fd_ >= 0; }
  // The next datagram, or absent after `timeout`.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    Bytes buffer(70'000);
    const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (count < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(count));
    return buffer;
  }

 private:
  int fd_ = -1;
};

TEST_F(NativeVideoEndToEndTest, ThePhoneMicrophoneGoesToTheDriversSocketAndTheRowFollowsTheDefaultInput) {
  auto pulse = PulseAudioTestServer::start();
  ASSERT_TRUE(pulse) << "pulseaudio did not start";
  paint({});
  const fs::path driver = home_ / "VantrelPhoneMic.driver";
  fs::create_directories(driver);
  const fs::path ring = home_ / "phone-mic.ring";
  const fs::path socketPath = home_ / "mic.sock";
  DatagramSocketReceiver driverSocket(socketPath);
  ASSERT_TRUE(driverSocket.bound()) << socketPath;
  StatusMenuDriver status(home_ / "status.fifo");
  startAgent({"VANTREL_PREFERRED_VIDEO_CODEC=h264", pulse->environment(), "VANTREL_ENABLE_VIRTUAL_MIC_INPUT=1",
              "VANTREL_VIRTUAL_MIC_SOCKET=" + socketPath.string(), "VANTREL_VIRTUAL_MIC_RING_PATH=" + ring.string(),
              "VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE=" + driver.string(), status.environmentEntry()});
  ASSERT_TRUE(status.attach(*agent_)) << agent_->output();

  // The row follows the sound server's default input: selected while it is
  // the virtual microphone's device, not once another source is chosen.
  auto pactl = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"env", pulse->environment(), "pactl"});
    return x_->run(arguments).has_value();
  };
  auto rowReads = [&](const std::string& wanted) {
    std::string row;
    return waitUntil("the microphone row to read " + wanted,
                     [&] {
                       const auto texts = status.window();
                       const auto found = texts.find("label iPhoneMicrophoneValue");
                       row = found == texts.end() ? "(no row)" : found->second;
                       return row == wanted;
                     })
           << " (it reads " << row << ")";
  };
  const std::string device(kVirtualMicrophoneDeviceIdentifier);
  ASSERT_TRUE(pactl({"load-module", "module-null-source", "source_name=" + device}));
  ASSERT_TRUE(pactl({"set-default-source", device}));
  EXPECT_TRUE(
      rowReads("Vantrel iPhone Microphone is selected as the Mac input, waiting for the first live mic session."));
  ASSERT_TRUE(pactl({"set-default-source", "vantrel_null.monitor"}));
  EXPECT_TRUE(rowReads(
      "Vantrel iPhone Microphone is available but not selected as the Mac input, waiting for the first live mic "
      "session."));

  // Packets over a WebRTC session reach the socket as "VNMI" frames, one
  // datagram each, 48 kHz mono with the samples sent; the ring stays unmade.
  const RemoteSession session = openLocalSession("webrtc");
  answer(base_, token_, session.id);
  ASSERT_TRUE(peer_->waitFor(
      "allChannelsOpen(DataChannelPublisherKind::webRTC)",
      [&] { return allChannelsOpen(DataChannelPublisherKind::webRTC); }, 20s))
      << agent_->output();
  const Bytes mono = monoOf(sineStereo(440, 480));
  // Read as they come, as a driver would: the socket queues only a few
  // datagrams and the agent drops what does not fit.
  std::vector<MacVirtualMicrophoneFrame::Decoded> frames;
  auto take = [&](std::chrono::milliseconds timeout) {
    while (auto datagram = driverSocket.receive(timeout)) {
      auto frame = MacVirtualMicrophoneFrame::decode(*datagram);
      EXPECT_TRUE(frame) << datagram->size() << " bytes";
      if (frame) frames.push_back(*frame);
      timeout = 0ms;
    }
  };
  for (std::uint64_t sequence = 1; sequence <= 20; ++sequence) {
    auto packet = VantrelMacAudioPacket::encode(1, 48'000, 480, sequence, sequence * 10'000'000, mono);
    ASSERT_TRUE(packet);
    ASSERT_TRUE(peer_->sendBinary(std::string(Label::phoneMicrophone), *packet));
    peer_->waitFor(
        "false", [] { return false; }, 20ms);
    take(0ms);
  }
  for (int round = 0; round < 10 && frames.size() < 20; ++round) take(300ms);
  // The microphone channel never retransmits: a loaded machine may lose a few.
  ASSERT_GE(frames.size(), 15u) << agent_->output();
  const auto sent = samplesOf(mono);
  // Numbered from 1; a stalled reader could cost a few, never reorder them.
  EXPECT_EQ(frames.front().sequence, 1u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) EXPECT_GT(frames[i].sequence, frames[i - 1].sequence);
    EXPECT_EQ(frames[i].channels, 1);
    EXPECT_EQ(frames[i].sampleRate, 48'000);
    EXPECT_EQ(frames[i].frameCount, 480);
  }
  const auto received = samplesOf(frames.front().pcm16InterleavedLittleEndian);
  ASSERT_EQ(received.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_NEAR(received[i], sent[i], 1) << "sample " << i;
  EXPECT_FALSE(fs::exists(ring));
}

}  // namespace
}  // namespace vantrel::test
