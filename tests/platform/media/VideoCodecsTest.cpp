// Encode, wire layout and decode of video through libavcodec, with the real
// libx264 and libx265.
#include <gtest/gtest.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define VANTREL_TEST_ASAN_HEAP 1
#endif
#endif
#include <malloc.h>

#include <cstdlib>

#include "platform/media/FrameScaler.h"
#include "platform/media/NalUnits.h"
#include "platform/media/VideoCodecs.h"

namespace vantrel {
namespace {

// A BGRX picture of one colour with a block of another at (bx, by).
std::vector<std::uint8_t> picture(int w, int h, std::uint32_t background, std::uint32_t block, int bx, int by) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inBlock = x >= bx && x < bx + 64 && y >= by && y < by + 64;
      const std::uint32_t rgb = inBlock ? block : background;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = rgb & 0xff;
      p[1] = (rgb >> 8) & 0xff;
      p[2] = (rgb >> 16) & 0xff;
      p[3] = 0xff;
    }
  }
  return pixels;
}

// The BGRX pixel at (x, y) of a decoded frame, as 0xRRGGBB.
std::uint32_t colourAt(FrameScaler& scaler, const VideoFrameBuffer& frame, int x, int y) {
  auto image = scaler.toRaster(frame, {x, y, 2, 2});
  EXPECT_TRUE(image.has_value());
  if (!image) return 0;
  return (std::uint32_t{image->bgrx[2]} << 16) | (std::uint32_t{image->bgrx[1]} << 8) | image->bgrx[0];
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 24) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) {
      return false;
    }
  }
  return true;
}

class VideoCodecRoundTrip : public ::testing::TestWithParam<VideoCodec> {};

// Frames go out as length-prefixed samples with their parameter sets beside
// them, come back as Annex-B, and decode to the pictures that went in, one
// picture per frame, with no frame held back.
TEST_P(VideoCodecRoundTrip, FramesSurviveTheWireLayoutOneForOne) {
  const VideoCodec codec = GetParam();
  VideoEncoderSettings settings;
  settings.codec = codec;
  settings.width = 320;
  settings.height = 240;
  settings.framesPerSecond = 30;
  settings.bitRate = 2'000'000;
  settings.keyFrameInterval = 30;
  auto encoder = VideoEncoder::open(settings);
  ASSERT_TRUE(encoder.ok()) << encoder.error();
  auto decoder = VideoDecoder::open(codec);
  ASSERT_TRUE(decoder);

  FrameScaler scaler;
  auto pool = VideoFramePool::create();
  int keyFrames = 0;
  for (int i = 0; i < 12; ++i) {
    auto pixels = picture(320, 240, 0x2040c0, 0xe0c020, 16 * i, 40);
    auto frame = pool->acquire(320, 240);
    ASSERT_TRUE(scaler.convert(pixels.data(), 320 * 4, 320, 240, *frame));
    const bool forced = i == 7;
    auto units = (*encoder)->encode(*frame, i, forced);
    ASSERT_EQ(units.size(), 1u) << "frame " << i << " was held back";
    const EncodedAccessUnit& unit = units.front();
    EXPECT_EQ(unit.pts, i);
    EXPECT_EQ(unit.isKeyFrame, i == 0 || forced) << i;
    keyFrames += unit.isKeyFrame;

    auto split = NalUnits::fromAnnexB(codec, unit.annexB);
    ASSERT_FALSE(split.sample.empty());
    auto sampleUnits = NalUnits::splitLengthPrefixed(split.sample);
    ASSERT_TRUE(sampleUnits.has_value());
    for (auto sampleUnit : *sampleUnits) {
      EXPECT_FALSE(NalUnits::isParameterSet(codec, sampleUnit));
    }
    if (unit.isKeyFrame) {
      ASSERT_EQ(split.parameterSets.size(), codec == VideoCodec::h264 ? 2u : 3u);
    }
    auto annexB = NalUnits::toAnnexB(unit.isKeyFrame ? split.parameterSets : std::vector<Bytes>{}, split.sample);
    ASSERT_TRUE(annexB.has_value());
    auto pictures = decoder->decode(*annexB);
    ASSERT_EQ(pictures.size(), 1u) << "frame " << i;
    EXPECT_TRUE(near(colourAt(scaler, *pictures.front(), 300, 220), 0x2040c0));
    EXPECT_TRUE(near(colourAt(scaler, *pictures.front(), 16 * i + 30, 70), 0xe0c020)) << i;
  }
  EXPECT_EQ(keyFrames, 2);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecRoundTrip, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return info.param == VideoCodec::h264 ? "H264" : "HEVC"; });

TEST(VideoEncoderTest, OddSizesAndUnknownPresetsAreRefusedWithAReason) {
  VideoEncoderSettings odd;
  odd.width = 321;
  odd.height = 240;
  EXPECT_FALSE(VideoEncoder::open(odd).ok());
  VideoEncoderSettings preset;
  preset.width = 320;
  preset.height = 240;
  preset.preset = "no-such-preset";
  auto refused = VideoEncoder::open(preset);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("libx264"), std::string::npos) << refused.error();
}

// A live rate change: libx264 takes it on the running session, libx265 asks
// for a new one.
// A nearly still screen at a screen's rate: unchanged repeats cost a few
// bytes, and the small change after a still spell is not spent at a
// near-lossless quantizer with the budget the repeats left.
TEST(VideoEncoderTest, AStillScreenStaysCheapAcrossRepeatsAndSmallChanges) {
  VideoEncoderSettings settings;
  settings.width = 640;
  settings.height = 480;
  // Low enough that the key frame is not near-lossless already.
  settings.bitRate = 2'000'000;
  auto opened = VideoEncoder::open(settings);
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto encoder = std::move(opened).value();
  auto still = VideoFrameBuffer::allocate(640, 480);
  ASSERT_TRUE(still);
  // Text-like texture: what a plain re-encode keeps refining.
  for (std::size_t i = 0; i < still->storage.size(); ++i) {
    still->storage[i] = static_cast<std::uint8_t>(((i * 7919) >> 3) % 2 ? 30 : 230);
  }
  std::int64_t pts = 0;
  std::size_t keyBytes = 0;
  for (const auto& unit : encoder->encode(*still, pts++, true)) keyBytes += unit.annexB.size();
  for (int change = 0; change < 4; ++change) {
    for (int repeat = 0; repeat < 20; ++repeat) {
      auto units = encoder->encodeUnchanged(*still, pts++);
      ASSERT_EQ(units.size(), 1u);
      EXPECT_LT(units[0].annexB.size(), 64u) << "repeat " << repeat << " after change " << change;
    }
    auto changed = VideoFrameBuffer::allocate(640, 480);
    std::copy(still->storage.begin(), still->storage.end(), changed->storage.begin());
    for (int y = 200; y < 264; ++y)
      std::fill_n(changed->plane[0] + static_cast<std::ptrdiff_t>(y) * changed->stride[0] + 300, 64,
                  static_cast<std::uint8_t>(60 + change * 40));
    still = std::move(changed);
    std::size_t bytes = 0;
    for (const auto& unit : encoder->encode(*still, pts++, false)) bytes += unit.annexB.size();
    EXPECT_LT(bytes, 2'000u) << "change " << change << " (the key frame took " << keyBytes << ")";
  }
}

TEST(VideoEncoderTest, OnlyH264ChangesItsRateLive) {
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    VideoEncoderSettings settings;
    settings.codec = codec;
    settings.width = 160;
    settings.height = 120;
    auto encoder = VideoEncoder::open(settings);
    ASSERT_TRUE(encoder.ok());
    EXPECT_EQ((*encoder)->changeBitRate(1'000'000), codec == VideoCodec::h264);
  }
}

// Bytes the heap holds for live allocations.
std::size_t heapInUse() {
#ifdef VANTREL_TEST_ASAN_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A session opens an encoder and closes it when it ends: an agent runs
// thousands, so a closed encoder must give back what it took. libx265's
// in-loop filter kept its per-row line buffers (about 100 KB at this size)
// after every close.
TEST(VideoEncoderTest, AClosedEncoderGivesItsMemoryBack) {
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    for (const char* preset : {"ultrafast", "superfast", "veryfast", "faster"}) {
      VideoEncoderSettings settings;
      settings.codec = codec;
      settings.preset = preset;
      settings.width = 1280;
      settings.height = 800;
      const auto frame = VideoFrameBuffer::allocate(settings.width, settings.height);
      const auto cycle = [&] {
        auto encoder = VideoEncoder::open(settings);
        ASSERT_TRUE(encoder.ok()) << encoder.error();
        for (int i = 0; i < 2; ++i) (*encoder)->encode(*frame, i, i == 0);
      };
      // The first opens load what stays loaded (tables, thread pools).
      for (int i = 0; i < 2; ++i) cycle();
      const std::size_t before = heapInUse();
      constexpr int kCycles = 6;
      for (int i = 0; i < kCycles; ++i) cycle();
      const std::size_t after = heapInUse();
      EXPECT_LT(after, before + kCycles * 8 * 1024)
          << preset << (codec == VideoCodec::h264 ? " libx264" : " libx265") << ": " << (after - before) / kCycles
          << " bytes kept per closed encoder";
    }
  }
}

}  // namespace
}  // namespace vantrel
