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

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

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
    // The encoder has what it needs once the call returns: the frame's
    // memory goes back to the pool and is painted over.
    std::fill(frame->storage.begin(), frame->storage.end(), std::uint8_t{0});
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

// The frame numbers of a stream's slices, read on their own: each reference
// picture must follow the last one's number, and an IDR starts again at 0.
class FrameNumbers {
 public:
  // Appends the access unit's slices as (is IDR, is reference, frame_num).
  void read(std::span<const std::uint8_t> accessUnit, std::vector<std::array<std::uint32_t, 3>>& out) {
    for (auto unit : NalUnits::splitAnnexB(accessUnit)) {
      Bits r(unit.subspan(1));
      const int type = unit[0] & 0x1f;
      if (type == 7) {
        const std::uint32_t profile = r.bits(8);
        r.bits(16);
        r.ue();
        if (profile == 100) {
          r.ue();
          r.ue();
          r.ue();
          r.bits(1);
          EXPECT_EQ(r.bits(1), 0u) << "no scaling lists expected";
        }
        log2MaxFrameNum_ = r.ue() + 4;
      } else if (type == 1 || type == 5) {
        r.ue();
        r.ue();
        r.ue();
        out.push_back({type == 5 ? 1u : 0u, (unit[0] & 0x60) != 0 ? 1u : 0u, r.bits(log2MaxFrameNum_)});
      }
    }
  }
  std::uint32_t maxFrameNum() const { return 1u << log2MaxFrameNum_; }

 private:
  // Slice headers and parameter sets this small carry no emulation bytes
  // before the fields read here.
  struct Bits {
    explicit Bits(std::span<const std::uint8_t> b) : bytes(b) {}
    std::uint32_t bits(std::uint32_t n) {
      std::uint32_t v = 0;
      for (std::uint32_t i = 0; i < n; ++i, ++at) v = (v << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
      return v;
    }
    std::uint32_t ue() {
      std::uint32_t zeros = 0;
      while (bits(1) == 0) ++zeros;
      return (1u << zeros) - 1 + bits(zeros);
    }
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
  };
  std::uint32_t log2MaxFrameNum_ = 4;
};

// A still screen's repeats between changes, through the wire layout and a
// decoder: each repeat shows exactly the picture before it, the changed
// frames after repeats decode clean, every reference picture takes the next
// frame number, and key frames keep their interval counting the repeats.
// Both with the low-latency preset (repeats written without the encoder)
// and with one whose streams do not allow that (the encoder repeats).
TEST(VideoEncoderTest, RepeatsOfAnUnchangedPictureKeepTheStreamWhole) {
  struct Case {
    const char* preset;
    const char* profile;
    std::size_t repeatBytesBelow;
  };
  for (const Case& c :
       {Case{"ultrafast", "baseline", 32}, Case{"ultrafast", "high", 32}, Case{"veryfast", "high", 200}}) {
    SCOPED_TRACE(std::string(c.preset) + " " + c.profile);
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.framesPerSecond = 30;
    settings.bitRate = 2'000'000;
    settings.keyFrameInterval = 24;
    settings.preset = c.preset;
    settings.profile = c.profile;
    auto opened = VideoEncoder::open(settings);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto encoder = std::move(opened).value();
    encoder->warmUp();
    auto decoder = VideoDecoder::open(VideoCodec::h264);
    ASSERT_TRUE(decoder);
    FrameScaler scaler;
    FrameNumbers numbers;
    std::vector<std::array<std::uint32_t, 3>> slices;
    std::vector<Bytes> parameterSets;
    std::shared_ptr<VideoFrameBuffer> shown;
    int sinceKey = 0;
    int longestKeyGap = 0;
    std::int64_t pts = 0;
    for (int change = 0; change < 6; ++change) {
      auto pixels = picture(320, 240, 0x2040c0, 0xe0c020, 32 * change, 96);
      auto frame = VideoFrameBuffer::allocate(320, 240);
      ASSERT_TRUE(scaler.convert(pixels.data(), 320 * 4, 320, 240, *frame));
      for (int repeat = 0; repeat <= 12; ++repeat) {
        SCOPED_TRACE("change " + std::to_string(change) + " repeat " + std::to_string(repeat));
        auto units = repeat == 0 ? encoder->encode(*frame, pts++, false) : encoder->encodeUnchanged(*frame, pts++);
        ASSERT_EQ(units.size(), 1u);
        const EncodedAccessUnit& unit = units.front();
        EXPECT_EQ(unit.pts, pts - 1);
        if (repeat > 0 && !unit.isKeyFrame) EXPECT_LT(unit.annexB.size(), c.repeatBytesBelow);
        numbers.read(unit.annexB, slices);
        sinceKey = unit.isKeyFrame ? 0 : sinceKey + 1;
        longestKeyGap = std::max(longestKeyGap, sinceKey);

        auto split = NalUnits::fromAnnexB(VideoCodec::h264, unit.annexB);
        if (!split.parameterSets.empty()) parameterSets = split.parameterSets;
        auto annexB = NalUnits::toAnnexB(unit.isKeyFrame ? parameterSets : std::vector<Bytes>{}, split.sample);
        ASSERT_TRUE(annexB.has_value());
        auto pictures = decoder->decode(*annexB);
        ASSERT_FALSE(decoder->lastFailed());
        ASSERT_EQ(pictures.size(), 1u);
        const auto& decoded = *pictures.front();
        EXPECT_TRUE(near(colourAt(scaler, decoded, 300, 20), 0x2040c0));
        EXPECT_TRUE(near(colourAt(scaler, decoded, 32 * change + 30, 126), 0xe0c020));
        if (repeat > 0 && !unit.isKeyFrame) {
          EXPECT_TRUE(std::equal(decoded.storage.begin(), decoded.storage.end(), shown->storage.begin()))
              << "a repeat changed the picture";
        }
        shown = pictures.front();
      }
    }
    EXPECT_LE(longestKeyGap, settings.keyFrameInterval - 1);
    std::optional<std::uint32_t> last;
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const auto [idr, reference, frameNum] = slices[i];
      if (idr) {
        EXPECT_EQ(frameNum, 0u) << "slice " << i;
      } else {
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(frameNum, (*last + 1) % numbers.maxFrameNum()) << "slice " << i;
      }
      if (reference) last = frameNum;
    }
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
