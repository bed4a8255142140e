// The encoder stage on a manual queue, with the real libx264 and a scripted
// stand-in where a failure is needed.
#include <gtest/gtest.h>

#include "agent/native/NativeVideoToolboxEncoder.h"
#include "core/concurrency/ManualClock.h"
#include "platform/media/NalUnits.h"

namespace vantrel {
namespace {

// Fails the encode calls it is told to, otherwise defers to libx264.
class ScriptedEncoder final : public VideoEncoder {
 public:
  ScriptedEncoder(const VideoEncoderSettings& settings, int failCall)
      : VideoEncoder(settings), real_(std::move(VideoEncoder::open(settings)).value()), failCall_(failCall) {}
  std::vector<EncodedAccessUnit> encode(const VideoFrameBuffer& frame, std::int64_t pts, bool forced) override {
    forcedCalls_.push_back(forced);
    failed_ = ++calls_ == failCall_;
    if (failed_) return {};
    return real_->encode(frame, pts, forced);
  }
  bool lastFailed() const override { return failed_; }
  bool changeBitRate(std::int64_t bitRate) override { return real_->changeBitRate(bitRate); }
  static inline std::vector<bool> forcedCalls_;

 private:
  std::unique_ptr<VideoEncoder> real_;
  int failCall_;
  int calls_ = 0;
  bool failed_ = false;
};

class NativeVideoToolboxEncoderTest : public ::testing::Test {
 protected:
  std::shared_ptr<NativeVideoToolboxEncoder> make(NativeVideoToolboxEncoder::Options options) {
    if (options.preferredCodecs.empty()) options.preferredCodecs = {NativeVideoCodec::h264};
    return NativeVideoToolboxEncoder::create(
        queue_, clock_, settings_, std::move(options), [this] { ++dropped_; },
        [this](NativeEncodedVideoFrame frame) { frames_.push_back(std::move(frame)); });
  }

  PixelBuffer buffer(int width = 64, int height = 48, std::uint8_t luma = 80) {
    auto frame = pool_->acquire(width, height);
    std::fill(frame->storage.begin(), frame->storage.end(), luma);
    return frame;
  }
  NativeCapturedFrameTelemetry telemetry(std::int64_t id, int width = 64, int height = 48) {
    NativeCapturedFrameTelemetry t;
    t.frameId = id;
    t.width = width;
    t.height = height;
    t.captureUptimeNs = static_cast<std::uint64_t>(id) * 1000;
    t.timestampNs = id * 1000;
    return t;
  }
  void submit(NativeVideoToolboxEncoder& encoder, std::int64_t id, int width = 64, int height = 48) {
    encoder.submit(buffer(width, height, static_cast<std::uint8_t>(40 + id)), telemetry(id, width, height));
    queue_.runReady();
  }

  ManualClock clock_;
  ManualSerialQueue queue_{clock_};
  NativeTransportSettings settings_;
  std::shared_ptr<VideoFramePool> pool_ = VideoFramePool::create();
  std::vector<NativeEncodedVideoFrame> frames_;
  int dropped_ = 0;
};

TEST_F(NativeVideoToolboxEncoderTest, TheFirstCodecTheEncoderAcceptsWinsAndFramesCarryTheirSets) {
  NativeVideoToolboxEncoder::Options options;
  options.preferredCodecs = {NativeVideoCodec::hevc, NativeVideoCodec::h264};
  options.opener = [](const VideoEncoderSettings& s) -> Result<std::unique_ptr<VideoEncoder>, std::string> {
    if (s.codec == VideoCodec::hevc) return Unexpected{std::string("no hevc here")};
    return VideoEncoder::open(s);
  };
  auto encoder = make(std::move(options));
  for (int i = 1; i <= 3; ++i) submit(*encoder, i);
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_EQ(encoder->activeCodec(), NativeVideoCodec::h264);
  for (const auto& frame : frames_) {
    EXPECT_EQ(frame.codec, NativeVideoCodec::h264);
    EXPECT_EQ(frame.parameterSets.size(), 2u) << "every frame carries the sets by default";
    EXPECT_TRUE(NalUnits::splitLengthPrefixed(frame.payload).has_value());
  }
  EXPECT_TRUE(frames_[0].isKeyFrame);
  EXPECT_FALSE(frames_[1].isKeyFrame);
  EXPECT_EQ(frames_[2].frameId, 3);
  EXPECT_EQ(frames_[2].captureUptimeNs, 3000u);
  EXPECT_EQ(dropped_, 0);
}

TEST_F(NativeVideoToolboxEncoderTest, KeyFrameOnlyParameterSetsLeaveDeltaFramesBare) {
  settings_.parameterSetsKeyFrameOnly = true;
  auto encoder = make({});
  submit(*encoder, 1);
  submit(*encoder, 2);
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(frames_[0].parameterSets.size(), 2u);
  EXPECT_TRUE(frames_[1].parameterSets.empty());
}

TEST_F(NativeVideoToolboxEncoderTest, ANewSizeStartsANewSessionWithAKeyFrame) {
  auto encoder = make({});
  submit(*encoder, 1);
  submit(*encoder, 2);
  submit(*encoder, 3, 96, 64);
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_TRUE(frames_[2].isKeyFrame);
  EXPECT_EQ(frames_[2].width, 96);
}

TEST_F(NativeVideoToolboxEncoderTest, AKeyFrameRequestMakesTheNextFrameAKeyFrame) {
  auto encoder = make({});
  submit(*encoder, 1);
  submit(*encoder, 2);
  encoder->requestKeyFrame();
  submit(*encoder, 3);
  submit(*encoder, 4);
  ASSERT_EQ(frames_.size(), 4u);
  EXPECT_FALSE(frames_[1].isKeyFrame);
  EXPECT_TRUE(frames_[2].isKeyFrame);
  EXPECT_FALSE(frames_[3].isKeyFrame);
}

// HEVC in software is for an owner who names it: otherwise the session
// opens HEVC only on a hardware encoder and falls back to H.264 without one.
TEST_F(NativeVideoToolboxEncoderTest, HEVCNeedsAHardwareEncoderUnlessTheOwnerNamedIt) {
  const bool hardware = hardwareEncoderAvailable(VideoCodec::hevc);
  const struct {
    bool softwareHEVC;
    NativeVideoCodec expected;
  } cases[] = {
      {false, hardware ? NativeVideoCodec::hevc : NativeVideoCodec::h264},
      {true, NativeVideoCodec::hevc},
  };
  for (const auto& c : cases) {
    frames_.clear();
    NativeVideoToolboxEncoder::Options options;
    options.preferredCodecs = {NativeVideoCodec::hevc, NativeVideoCodec::h264};
    options.softwareHEVC = c.softwareHEVC;
    auto encoder = make(std::move(options));
    submit(*encoder, 1);
    ASSERT_EQ(frames_.size(), 1u) << "software HEVC " << c.softwareHEVC;
    EXPECT_EQ(encoder->activeCodec(), c.expected) << "software HEVC " << c.softwareHEVC;
    EXPECT_EQ(frames_[0].codec, c.expected);
    encoder->stop();
  }
  // HEVC alone, without hardware and unnamed: no session, frames go quietly.
  if (!hardware) {
    frames_.clear();
    NativeVideoToolboxEncoder::Options options;
    options.preferredCodecs = {NativeVideoCodec::hevc};
    auto encoder = make(std::move(options));
    submit(*encoder, 1);
    EXPECT_TRUE(frames_.empty());
    EXPECT_EQ(encoder->activeCodec(), std::nullopt);
  }
}

// A peer's answer picks one of the offered codecs: the live session of the
// other ends, and the next frame starts the picked one with a key frame a
// decoder of that codec takes.
TEST_F(NativeVideoToolboxEncoderTest, ACodecPickedLaterReplacesTheLiveSessionAtTheNextFrame) {
  NativeVideoToolboxEncoder::Options options;
  options.preferredCodecs = {NativeVideoCodec::hevc, NativeVideoCodec::h264};
  options.softwareHEVC = true;
  auto encoder = make(std::move(options));
  submit(*encoder, 1);
  submit(*encoder, 2);
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(frames_.back().codec, NativeVideoCodec::hevc);
  encoder->useCodec(NativeVideoCodec::h264);
  queue_.runReady();
  EXPECT_EQ(encoder->activeCodec(), std::nullopt);
  frames_.clear();
  for (int id = 3; id <= 5; ++id) submit(*encoder, id);
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_TRUE(frames_.front().isKeyFrame);
  auto decoder = VideoDecoder::open(VideoCodec::h264);
  ASSERT_TRUE(decoder);
  for (const auto& frame : frames_) {
    EXPECT_EQ(frame.codec, NativeVideoCodec::h264);
    auto annexB = NalUnits::toAnnexB(frame.isKeyFrame ? frame.parameterSets : std::vector<Bytes>{}, frame.payload);
    ASSERT_TRUE(annexB);
    EXPECT_FALSE(decoder->decode(*annexB).empty()) << "frame " << frame.frameId;
  }
  // Picking the codec already live keeps its session.
  encoder->useCodec(NativeVideoCodec::h264);
  queue_.runReady();
  EXPECT_EQ(encoder->activeCodec(), NativeVideoCodec::h264);
}

// A still screen's repeat (the same picture submitted again) is sent as
// unchanged: a tiny delta frame the decoder shows as the same picture, until
// a key frame is asked for, which the repeat then is.
TEST_F(NativeVideoToolboxEncoderTest, ARepeatedPictureIsTinyAndStillHonoursAKeyFrameRequest) {
  auto encoder = make({});
  auto decoder = VideoDecoder::open(VideoCodec::h264);
  ASSERT_TRUE(decoder);
  auto still = pool_->acquire(64, 48);
  // Texture, so that a plain re-encode would spend bits refining it.
  for (std::size_t i = 0; i < still->storage.size(); ++i) still->storage[i] = static_cast<std::uint8_t>((i * 37) % 251);
  for (std::int64_t id = 1; id <= 6; ++id) {
    if (id == 5) encoder->requestKeyFrame();
    encoder->submit(still, telemetry(id));
    queue_.runReady();
  }
  ASSERT_EQ(frames_.size(), 6u);
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    const auto& frame = frames_[i];
    EXPECT_EQ(frame.isKeyFrame, i == 0 || i == 4) << "frame " << i;
    if (!frame.isKeyFrame) EXPECT_LT(frame.payload.size(), 64u) << "frame " << i;
    auto annexB = NalUnits::toAnnexB(frame.parameterSets, frame.payload);
    ASSERT_TRUE(annexB);
    auto pictures = decoder->decode(*annexB);
    ASSERT_EQ(pictures.size(), 1u) << "frame " << i;
    EXPECT_FALSE(decoder->lastFailed());
  }
  EXPECT_GT(frames_[4].payload.size(), 10 * frames_[5].payload.size());
}

// A preset change at the same frame rate keeps the session and changes its
// rate; a new frame rate makes a new session.
TEST_F(NativeVideoToolboxEncoderTest, QualityChangesTheRateLiveAndAFrameRateChangeMakesANewSession) {
  NativeVideoToolboxEncoder::Options options;
  options.quality = NativeScreenStreamQuality::p720;
  auto encoder = make(std::move(options));
  submit(*encoder, 1);
  EXPECT_EQ(encoder->currentBitRate(), 8'000'000);
  encoder->reconfigure(NativeScreenStreamQuality::p480, false, std::nullopt);
  submit(*encoder, 2);
  EXPECT_EQ(encoder->currentBitRate(), 3'500'000);
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_FALSE(frames_[1].isKeyFrame) << "same session";

  encoder->reconfigure(NativeScreenStreamQuality::native, false, 200);
  queue_.runReady();
  EXPECT_EQ(encoder->sessionFramesPerSecond(), 120) << "reopened without waiting for a frame";
  submit(*encoder, 3);
  EXPECT_EQ(encoder->sessionFramesPerSecond(), 120);
  EXPECT_EQ(encoder->sessionKeyFrameInterval(), 960);
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_TRUE(frames_[2].isKeyFrame);
}

// Opened before the first frame, the session is the one that frame uses;
// a session that cannot open still lets the capture begin.
TEST_F(NativeVideoToolboxEncoderTest, PreparingOpensTheSessionBeforeTheFirstFrame) {
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "opens" : "refuses");
    frames_.clear();
    std::vector<std::pair<int, int>> opened;
    NativeVideoToolboxEncoder::Options options;
    options.opener = [&](const VideoEncoderSettings& s) -> Result<std::unique_ptr<VideoEncoder>, std::string> {
      opened.emplace_back(s.width, s.height);
      if (!opens) return Unexpected{std::string("none")};
      return VideoEncoder::open(s);
    };
    auto encoder = make(std::move(options));
    bool ready = false;
    encoder->prepare(64, 48, [&] { ready = true; });
    queue_.runReady();
    EXPECT_TRUE(ready);
    EXPECT_EQ(opened, (std::vector<std::pair<int, int>>{{64, 48}}));
    EXPECT_EQ(encoder->activeCodec().has_value(), opens);
    if (!opens) continue;

    // The warm-up frames never leave; the first real frame is a key frame.
    submit(*encoder, 1);
    submit(*encoder, 2);
    EXPECT_EQ(opened.size(), 1u) << "the prepared session is used";
    ASSERT_EQ(frames_.size(), 2u);
    EXPECT_EQ(frames_[0].frameId, 1);
    EXPECT_TRUE(frames_[0].isKeyFrame);
    EXPECT_FALSE(frames_[1].isKeyFrame);
    EXPECT_EQ(dropped_, 0);
  }
}

// With a queue of its own to open on, a replacement session opens while
// the live one goes on encoding: no frame waits for it, none is dropped.
TEST_F(NativeVideoToolboxEncoderTest, AReplacementSessionOpensBesideTheLiveOne) {
  ManualSerialQueue opening{clock_};
  int opens = 0;
  NativeVideoToolboxEncoder::Options options;
  options.openQueue = &opening;
  options.opener = [&opens](const VideoEncoderSettings& s) -> Result<std::unique_ptr<VideoEncoder>, std::string> {
    ++opens;
    return VideoEncoder::open(s);
  };
  auto encoder = make(std::move(options));
  submit(*encoder, 1);
  ASSERT_EQ(opens, 1);

  // A new frame rate: the old session encodes until the new one is there.
  encoder->reconfigure(NativeScreenStreamQuality::native, false, 30);
  submit(*encoder, 2);
  EXPECT_EQ(opens, 1) << "not opened on the encoder's queue";
  EXPECT_EQ(encoder->sessionFramesPerSecond(), 60);
  opening.runReady();
  queue_.runReady();
  EXPECT_EQ(encoder->sessionFramesPerSecond(), 30) << "taken over without waiting for a frame";
  submit(*encoder, 3);

  // A new size announced ahead: frames of the old size keep the live
  // session; the first of the new size finds its session open.
  bool ready = false;
  encoder->prepare(96, 64, [&] { ready = true; });
  submit(*encoder, 4);
  opening.runReady();
  queue_.runReady();
  EXPECT_TRUE(ready);
  submit(*encoder, 5);
  submit(*encoder, 6, 96, 64);
  submit(*encoder, 7, 96, 64);
  EXPECT_EQ(opens, 3);

  ASSERT_EQ(frames_.size(), 7u);
  const std::vector<bool> keyFrames = {true, false, true, false, false, true, false};
  for (std::size_t i = 0; i < frames_.size(); ++i) EXPECT_EQ(frames_[i].isKeyFrame, keyFrames[i]) << "frame " << i + 1;
  EXPECT_EQ(frames_[4].width, 64);
  EXPECT_EQ(frames_[5].width, 96);
  EXPECT_EQ(dropped_, 0);
}

// A rate that changes while a session opens beside the live one (the link
// proven while the capture changes size) is the rate that session encodes
// at, whether it takes over at once or waits for its first frame.
TEST_F(NativeVideoToolboxEncoderTest, ASessionOpenedBesideTakesTheRateSetWhileItOpened) {
  for (const bool sameSize : {true, false}) {
    SCOPED_TRACE(sameSize ? "same size" : "new size");
    ManualSerialQueue opening{clock_};
    std::int64_t rate = 1'000'000;
    NativeVideoToolboxEncoder::Options options;
    options.openQueue = &opening;
    options.bitRateFor = [&rate](NativeScreenStreamQuality) { return rate; };
    auto encoder = make(std::move(options));
    submit(*encoder, 1);
    ASSERT_EQ(encoder->currentBitRate(), 1'000'000);

    if (sameSize) {
      encoder->reconfigure(NativeScreenStreamQuality::native, false, 30);
    } else {
      encoder->prepare(96, 64, nullptr);
    }
    queue_.runReady();
    rate = 2'400'000;
    encoder->reconfigure(NativeScreenStreamQuality::native, false,
                         sameSize ? std::optional<std::int64_t>(30) : std::nullopt);
    queue_.runReady();
    opening.runReady();
    queue_.runReady();
    if (!sameSize) submit(*encoder, 2, 96, 64);
    EXPECT_EQ(encoder->currentBitRate(), 2'400'000);
    EXPECT_EQ(encoder->sessionFramesPerSecond(), sameSize ? 30 : 60);
  }
}

// A stop, or a later request, makes a session still opening stale.
TEST_F(NativeVideoToolboxEncoderTest, ASessionOpenedTooLateIsNotTaken) {
  ManualSerialQueue opening{clock_};
  NativeVideoToolboxEncoder::Options options;
  options.openQueue = &opening;
  auto encoder = make(std::move(options));
  submit(*encoder, 1);
  encoder->reconfigure(NativeScreenStreamQuality::native, false, 30);
  queue_.runReady();
  encoder->stop();
  opening.runReady();
  queue_.runReady();
  EXPECT_FALSE(encoder->activeCodec().has_value()) << "nothing open after the stop";
  submit(*encoder, 2);
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_TRUE(frames_[1].isKeyFrame);
  EXPECT_EQ(encoder->sessionFramesPerSecond(), 30);
}

TEST_F(NativeVideoToolboxEncoderTest, FramesBeyondTheQueueLimitAreDroppedAtSubmission) {
  auto encoder = make({});
  for (int i = 1; i <= 3; ++i) encoder->submit(buffer(), telemetry(i));
  EXPECT_EQ(dropped_, 1);
  EXPECT_EQ(encoder->queuedEncodeWorkItems(), 2);
  queue_.runReady();
  EXPECT_EQ(frames_.size(), 2u);
  EXPECT_EQ(encoder->queuedEncodeWorkItems(), 0);
}

TEST_F(NativeVideoToolboxEncoderTest, AFailedEncodeIsADropAndTheNextFrameIsAKeyFrame) {
  ScriptedEncoder::forcedCalls_.clear();
  NativeVideoToolboxEncoder::Options options;
  options.opener = [](const VideoEncoderSettings& s) -> Result<std::unique_ptr<VideoEncoder>, std::string> {
    return std::unique_ptr<VideoEncoder>(std::make_unique<ScriptedEncoder>(s, 2));
  };
  auto encoder = make(std::move(options));
  for (int i = 1; i <= 3; ++i) submit(*encoder, i);
  EXPECT_EQ(dropped_, 1);
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(ScriptedEncoder::forcedCalls_, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(frames_[1].isKeyFrame);
}

TEST_F(NativeVideoToolboxEncoderTest, NoCodecAtAllDropsFramesQuietlyAndTriesAgain) {
  int attempts = 0;
  NativeVideoToolboxEncoder::Options options;
  options.opener = [&attempts](const VideoEncoderSettings&) -> Result<std::unique_ptr<VideoEncoder>, std::string> {
    ++attempts;
    return Unexpected{std::string("none")};
  };
  auto encoder = make(std::move(options));
  submit(*encoder, 1);
  submit(*encoder, 2);
  EXPECT_TRUE(frames_.empty());
  EXPECT_EQ(dropped_, 0);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(encoder->queuedEncodeWorkItems(), 0);
}

}  // namespace
}  // namespace vantrel
