// The frame sender on a manual queue and clock, with recording channels.
#include <gtest/gtest.h>

#include <functional>

#include "agent/native/NativeVideoFrameSender.h"
#include "core/concurrency/ManualClock.h"
#include "core/realtime/FrameTelemetry.h"
#include "core/realtime/NativeTile.h"
#include "core/realtime/NativeVideoPacket.h"
#include "tests/support/platform/rtc/FakeDataChannel.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using rtc::DataChannelState;
using rtc::FakeDataChannel;

class NativeVideoFrameSenderTest : public ::testing::Test {
 protected:
  NativeVideoFrameSenderTest() { restart(); }

  // A new sender on new channels.
  void restart() {
    if (sender_) sender_->reset();
    video_ = std::make_shared<FakeDataChannel>("vantrel.native-video");
    telemetry_ = std::make_shared<FakeDataChannel>("vantrel.telemetry");
    keyFrameRequests_ = 0;
    sender_ = NativeVideoFrameSender::create(queue_, clock_, settings_, "session-1", NativeScreenStreamQuality::p720,
                                             false, std::nullopt);
    sender_->setKeyFrameRequester([this] { ++keyFrameRequests_; });
    sender_->setNativeVideoDataChannel(video_);
    sender_->setTelemetryDataChannel(telemetry_);
    run();
  }

  void send(NativeEncodedVideoFrame f) {
    sender_->enqueue(std::move(f));
    run();
  }

  void run() { queue_.runReady(); }
  void advance(std::chrono::nanoseconds delta) {
    clock_.advance(delta);
    run();
  }

  NativeEncodedVideoFrame frame(std::int64_t id, bool key, std::size_t payload = 1'000) {
    NativeEncodedVideoFrame f;
    f.frameId = id;
    f.isKeyFrame = key;
    f.width = 1280;
    f.height = 720;
    f.codec = NativeVideoCodec::h264;
    f.parameterSets = {Bytes{0x67, 1, 2}, Bytes{0x68, 3}};
    f.payload.assign(payload, static_cast<std::uint8_t>(id));
    f.captureUptimeNs = uptimeNanoseconds(clock_.now());
    f.encodedUptimeNs = uptimeNanoseconds(clock_.now());
    f.capturedAt = clock_.wallNow();
    f.encodedAt = clock_.wallNow();
    return f;
  }

  std::vector<VantrelNativeVideoPacket> videoPackets() {
    std::vector<VantrelNativeVideoPacket> out;
    for (const auto& sent : video_->takeSent()) {
      auto packet = VantrelNativeVideoWire::decode(sent.bytes);
      EXPECT_TRUE(packet.ok());
      if (packet.ok()) out.push_back(std::move(packet).value());
    }
    return out;
  }
  std::vector<std::int64_t> sentFrameIds() {
    std::vector<std::int64_t> ids;
    for (const auto& packet : videoPackets()) {
      if (packet.header.fragmentIndex + 1 == packet.header.fragmentCount) ids.push_back(packet.header.frameId);
    }
    return ids;
  }

  ManualClock clock_;
  ManualSerialQueue queue_{clock_};
  NativeTransportSettings settings_;
  std::shared_ptr<FakeDataChannel> video_;
  std::shared_ptr<FakeDataChannel> telemetry_;
  std::shared_ptr<NativeVideoFrameSender> sender_;
  int keyFrameRequests_ = 0;
};

struct FragmentCase {
  std::size_t payload;
  std::vector<std::size_t> fragments;
};

TEST_F(NativeVideoFrameSenderTest, FramesAreCutIntoFragmentsThatEachCarryTheWholeFrameFacts) {
  const FragmentCase cases[] = {
      {200'000, {80'000, 80'000, 40'000}},
      {80'000, {80'000}},
      {80'001, {80'000, 1}},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    sender_->enqueue(frame(id, true, c.payload));
    run();
    auto packets = videoPackets();
    ASSERT_EQ(packets.size(), c.fragments.size()) << c.payload;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const auto& h = packets[i].header;
      EXPECT_EQ(packets[i].payload.size(), c.fragments[i]);
      EXPECT_EQ(h.fragmentIndex, static_cast<std::int64_t>(i));
      EXPECT_EQ(h.fragmentCount, static_cast<std::int64_t>(c.fragments.size()));
      EXPECT_EQ(h.payloadBytes, static_cast<std::int64_t>(c.payload));
      EXPECT_EQ(h.type, "h264_avcc_frame");
      EXPECT_EQ(h.sessionId, "session-1");
      EXPECT_EQ(h.quality, "720p");
      EXPECT_EQ(h.parameterSetsBase64, (std::vector<std::string>{"ZwEC", "aAM="}));
      EXPECT_EQ(h.targetFramesPerSecond, 60);
      EXPECT_FALSE(h.captureCropX.has_value());
    }
    ++id;
  }
  EXPECT_EQ(sender_->counters().framesSent, 3);
}

// A peer that takes smaller messages gets smaller fragments, never a packet
// its channel would refuse.
TEST_F(NativeVideoFrameSenderTest, FragmentsShrinkToThePeersLargestMessage) {
  video_->setMaxMessageSize(65'536);
  sender_->enqueue(frame(1, true, 200'000));
  run();
  auto sent = video_->sent();
  ASSERT_GE(sent.size(), 4u);
  for (const auto& packet : sent) EXPECT_LE(packet.bytes.size(), 65'536u);
  EXPECT_EQ(sender_->counters().framesSent, 1);
}

// Each delta frame refers to the one before it: once one went unsent, the
// deltas after it would only show the peer damage. Whatever the cause of the
// drop, no delta goes until a key frame, which is asked for.
struct DropCase {
  const char* cause;
  std::function<void()> drop;  // after key frame 1
  std::vector<std::int64_t> sentBeforeTheKeyFrame;
};

TEST_F(NativeVideoFrameSenderTest, AfterAFrameWentUnsentNoDeltaFrameGoesUntilAKeyFrame) {
  const DropCase cases[] = {
      {"a newer delta frame while one waits",
       [this] {
         video_->setBufferedAmount(800'000);  // above the high mark: 1 waits as the frame being sent
         send(frame(1, true));
         send(frame(2, false));
         send(frame(3, false));  // no room: 3 goes, as 2 is its reference
         video_->setBufferedAmount(0);
         advance(1ms);
       },
       {1, 2}},
      {"the channel full at the maximum",
       [this] {
         send(frame(1, true));
         video_->setBufferedAmount(1'500'000);
         send(frame(2, false));
         video_->setBufferedAmount(0);
       },
       {1}},
      {"a refused send",
       [this] {
         send(frame(1, true));
         video_->setRefuseSends(true);
         send(frame(2, false));
         video_->setRefuseSends(false);
       },
       {1}},
      {"shedding the frame being sent",
       [this] {
         // 1 goes in two fragments; after the first the channel is above
         // the high mark, then at the maximum: 1, and 2 behind it, are shed.
         video_->setBufferedAmount(700'000);
         video_->setSendsAddToBuffer(true);
         send(frame(1, true, 160'000));
         send(frame(2, false));
         video_->setSendsAddToBuffer(false);
         video_->setBufferedAmount(1'500'000);
         advance(1ms);
         video_->setBufferedAmount(0);
       },
       {}},
  };
  for (const auto& c : cases) {
    restart();
    c.drop();
    EXPECT_GE(sender_->counters().framesDropped, 1) << c.cause;
    EXPECT_EQ(keyFrameRequests_, 1) << c.cause;
    for (auto next : {frame(4, false), frame(5, true), frame(6, false)}) {
      sender_->enqueue(next);
      advance(17ms);
    }
    auto expected = c.sentBeforeTheKeyFrame;
    expected.insert(expected.end(), {5, 6});
    EXPECT_EQ(sentFrameIds(), expected) << c.cause;
  }
}

// The cooldown holds a request back, never swallows it: a stream that waits
// for its key frame gets the request when the cooldown ends, though no frame
// comes meanwhile (a still screen without keep-warm frames).
TEST_F(NativeVideoFrameSenderTest, ARequestHeldByTheCooldownGoesWhenItEnds) {
  send(frame(1, true));
  video_->setBufferedAmount(1'500'000);
  send(frame(2, false));
  EXPECT_EQ(keyFrameRequests_, 1);
  video_->setBufferedAmount(0);
  send(frame(3, true));
  advance(100ms);
  video_->setBufferedAmount(1'500'000);
  send(frame(4, true));  // the key frame answering it is lost too
  video_->setBufferedAmount(0);
  EXPECT_EQ(keyFrameRequests_, 1);
  advance(799ms);
  EXPECT_EQ(keyFrameRequests_, 1);
  advance(1ms);
  EXPECT_EQ(keyFrameRequests_, 2);
  // The encoder keeps a request until its next frame.
  advance(2s);
  EXPECT_EQ(keyFrameRequests_, 2);
  send(frame(5, true));
  EXPECT_EQ(sentFrameIds(), (std::vector<std::int64_t>{1, 3, 5}));
}

// A frame waiting past the age limit is skipped only for a key frame behind
// it: the delta frames behind it need it.
struct StaleCase {
  bool keyFrameBehind;
  std::chrono::milliseconds waited;
  std::vector<std::int64_t> sent;
};

TEST_F(NativeVideoFrameSenderTest, AStaleFrameGoesOnlyWhenAKeyFrameWaitsBehindIt) {
  const StaleCase cases[] = {
      {true, 80ms, {10, 11}},
      {true, 81ms, {11}},
      {false, 81ms, {10, 11}},
  };
  for (const auto& c : cases) {
    restart();
    video_->setBufferedAmount(800'000);  // above the high mark: 10 waits
    send(frame(10, false));
    send(frame(11, c.keyFrameBehind));
    video_->setBufferedAmount(0);
    advance(c.waited);
    EXPECT_EQ(sentFrameIds(), c.sent) << c.keyFrameBehind << " " << c.waited.count();
    EXPECT_EQ(keyFrameRequests_, 0);
  }
}

TEST_F(NativeVideoFrameSenderTest, BackpressureShedsAtTheMaximumAndTilesStopAtTheHighMark) {
  video_->setBufferedAmount(1'500'000);
  sender_->enqueue(frame(1, false));
  run();
  EXPECT_EQ(sender_->counters().backpressureDrops, 1);
  EXPECT_EQ(sender_->counters().framesDropped, 1);
  EXPECT_TRUE(video_->sent().empty());

  video_->setBufferedAmount(768'000);
  sender_->enqueue(frame(2, true, 100'000));
  run();
  EXPECT_EQ(sentFrameIds(), (std::vector<std::int64_t>{2})) << "exactly the high mark does not pause fragments";

  VantrelNativeVideoTileHeader tile;
  sender_->sendTilePacket(VantrelNativeTileWire::encode(tile, Bytes(10, 1)));
  run();
  EXPECT_TRUE(video_->sent().empty()) << "a tile needs less than the high mark";
  video_->setBufferedAmount(767'999);
  sender_->sendTilePacket(VantrelNativeTileWire::encode(tile, Bytes(10, 1)));
  run();
  EXPECT_EQ(video_->sent().size(), 1u);
}

TEST_F(NativeVideoFrameSenderTest, ATileAboveThePeersLargestMessageIsNotSent) {
  video_->setMaxMessageSize(1'000);
  VantrelNativeVideoTileHeader tile;
  sender_->sendTilePacket(VantrelNativeTileWire::encode(tile, Bytes(2'000, 1)));
  run();
  EXPECT_TRUE(video_->sent().empty());
  EXPECT_EQ(video_->readyState(), DataChannelState::open);
}

TEST_F(NativeVideoFrameSenderTest, KeyFrameRequestsWaitOutTheCooldown) {
  video_->setBufferedAmount(1'500'000);
  sender_->enqueue(frame(1, true));
  run();
  EXPECT_EQ(keyFrameRequests_, 1);
  clock_.advance(500ms);
  sender_->enqueue(frame(2, true));
  run();
  EXPECT_EQ(keyFrameRequests_, 1);
  clock_.advance(400ms);
  sender_->enqueue(frame(3, true));
  run();
  EXPECT_EQ(keyFrameRequests_, 2);
}

TEST_F(NativeVideoFrameSenderTest, ARefusedSendAbandonsTheFrameAndAsksForAKeyFrame) {
  video_->setRefuseSends(true);
  sender_->enqueue(frame(1, false));
  run();
  EXPECT_EQ(sender_->counters().framesDropped, 1);
  EXPECT_EQ(sender_->counters().framesSent, 0);
  EXPECT_EQ(keyFrameRequests_, 1);
}

TEST_F(NativeVideoFrameSenderTest, BeforeTheChannelOpensOnlyTheNewestKeyFrameWaits) {
  video_->setState(DataChannelState::connecting);
  sender_->enqueue(frame(1, true));
  sender_->enqueue(frame(2, false));
  sender_->enqueue(frame(3, false));
  run();
  EXPECT_EQ(sender_->pendingFrameCount(), 1u);
  // A key frame per cooldown for nobody would be waste: the channel's
  // opening asks for it.
  advance(2s);
  EXPECT_EQ(keyFrameRequests_, 0);
  video_->setState(DataChannelState::open);
  sender_->handleNativeVideoChannelStateChange();
  run();
  EXPECT_EQ(sentFrameIds(), (std::vector<std::int64_t>{1}));
  // 2 and 3 went: the deltas after them wait for the key frame asked for.
  EXPECT_EQ(keyFrameRequests_, 1);
  send(frame(4, false));
  send(frame(5, true));
  EXPECT_EQ(sentFrameIds(), (std::vector<std::int64_t>{5}));
}

TEST_F(NativeVideoFrameSenderTest, TelemetryFollowsFramesAtMostAtTheTargetRate) {
  for (int i = 1; i <= 4; ++i) {
    sender_->enqueue(frame(i, i == 1));
    run();
    // 60 fps: 16,666,666 ns apart; the third comes early.
    clock_.advance(i == 2 ? 10ms : std::chrono::nanoseconds(16'666'666));
  }
  auto sent = telemetry_->sent();
  ASSERT_EQ(sent.size(), 3u);
  auto message = json::decode<VantrelFrameTelemetryMessage>(stringFromBytes(sent[2].bytes));
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->type, "frame_telemetry");
  EXPECT_EQ(message->frameId, 4);
  EXPECT_EQ(message->nativeFramesSent, 4);
  EXPECT_EQ(message->fragmentCount, 1);
  EXPECT_EQ(message->codec, "h264");
  EXPECT_FALSE(sent[2].isBinary);
}

TEST_F(NativeVideoFrameSenderTest, ResetSendsNothingOfTheOldSessionAfterwards) {
  video_->setBufferedAmount(800'000);
  sender_->enqueue(frame(1, true, 160'000));
  run();
  sender_->reset();
  video_->setBufferedAmount(0);
  advance(5ms);
  EXPECT_TRUE(video_->sent().empty());
  EXPECT_EQ(sender_->counters().framesSent, 0);
}

TEST_F(NativeVideoFrameSenderTest, CompactWireCarriesTheParameterSetsInTheBinaryHeader) {
  settings_.compactWire = true;
  sender_->enqueue(frame(7, true));
  run();
  auto packets = videoPackets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.frameId, 7);
  EXPECT_EQ(packets[0].header.parameterSetsBase64, (std::vector<std::string>{"ZwEC", "aAM="}));
}

}  // namespace
}  // namespace vantrel
