// Captured BGRX pixels into the encoder's YUV frames: the same-size
// conversion every frame takes must give exactly what libswscale gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/media/FrameScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vantrel {
namespace {

struct Picture {
  const char* name;
  int width;
  int height;
  std::vector<std::uint8_t> bgrx;
  int stride;
};

// Rows padded past the pixels, as an X image's may be; the padding is
// garbage that must not leak in.
Picture make(const char* name, int width, int height, const std::function<std::uint32_t(int, int)>& colour) {
  Picture p{name, width, height, {}, width * 4 + 36};
  p.bgrx.assign(static_cast<std::size_t>(p.stride) * height, 0xa5);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colour(x, y);
      std::memcpy(p.bgrx.data() + static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x) * 4, &c, 4);
    }
  }
  return p;
}

std::vector<Picture> pictures() {
  std::mt19937 random(11);
  std::vector<Picture> out;
  // Every pixel different, the fourth byte too.
  out.push_back(make("noise", 642, 362, [&](int, int) { return static_cast<std::uint32_t>(random()); }));
  // The corners of the colour cube, where rounding and range meet.
  out.push_back(make("extremes", 34, 16, [](int x, int y) {
    const int corner = (x / 2 + y) % 8;
    return static_cast<std::uint32_t>((corner & 1 ? 0xff : 0) | (corner & 2 ? 0xff00 : 0) |
                                      (corner & 4 ? 0xff0000 : 0));
  }));
  out.push_back(make("ramps", 1920, 4, [](int x, int y) {
    return static_cast<std::uint32_t>((x & 0xff) | (((x >> 1) + y) & 0xff) << 8 | ((255 - (x & 0xff)) << 16));
  }));
  out.push_back(make("smallest", 2, 2, [](int x, int y) { return x == y ? 0xffffffffu : 0x00102030u; }));
  return out;
}

std::unique_ptr<VideoFrameBuffer> bySwscale(const Picture& p) {
  auto frame = VideoFrameBuffer::allocate(p.width, p.height);
  SwsContext* context = sws_getContext(p.width, p.height, AV_PIX_FMT_BGR0, p.width, p.height, AV_PIX_FMT_YUV420P,
                                       SWS_POINT, nullptr, nullptr, nullptr);
  const std::uint8_t* source[4] = {p.bgrx.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {p.stride, 0, 0, 0};
  std::uint8_t* target[4] = {frame->plane[0], frame->plane[1], frame->plane[2], nullptr};
  const int targetStride[4] = {frame->stride[0], frame->stride[1], frame->stride[2], 0};
  sws_scale(context, source, sourceStride, 0, p.height, target, targetStride);
  sws_freeContext(context);
  return frame;
}

// The first differing sample, or an empty string.
std::string firstDifference(const VideoFrameBuffer& a, const VideoFrameBuffer& b) {
  for (int i = 0; i < 3; ++i) {
    const int rows = i == 0 ? a.height : a.height / 2;
    const int columns = i == 0 ? a.width : a.width / 2;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        const int left = a.plane[i][y * a.stride[i] + x];
        const int right = b.plane[i][y * b.stride[i] + x];
        if (left != right) {
          return "plane " + std::to_string(i) + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                 std::to_string(left) + " against " + std::to_string(right);
        }
      }
    }
  }
  return {};
}

TEST(FrameScalerTest, ASameSizeConversionIsSwscalesToTheSample) {
  FrameScaler scaler;
  for (const Picture& p : pictures()) {
    auto expected = bySwscale(p);
    auto frame = VideoFrameBuffer::allocate(p.width, p.height);
    ASSERT_TRUE(scaler.convert(p.bgrx.data(), p.stride, p.width, p.height, *frame)) << p.name;
    EXPECT_EQ(firstDifference(*frame, *expected), "") << p.name;
  }
}

// A part converted into a frame is that part of the whole conversion, and
// the pixels around it stay as they were.
TEST(FrameScalerTest, APartLandsWhereTheWholeWouldPutItAndNothingBeside) {
  FrameScaler scaler;
  const Picture p = pictures().front();
  auto whole = bySwscale(p);
  const std::vector<PixelRect> parts{
      {0, 0, 2, 2}, {6, 4, 130, 66}, {640, 360, 2, 2}, {0, 0, 642, 362}, {2, 100, 640, 2}};
  for (const PixelRect& part : parts) {
    auto frame = VideoFrameBuffer::allocate(p.width, p.height);
    std::fill(frame->storage.begin(), frame->storage.end(), std::uint8_t{7});
    const std::uint8_t* origin = p.bgrx.data() + part.y * p.stride + part.x * 4;
    ASSERT_TRUE(scaler.convertPart(origin, p.stride, part, *frame));
    for (int i = 0; i < 3; ++i) {
      const int shift = i == 0 ? 0 : 1;
      for (int y = 0; y < p.height >> shift; ++y) {
        for (int x = 0; x < p.width >> shift; ++x) {
          const bool inside = x >= part.x >> shift && x < (part.x + part.width) >> shift && y >= part.y >> shift &&
                              y < (part.y + part.height) >> shift;
          const int expected = inside ? whole->plane[i][y * whole->stride[i] + x] : 7;
          ASSERT_EQ(frame->plane[i][y * frame->stride[i] + x], expected)
              << "part " << part.x << "," << part.y << " " << part.width << "x" << part.height << ", plane " << i
              << " at " << x << "," << y;
        }
      }
    }
  }
}

// Pictures into rasters on one scaler, larger and smaller in turn: each is
// swscale's conversion of its region, packed, with the X byte 0xff, and
// nothing of the picture before shows through.
TEST(FrameScalerTest, ARasterIsItsRegionsConversionWhateverCameBefore) {
  FrameScaler scaler;
  std::vector<Picture> all = pictures();
  std::swap(all[0], all[1]);
  for (const Picture& p : all) {
    auto frame = bySwscale(p);
    for (const PixelRect& region : {PixelRect{0, 0, p.width, p.height}, PixelRect{2, 2, p.width - 2, p.height - 2},
                                    PixelRect{0, 0, std::min(p.width, 5), 1}}) {
      if (region.width < 1 || region.height < 1) continue;
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(region.width) + "x" + std::to_string(region.height));
      auto image = scaler.toRaster(*frame, region);
      ASSERT_TRUE(image);
      ASSERT_EQ(image->width, region.width);
      ASSERT_EQ(image->height, region.height);
      ASSERT_EQ(image->bgrx.size(), static_cast<std::size_t>(region.width) * region.height * 4);
      // What swscale gives for the region on its own.
      const int stride = region.width * 4 + 64;
      std::vector<std::uint8_t> expected(static_cast<std::size_t>(stride) * (region.height + 1), 0);
      SwsContext* context = sws_getContext(region.width, region.height, AV_PIX_FMT_YUV420P, region.width, region.height,
                                           AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
      const std::uint8_t* source[4] = {frame->plane[0] + region.y * frame->stride[0] + region.x,
                                       frame->plane[1] + region.y / 2 * frame->stride[1] + region.x / 2,
                                       frame->plane[2] + region.y / 2 * frame->stride[2] + region.x / 2, nullptr};
      const int sourceStride[4] = {frame->stride[0], frame->stride[1], frame->stride[2], 0};
      std::uint8_t* target[4] = {expected.data(), nullptr, nullptr, nullptr};
      const int targetStride[4] = {stride, 0, 0, 0};
      sws_scale(context, source, sourceStride, 0, region.height, target, targetStride);
      sws_freeContext(context);
      for (int y = 0; y < region.height; ++y) {
        for (int x = 0; x < region.width * 4; ++x) {
          const int want = x % 4 == 3 ? 0xff : expected[static_cast<std::size_t>(y) * stride + x];
          ASSERT_EQ(image->bgrx[static_cast<std::size_t>(y) * region.width * 4 + x], want) << x / 4 << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantrel
