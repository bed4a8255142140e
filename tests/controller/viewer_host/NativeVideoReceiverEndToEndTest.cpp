// The viewer's receiver against the real agent under a private Xvfb: it
// answers the host's native offer over the local API's signals, renders the
// painted screen, sends sealed input on the data channels (and refuses what
// it cannot seal), and stops with a "disconnected" signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "controller/viewer/NativeVideoReceiver.h"
#include "core/api/APIClient.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "platform/http/CurlTransport.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalNativeSession.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
namespace Text = MacNativeReceiverStatus;

constexpr std::uint32_t kPaint = 0xd03020;

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 40) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance)
      return false;
  }
  return true;
}

std::uint32_t colourAt(const RasterImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return (std::uint32_t{image.bgrx[at + 2]} << 16) | (std::uint32_t{image.bgrx[at + 1]} << 8) | image.bgrx[at];
}

class NativeVideoReceiverEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTREL_START_X_OR_SKIP(x_);
    client_ = XTestClient::start(*x_, "Painted", {"--fill", "d03020", "--animate"});
    ASSERT_TRUE(client_);
    const std::string id = std::to_string(client_->windowId());
    ASSERT_TRUE(x_->run({"xdotool", "windowmove", "--sync", id, "100", "100"}));
    ASSERT_TRUE(x_->run({"xdotool", "windowactivate", "--sync", id}));
    auto geometry = x_->run({"xdotool", "getwindowgeometry", id});
    ASSERT_TRUE(geometry);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*geometry, match, std::regex("Position: ([0-9]+),([0-9]+)")));
    probeX_ = std::stoi(match[1]) + 300;
    probeY_ = std::stoi(match[2]) + 120;

    agent_ = spawnLocalAgent(folder_.path(), folder_.path() / "tokens", x_->displayName(),
                             {"VANTREL_RTC_LOCAL_ADDRESSES=127.0.0.1", "VANTREL_NATIVE_VIDEO_CODEC=h264"});
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    base_ = *base;
    opened_ = openApprovedLocalNativeSession(*transport_, base_, folder_.path() / "tokens", *controller_);
    std::string whyNot;
    factory_ = rtc::makeWebRTCBinPeerConnectionFactory(runtimes_, &whyNot);
    ASSERT_TRUE(factory_) << whyNot;
  }

  void TearDown() override {
    receiver_.reset();
    main_.runFor(100ms);
    if (agent_) {
      kill(agent_->pid(), SIGTERM);
      agent_->wait();
    }
  }

  std::shared_ptr<MacDesktopNativeVideoReceiver> makeReceiver(std::optional<std::string> hostKey) {
    MacDesktopNativeVideoReceiver::Options options;
    options.sessionId = opened_.session.id;
    options.api = api_;
    options.controllerToken = opened_.token;
    options.agentPublicKey = std::move(hostKey);
    options.identity = controller_;
    options.peerConnections = factory_;
    options.packetQueue = runtimes_.mediaQueue(MediaRole::decode, MacNativeVideoRenderer::kQueueLabel);
    options.localAddresses = {"127.0.0.1"};
    options.onFrame = [this](const MacNativeDisplayedFrame& frame) {
      ++frames_;
      if (near(colourAt(frame.image, probeX_, probeY_), kPaint)) ++paintedFrames_;
      if (frame.frameId <= lastFrameId_) ++olderFrames_;
      lastFrameId_ = frame.frameId;
    };
    auto receiver = MacDesktopNativeVideoReceiver::create(main_, options);
    receiver->onStateChange = [this](const MacDesktopNativeVideoReceiverState& state) {
      statuses_.push_back(state.status);
    };
    return receiver;
  }

  // Waits with the main executor running, as the window's loop would.
  ::testing::AssertionResult waitFor(std::string_view what, const std::function<bool()>& condition,
                                     std::chrono::milliseconds timeout) {
    return waitUntil(what, condition, timeout, [this] { main_.runFor(20ms); });
  }

  // Runs `work` on the main executor, as the window would, and waits for it.
  template <class F>
  auto onMain(F work) {
    using R = decltype(work());
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
    main_.post([&] {
      if constexpr (std::is_void_v<R>) {
        work();
        result = true;
      } else {
        result = work();
      }
    });
    while (!result) main_.runFor(5ms);
    if constexpr (!std::is_void_v<R>) return *result;
  }

  // The record the payload reads as, sent as the window would.
  bool send(VantrelInputCommandKind kind, const JSONObject& payload) {
    auto command = decodeHostCommand(kind.rawValue(), payload);
    if (!command || !*command) {
      ADD_FAILURE() << kind.rawValue() << " does not decode";
      return false;
    }
    return onMain([&] { return receiver_->sendInputCommand(command->value()); });
  }

  bool clientLogged(const std::string& text) {
    for (const auto& line : client_->lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::unique_ptr<XTestServer> x_;
  std::unique_ptr<XTestClient> client_;
  TemporaryFolder folder_;
  std::unique_ptr<ChildProcess> agent_;
  std::string base_;
  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(test::httpRuntime());
  std::shared_ptr<const DeviceIdentity> controller_ = std::make_shared<DeviceIdentity>(DeviceIdentity::generate());
  LocalNativeSession opened_;
  IoContextMainExecutor main_;
  Runtimes runtimes_{main_};
  std::shared_ptr<rtc::PeerConnectionFactory> factory_;
  std::shared_ptr<VantrelAPIClient> api_;
  std::shared_ptr<MacDesktopNativeVideoReceiver> receiver_;
  std::vector<std::string> statuses_;
  int probeX_ = 0;
  int probeY_ = 0;
  std::size_t frames_ = 0;
  std::size_t paintedFrames_ = 0;
  std::size_t olderFrames_ = 0;
  std::int64_t lastFrameId_ = -1;
};

TEST_F(NativeVideoReceiverEndToEndTest, AnswersRendersTheScreenSendsSealedInputAndStops) {
  api_ = std::make_shared<VantrelAPIClient>(base_, transport_, *controller_);
  receiver_ = makeReceiver(opened_.hostKey);
  onMain([&] { receiver_->start(); });

  ASSERT_TRUE(waitFor(
      "receiver_->currentState().status == Text::connected",
      [&] { return receiver_->currentState().status == Text::connected; }, 30s))
      << receiver_->currentState().status << "\n"
      << agent_->output();
  // A sanitized agent beside a full parallel run has painted under 100 in 90 s.
  ASSERT_TRUE(waitFor(
      "paintedFrames_ >= 100", [&] { return paintedFrames_ >= 100; }, 180s))
      << frames_ << " frames shown";
  EXPECT_EQ(olderFrames_, 0u);
  const auto& state = receiver_->currentState();
  EXPECT_TRUE(state.isVideoActive);
  ASSERT_TRUE(waitFor(
      "direct control and low-latency input ready",
      [&] {
        return receiver_->currentState().isDirectControlReady && receiver_->currentState().isLowLatencyInputReady;
      },
      10s));
  ASSERT_TRUE(state.stats);
  EXPECT_EQ(state.stats->videoCodec, std::optional<std::string>(MacNativeVideoRenderer::kH264Label));
  EXPECT_EQ(state.stats->frameSize, (PixelSize{1280, 800}));
  EXPECT_GT(state.stats->framesPerSecond, 0);
  // The statuses went the documented way.
  const std::vector<std::string> firstStatuses(statuses_.begin(),
                                               statuses_.begin() + std::min<std::size_t>(2, statuses_.size()));
  EXPECT_EQ(firstStatuses, (std::vector<std::string>{Text::waitingForOffer, Text::connecting}));
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), Text::channelReady), statuses_.end());

  // Typed text on the commands channel, a scroll on the input channel (over
  // the window, which takes wheel buttons where the pointer is).
  ASSERT_TRUE(x_->run({"xdotool", "mousemove", std::to_string(probeX_), std::to_string(probeY_)}));
  const std::size_t before = client_->lineCount();
  EXPECT_TRUE(send(VantrelInputCommandKind::keyboardText, {{"text", JSONValue::string("hi")}}));
  EXPECT_TRUE(client_->waitForLine("key_press 0x69", before, 5s));
  EXPECT_TRUE(
      send(VantrelInputCommandKind::scroll, {{"deltaX", JSONValue::number(0)}, {"deltaY", JSONValue::number(-80)}}));
  EXPECT_TRUE(client_->waitForLine("button_press 5", before, 5s));

  onMain([&] { receiver_->stop(); });
  EXPECT_EQ(receiver_->currentState().status, Text::stopped);
  EXPECT_TRUE(receiver_->isStopped());
  EXPECT_FALSE(send(VantrelInputCommandKind::keyboardText, {{"text", JSONValue::string("x")}}));
}

TEST_F(NativeVideoReceiverEndToEndTest, WithoutATrustedHostKeyInputIsLeftToTheCommandAPI) {
  api_ = std::make_shared<VantrelAPIClient>(base_, transport_, *controller_);
  receiver_ = makeReceiver(std::nullopt);
  onMain([&] { receiver_->start(); });
  ASSERT_TRUE(waitFor(
      "receiver_->currentState().isDirectControlReady", [&] { return receiver_->currentState().isDirectControlReady; },
      30s))
      << receiver_->currentState().status;
  EXPECT_FALSE(send(VantrelInputCommandKind::keyboardText, {{"text", JSONValue::string("hi")}}));
  EXPECT_FALSE(
      send(VantrelInputCommandKind::pointerMove, {{"deltaX", JSONValue::number(1)}, {"deltaY", JSONValue::number(1)}}));
}

}  // namespace
}  // namespace vantrel::test
