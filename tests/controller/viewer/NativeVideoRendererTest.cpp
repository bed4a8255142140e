// The renderer against real libx264 / libx265 streams cut into wire packets
// as the host's sender cuts them, on a manual packet queue and clock.
#include "controller/viewer/NativeVideoRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/encoding/Base64.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/NalUnits.h"
#include "platform/media/VideoCodecs.h"

namespace vantrel {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 96;
// Four, so that the key frames 0 and 6 differ: a picture the same as the one
// on screen is not shown again.
constexpr std::uint32_t kColours[] = {0xd02020, 0x20c040, 0x2040e0, 0xe0c020};

std::uint32_t colourOfFrame(std::int64_t id) { return kColours[id % 4]; }

struct EncodedFrame {
  bool isKeyFrame = false;
  std::vector<Bytes> parameterSets;
  Bytes sample;
};

// Frames 0 ... count - 1, each a solid colour, key frames where asked.
std::vector<EncodedFrame> encodeStream(VideoCodec codec, int count, const std::set<int>& keyFrames,
                                       std::uint32_t (*colour)(std::int64_t) = colourOfFrame) {
  VideoEncoderSettings settings;
  settings.codec = codec;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.framesPerSecond = 30;
  settings.bitRate = 1'000'000;
  auto encoder = VideoEncoder::open(settings);
  EXPECT_TRUE(encoder.ok());
  std::vector<EncodedFrame> frames;
  if (!encoder.ok()) return frames;
  FrameScaler scaler;
  for (int i = 0; i < count; ++i) {
    auto image =
        RasterImage::filled(kWidth, kHeight, (colour(i) >> 16) & 0xff, (colour(i) >> 8) & 0xff, colour(i) & 0xff);
    auto buffer = VideoFrameBuffer::allocate(kWidth, kHeight);
    EXPECT_TRUE(scaler.convert(image.bgrx.data(), kWidth * 4, kWidth, kHeight, *buffer));
    auto units = (*encoder)->encode(*buffer, i, keyFrames.count(i) > 0);
    EXPECT_EQ(units.size(), 1u);
    if (units.empty()) continue;
    auto split = NalUnits::fromAnnexB(codec, units.front().annexB);
    frames.push_back({units.front().isKeyFrame, std::move(split.parameterSets), std::move(split.sample)});
  }
  return frames;
}

enum class Form { json, binary };

// The wire packets of one frame cut into `fragments` pieces.
std::vector<Bytes> packetsOf(const EncodedFrame& frame, std::int64_t frameId, int fragments, Form form,
                             const std::string& codec = "h264", const std::string& sessionId = "session-1") {
  std::vector<Bytes> packets;
  const std::size_t piece = (frame.sample.size() + fragments - 1) / fragments;
  for (int i = 0; i < fragments; ++i) {
    VantrelNativeVideoPacketHeader h;
    h.type = std::string(VantrelNativeVideoPacketType::h264AvccFrame);
    h.sessionId = sessionId;
    h.frameId = frameId;
    h.fragmentIndex = i;
    h.fragmentCount = fragments;
    h.timestampNs = frameId * 33'000'000;
    h.width = kWidth;
    h.height = kHeight;
    h.codec = codec;
    h.isKeyFrame = frame.isKeyFrame;
    h.payloadBytes = static_cast<std::int64_t>(frame.sample.size());
    h.encodeDurationMilliseconds = 3;
    h.nativeFramesSent = frameId + 1;
    if (frame.isKeyFrame) {
      for (const Bytes& set : frame.parameterSets) h.parameterSetsBase64.push_back(base64EncodedString(set));
    }
    const std::size_t from = std::min(frame.sample.size(), piece * i);
    const std::size_t to = std::min(frame.sample.size(), piece * (i + 1));
    std::span<const std::uint8_t> payload(frame.sample.data() + from, to - from);
    if (form == Form::json) {
      packets.push_back(*VantrelNativeVideoWire::encodeJSONHeaderPacket(h, payload));
    } else {
      packets.push_back(VantrelNativeVideoWire::encodeBinaryHeaderPacket(
          h, frame.isKeyFrame ? frame.parameterSets : std::vector<Bytes>{}, payload));
    }
  }
  return packets;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 40) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance)
      return false;
  }
  return true;
}

std::uint32_t centreColour(const RasterImage& image) {
  const std::size_t at = (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 4;
  return (std::uint32_t{image.bgrx[at + 2]} << 16) | (std::uint32_t{image.bgrx[at + 1]} << 8) | image.bgrx[at];
}

class RendererFixture {
 public:
  RendererFixture() : queue_(std::make_shared<ManualSerialQueue>(clock_)) {
    MacNativeVideoRenderer::Options options;
    options.packetQueue = queue_;
    options.clock = &clock_;
    options.onKeyFrameNeeded = [this] { ++keyFrameRequests; };
    options.onReport = [this](const MacNativeRenderedFrameReport& r) { reports.push_back(r); };
    options.onFrame = [this](const MacNativeDisplayedFrame& f) {
      shownIds.push_back(f.frameId);
      shownColours.push_back(centreColour(f.image));
      EXPECT_EQ(f.image.width, kWidth);
      EXPECT_EQ(f.image.height, kHeight);
    };
    renderer = MacNativeVideoRenderer::create(main_, options);
  }

  void feed(const std::vector<Bytes>& packets, const std::string& sessionId = "session-1") {
    for (const Bytes& p : packets) renderer->enqueuePacket(p, sessionId);
    queue_->runReady();
    main_.poll();
  }

  ManualClock clock_;
  IoContextMainExecutor main_;
  std::shared_ptr<ManualSerialQueue> queue_;
  std::shared_ptr<MacNativeVideoRenderer> renderer;
  int keyFrameRequests = 0;
  std::vector<MacNativeRenderedFrameReport> reports;
  std::vector<std::int64_t> shownIds;
  std::vector<std::uint32_t> shownColours;

  void expectNoGarbage() {
    ASSERT_EQ(shownIds.size(), shownColours.size());
    for (std::size_t i = 0; i < shownIds.size(); ++i) {
      EXPECT_TRUE(near(shownColours[i], colourOfFrame(shownIds[i])))
          << "frame " << shownIds[i] << " shows " << std::hex << shownColours[i];
    }
  }
};

const std::vector<EncodedFrame>& h264Stream() {
  // Key frames at 0 and 6 of 12.
  static const auto frames = encodeStream(VideoCodec::h264, 12, {0, 6});
  return frames;
}

// Request counts follow the renderer's rule: each cause asks once, so a
// broken frame may ask twice; the receiver limits what reaches the host.
// One step of a fault case: which encoded frame goes out under which id, cut
// how, and what is done to its packets on the way.
enum class Damage { none, reverse, dropFirst, corruptMiddle, oneParameterSet, stripParameterSets, foreignSession };

struct Step {
  int frame;  // index into the encoded stream
  std::int64_t frameId;
  int fragments = 3;
  Damage damage = Damage::none;
};

struct FaultCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::int64_t> shown;
  int keyFrameRequests;
};

const FaultCase kFaults[] = {
    {"InOrderStreamShowsEveryFrame", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {0, 1, 2, 3}, 0},
    {"ReorderedFragmentsStillAssemble", {{0, 0, 4, Damage::reverse}, {1, 1, 4, Damage::reverse}}, {0, 1}, 0},
    {"FirstFrameNotKeyShowsNothingUntilKey", {{1, 1}, {2, 2}, {6, 6}, {7, 7}}, {6, 7}, 5},
    {"KeyFrameWithOneParameterSetAsksAndKeepsPrevious",
     {{0, 0}, {6, 6, 3, Damage::oneParameterSet}, {7, 7}},
     {0, 6, 7},
     2},
    {"KeyFrameWithoutSetsFirstAsksForKey", {{0, 0, 3, Damage::stripParameterSets}, {6, 6}}, {6}, 3},
    {"GapAsksOnceFurtherFragmentsDoNot", {{0, 0, 4}, {2, 2, 4}}, {0}, 2},
    {"LostFragmentNeverShownNextKeyRecovers",
     {{0, 0}, {1, 1, 3, Damage::dropFirst}, {2, 2}, {6, 6}, {7, 7}},
     {0, 6, 7},
     2},
    {"CorruptedFrameDropsDecoderAndNextKeyRecovers",
     {{0, 0, 1}, {1, 1, 1, Damage::corruptMiddle}, {2, 2, 1}, {6, 6, 1}, {7, 7, 1}},
     {0, 6, 7},
     3},
    {"StaleFrameAfterNewerIsDropped", {{0, 0}, {1, 1}, {2, 2}, {1, 1}}, {0, 1, 2}, 0},
    {"ForeignSessionIgnored", {{0, 0}, {1, 1, 3, Damage::foreignSession}}, {0}, 0},
};

class RendererFaultTest : public testing::TestWithParam<std::tuple<FaultCase, Form>> {};

TEST_P(RendererFaultTest, ShowsOnlyCleanFramesAndAsksForKeyFrames) {
  const auto& [c, form] = GetParam();
  const auto& stream = h264Stream();
  ASSERT_EQ(stream.size(), 12u);
  ASSERT_TRUE(stream[0].isKeyFrame && stream[6].isKeyFrame && !stream[1].isKeyFrame);
  RendererFixture f;
  for (const Step& step : c.steps) {
    EncodedFrame frame = stream[step.frame];
    if (step.damage == Damage::oneParameterSet) frame.parameterSets.resize(1);
    if (step.damage == Damage::stripParameterSets) frame.parameterSets.clear();
    if (step.damage == Damage::corruptMiddle) {
      // Garble the slice past its NAL header: a changed solid colour is a
      // few dozen bytes at the encoder's quantizer floor, too few for a
      // sparse garble to reach.
      for (std::size_t i = 5; i < frame.sample.size(); ++i) frame.sample[i] ^= 0x5a;
    }
    auto packets = packetsOf(frame, step.frameId, step.fragments, form, "h264",
                             step.damage == Damage::foreignSession ? "other-session" : "session-1");
    if (step.damage == Damage::reverse) std::reverse(packets.begin(), packets.end());
    if (step.damage == Damage::dropFirst) packets.erase(packets.begin());
    if (step.damage == Damage::foreignSession && form == Form::binary) continue;  // "VNV2" names no session
    f.feed(packets);
  }
  EXPECT_EQ(f.shownIds, c.shown);
  EXPECT_EQ(f.keyFrameRequests, c.keyFrameRequests);
  f.expectNoGarbage();
}

INSTANTIATE_TEST_SUITE_P(Cases, RendererFaultTest,
                         testing::Combine(testing::ValuesIn(kFaults), testing::Values(Form::json, Form::binary)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Form::json ? "_VNVT" : "_VNV2");
                         });

TEST(RendererTest, ForeignSessionBytesAreNotCountedEmptySessionIsAccepted) {
  const auto& stream = h264Stream();
  RendererFixture f;
  f.feed(packetsOf(stream[0], 0, 2, Form::json, "h264", "other"));
  EXPECT_EQ(f.renderer->currentStats().videoBytesReceived, 0);
  const auto packets = packetsOf(stream[0], 0, 2, Form::json, "h264", "");
  f.feed(packets);
  EXPECT_EQ(f.renderer->currentStats().videoBytesReceived,
            static_cast<std::int64_t>(packets[0].size() + packets[1].size()));
  EXPECT_EQ(f.shownIds, std::vector<std::int64_t>{0});
}

TEST(RendererTest, TilePacketsAndNoiseChangeNothing) {
  RendererFixture f;
  f.feed({bytesFromString("VNT1 not a video packet"), bytesFromString("VNVTxx"), Bytes{}});
  const auto stats = f.renderer->currentStats();
  EXPECT_EQ(stats.videoBytesReceived, 0);
  EXPECT_EQ(stats.renderedFrames, 0);
  EXPECT_EQ(f.keyFrameRequests, 0);
}

TEST(RendererTest, ABacklogStopsAtItsByteBoundAndFreesAsItDrains) {
  RendererFixture f;
  const Bytes megabyte(1024 * 1024, 0x55);
  const std::size_t fits = MacNativeVideoRenderer::kMaxQueuedBytes / megabyte.size();
  for (std::size_t i = 0; i < fits + 4; ++i) f.renderer->enqueuePacket(megabyte, "session-1");
  EXPECT_EQ(f.queue_->runReady(), fits);
  f.renderer->enqueuePacket(megabyte, "session-1");
  EXPECT_EQ(f.queue_->runReady(), 1u);
}

TEST(RendererTest, ReportsEveryQuarterSecondWithFramesPerSecond) {
  const auto& stream = h264Stream();
  RendererFixture f;
  for (int i = 0; i < 3; ++i) {
    f.clock_.advance(std::chrono::milliseconds(100));
    f.feed(packetsOf(stream[i], i, 1, Form::json));
    EXPECT_EQ(f.reports.size(), i < 2 ? 0u : 1u) << "after frame " << i;
  }
  ASSERT_EQ(f.reports.size(), 1u);
  const MacNativeVideoRenderStats& s = f.reports[0].stats;
  EXPECT_EQ(s.framesPerSecond, 10);
  EXPECT_EQ(s.renderedFrames, 3);
  EXPECT_EQ(s.videoCodec, std::optional<std::string>(MacNativeVideoRenderer::kH264Label));
  EXPECT_EQ(s.frameSize, (PixelSize{kWidth, kHeight}));
  EXPECT_EQ(s.nativeEncodeMilliseconds, 3);
  EXPECT_EQ(s.nativeFramesSent, 3);
  EXPECT_EQ(s.nativeLatestFrameId, 2);
  EXPECT_EQ(s.nativeDecodeMilliseconds, 0);
  // The count restarts: one more frame 100 ms later reports nothing.
  f.clock_.advance(std::chrono::milliseconds(100));
  f.feed(packetsOf(stream[3], 3, 1, Form::json));
  EXPECT_EQ(f.reports.size(), 1u);
}

TEST(RendererTest, StopForgetsTheStreamAndTheGeometry) {
  const auto& stream = h264Stream();
  RendererFixture f;
  auto packets = packetsOf(stream[0], 40, 1, Form::json);
  // A crop that is part of a larger screen reaches the geometry store.
  VantrelNativeVideoPacket p = *VantrelNativeVideoWire::decode(packets[0]);
  p.header.captureCropX = 10;
  p.header.captureCropY = 20;
  p.header.captureScreenWidth = 1000;
  p.header.captureScreenHeight = 800;
  f.feed({*VantrelNativeVideoWire::encodeJSONHeaderPacket(p.header, p.payload)});
  ASSERT_EQ(f.shownIds.size(), 1u);
  const auto& geometry = f.renderer->displayedFrameGeometry().current;
  EXPECT_EQ(geometry.frameSize, (PixelSize{kWidth, kHeight}));
  ASSERT_TRUE(geometry.captureGeometry);
  EXPECT_EQ(geometry.captureGeometry->cropRectPixels, (PixelRect{10, 20, kWidth, kHeight}));

  f.renderer->stop();
  EXPECT_EQ(f.renderer->displayedFrameGeometry().current, MacNativeDisplayedFrameGeometry{});
  EXPECT_EQ(f.renderer->currentStats().renderedFrames, 0);
  // A new stream starting lower is shown once it begins with a key frame.
  f.feed(packetsOf(stream[1], 1, 1, Form::json));
  EXPECT_EQ(f.keyFrameRequests, 2);  // no parameter sets, then nothing to decode with
  f.feed(packetsOf(stream[6], 2, 1, Form::json));
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{40, 2}));
}

// A still host repeats its last frame to keep the stream warm: each repeat
// counts as rendered, but the window gets the picture once. A crop moved
// over the same pixels, or the stream started again, shows it anew.
TEST(RendererTest, AStillScreensRepeatsCountAsRenderedButReachTheWindowOnce) {
  static const auto still = encodeStream(VideoCodec::h264, 6, {0}, [](std::int64_t) { return kColours[0]; });
  RendererFixture f;
  for (int i = 0; i < 5; ++i) f.feed(packetsOf(still[i], i, 1, Form::json));
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(f.renderer->currentStats().renderedFrames, 5);
  EXPECT_EQ(f.renderer->currentStats().nativeLatestFrameId, std::optional<std::int64_t>(4));
  EXPECT_EQ(f.keyFrameRequests, 0);

  VantrelNativeVideoPacket cropped = *VantrelNativeVideoWire::decode(packetsOf(still[5], 5, 1, Form::json)[0]);
  cropped.header.captureCropX = 10;
  cropped.header.captureCropY = 20;
  cropped.header.captureScreenWidth = 1000;
  cropped.header.captureScreenHeight = 800;
  f.feed({*VantrelNativeVideoWire::encodeJSONHeaderPacket(cropped.header, cropped.payload)});
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0, 5}));
  ASSERT_TRUE(f.renderer->displayedFrameGeometry().current.captureGeometry);

  f.renderer->stop();
  f.feed(packetsOf(still[0], 0, 1, Form::json));
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0, 5, 0}));
  for (std::uint32_t colour : f.shownColours) EXPECT_TRUE(near(colour, kColours[0])) << std::hex << colour;
}

// A decoder that fell behind decodes every frame waiting but shows only what
// the host shows now: the pictures newer packets replace at once are passed
// over, and a few a second still come while it catches up.
TEST(RendererTest, ABacklogIsDecodedWholeButOnlyItsNewestPicturesAreShown) {
  const auto& stream = h264Stream();
  RendererFixture f;
  f.feed(packetsOf(stream[0], 0, 1, Form::json));
  ASSERT_EQ(f.shownIds, (std::vector<std::int64_t>{0}));
  for (int i = 1; i < 6; ++i) {
    for (const Bytes& p : packetsOf(stream[i], i, 1, Form::json)) f.renderer->enqueuePacket(p, "session-1");
  }
  f.queue_->runReady();
  f.main_.poll();
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0, 5}));
  EXPECT_EQ(f.keyFrameRequests, 0) << "every frame was decoded in turn";
  f.expectNoGarbage();

  // Still behind a quarter of a second after the last picture: one is shown.
  for (int i = 6; i < 9; ++i) {
    for (const Bytes& p : packetsOf(stream[i], i, 1, Form::json)) f.renderer->enqueuePacket(p, "session-1");
  }
  f.clock_.advance(std::chrono::nanoseconds(MacNativeVideoRenderer::kShowWhileBehindNs));
  f.queue_->runReady();
  f.main_.poll();
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0, 5, 6, 8}));
}

// A machine too busy to keep up: delta frames that waited over a second for
// the decoder are passed over and a key frame asked for; the key frame is
// decoded however late, so the picture starts again from the host's present.
TEST(RendererTest, FramesThatWaitedTooLongArePassedOverUntilAKeyFrame) {
  const auto& stream = h264Stream();
  RendererFixture f;
  f.feed(packetsOf(stream[0], 0, 1, Form::json));
  ASSERT_EQ(f.shownIds, (std::vector<std::int64_t>{0}));
  auto enqueue = [&](int i) {
    for (const Bytes& p : packetsOf(stream[i], i, 1, Form::json)) f.renderer->enqueuePacket(p, "session-1");
  };
  for (int i = 1; i < 6; ++i) enqueue(i);
  f.clock_.advance(std::chrono::nanoseconds(MacNativeVideoRenderer::kMaxDecodeWaitNs + 1));
  enqueue(6);
  enqueue(7);
  f.queue_->runReady();
  f.main_.poll();
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0, 6, 7}));
  EXPECT_EQ(f.keyFrameRequests, 5) << "each frame passed over asks";
  f.expectNoGarbage();

  // A key frame that waited as long is still decoded and shown.
  RendererFixture late;
  for (const Bytes& p : packetsOf(stream[0], 0, 1, Form::json)) late.renderer->enqueuePacket(p, "session-1");
  late.clock_.advance(std::chrono::seconds(3));
  late.queue_->runReady();
  late.main_.poll();
  EXPECT_EQ(late.shownIds, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(late.keyFrameRequests, 0);
}

// The window stops a receiver on its own thread: frames still queued then are
// passed over, not decoded first.
TEST(RendererTest, StopPassesOverTheFramesStillQueued) {
  const auto& stream = h264Stream();
  RendererFixture f;
  f.feed(packetsOf(stream[0], 0, 1, Form::json));
  ASSERT_EQ(f.shownIds, (std::vector<std::int64_t>{0}));
  for (int i = 1; i < 6; ++i) {
    for (const Bytes& p : packetsOf(stream[i], i, 1, Form::json)) f.renderer->enqueuePacket(p, "session-1");
  }
  f.renderer->stop();
  f.queue_->runReady();
  f.main_.poll();
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(f.renderer->currentStats().videoBytesReceived, 0);
  // What comes after the stop is decoded as a new stream.
  f.feed(packetsOf(stream[6], 6, 1, Form::json));
  EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0, 6}));
}

// A picture decoded before a stop but not yet shown stays off the screen, and
// its size does not come back into the geometry the stop cleared.
TEST(RendererTest, APictureOnItsWayWhenTheStreamStopsIsNotShown) {
  const auto& stream = h264Stream();
  RendererFixture f;
  for (const Bytes& p : packetsOf(stream[0], 0, 1, Form::json)) f.renderer->enqueuePacket(p, "session-1");
  f.queue_->runReady();
  f.renderer->stop();
  f.main_.poll();
  EXPECT_TRUE(f.shownIds.empty());
  EXPECT_EQ(f.renderer->displayedFrameGeometry().current, MacNativeDisplayedFrameGeometry{});
}

// On a busy machine one decode can take seconds. The window's thread stops
// the renderer without waiting for it, and the next stream still starts
// from a reset decoder.
TEST(RendererTest, StopNeverWaitsForTheDecodeUnderWay) {
  const auto& stream = h264Stream();
  IoRuntime runtime(1, "test-decode");
  runtime.start();
  auto queue = std::make_shared<StrandSerialQueue>(runtime, MacNativeVideoRenderer::kQueueLabel);
  IoContextMainExecutor main;
  std::atomic<int> keyFrameRequests{0};
  std::vector<std::int64_t> shown;
  MacNativeVideoRenderer::Options options;
  options.packetQueue = queue;
  options.onKeyFrameNeeded = [&] { ++keyFrameRequests; };
  options.onFrame = [&](const MacNativeDisplayedFrame& frame) { shown.push_back(frame.frameId); };
  auto renderer = MacNativeVideoRenderer::create(main, options);
  auto feed = [&](const EncodedFrame& frame, std::int64_t id) {
    for (const Bytes& p : packetsOf(frame, id, 1, Form::json)) renderer->enqueuePacket(p, "session-1");
    queue->sync([] {});
    main.poll();
  };
  feed(stream[0], 0);
  ASSERT_EQ(shown, std::vector<std::int64_t>{0});

  // The decode under way: it ends when the test lets it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue->post([released] { released.wait(); });
  std::promise<void> stopped;
  std::future<void> stopReturned = stopped.get_future();
  std::thread window([&] {
    renderer->stop();
    stopped.set_value();
  });
  const bool returnedAtOnce = stopReturned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  window.join();
  EXPECT_TRUE(returnedAtOnce);

  // A delta frame of the old numbering finds no decoder: it asks for a key frame.
  feed(stream[1], 1);
  EXPECT_EQ(shown, std::vector<std::int64_t>{0});
  EXPECT_EQ(keyFrameRequests.load(), 2);  // no parameter sets, then nothing to decode with
  EXPECT_EQ(renderer->currentStats().renderedFrames, 0);
  runtime.stop();
  runtime.join();
}

TEST(RendererTest, HEVCInAnyCaseTakesTheHEVCPath) {
  const auto stream = encodeStream(VideoCodec::hevc, 2, {0});
  ASSERT_EQ(stream.size(), 2u);
  for (const char* label : {"HEVC", "h265", "H265"}) {
    RendererFixture f;
    f.feed(packetsOf(stream[0], 0, 2, Form::json, label));
    f.feed(packetsOf(stream[1], 1, 2, Form::json, label));
    EXPECT_EQ(f.shownIds, (std::vector<std::int64_t>{0, 1})) << label;
    EXPECT_EQ(f.renderer->currentStats().videoCodec, std::optional<std::string>(MacNativeVideoRenderer::kHEVCLabel));
    f.expectNoGarbage();
  }
}

struct CaptureGeometryCase {
  const char* name;
  std::optional<std::int64_t> x, y, screenWidth, screenHeight;
  std::int64_t width, height;
  bool present;
};

const CaptureGeometryCase kCaptureGeometry[] = {
    {"PartOfScreen", 100, 50, 1600, 1200, 800, 600, true},
    {"WholeScreen", 0, 0, 800, 600, 800, 600, false},
    {"MissingField", 100, std::nullopt, 1600, 1200, 800, 600, false},
    {"BeyondRightEdge", 900, 0, 1600, 1200, 800, 600, false},
    {"BeyondBottomEdge", 0, 700, 1600, 1200, 800, 600, false},
    {"NegativeOrigin", -1, 0, 1600, 1200, 800, 600, false},
    {"EmptyCrop", 0, 0, 1600, 1200, 0, 600, false},
    {"HugeValuesDoNotWrap", std::numeric_limits<std::int64_t>::max(), 0, 1600, 1200, 800, 600, false},
    {"FlushToBottomRight", 800, 600, 1600, 1200, 800, 600, true},
};

class CaptureGeometryTest : public testing::TestWithParam<CaptureGeometryCase> {};

TEST_P(CaptureGeometryTest, PresentOnlyForAProperCropInsideTheScreen) {
  const CaptureGeometryCase& c = GetParam();
  VantrelNativeVideoPacketHeader h;
  h.captureCropX = c.x;
  h.captureCropY = c.y;
  h.captureScreenWidth = c.screenWidth;
  h.captureScreenHeight = c.screenHeight;
  h.width = c.width;
  h.height = c.height;
  auto geometry = MacNativeVideoCaptureGeometry::make(h);
  EXPECT_EQ(geometry.has_value(), c.present);
  if (geometry) {
    EXPECT_EQ(geometry->cropRectPixels, (PixelRect{*c.x, *c.y, c.width, c.height}));
    EXPECT_EQ(geometry->screenPixelSize, (PixelSize{*c.screenWidth, *c.screenHeight}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureGeometryTest, testing::ValuesIn(kCaptureGeometry),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
