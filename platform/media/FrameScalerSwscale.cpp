#include <algorithm>
#include <tuple>
#include <vector>

#include "platform/media/BgrxToYuv.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/MediaHandles.h"

namespace vantrel {

namespace {

// One cached context per direction: a stream keeps its sizes for long runs.
struct CachedContext {
  media::SwsPtr context;
  std::tuple<int, int, int, int> key{0, 0, 0, 0};

  SwsContext* get(int sw, int sh, AVPixelFormat sf, int dw, int dh, AVPixelFormat df) {
    const auto wanted = std::make_tuple(sw, sh, dw, dh);
    if (!context || key != wanted) {
      // Bilinear when scaling; a same-size conversion needs no filter.
      const int flags = (sw == dw && sh == dh) ? SWS_POINT : SWS_FAST_BILINEAR;
      context.reset(sws_getContext(sw, sh, sf, dw, dh, df, flags, nullptr, nullptr, nullptr));
      key = wanted;
    }
    return context.get();
  }
};

}  // namespace

struct FrameScaler::Contexts {
  CachedContext toYUV;
  CachedContext toRaster;
  // The padded rows swscale writes, kept from picture to picture: a new
  // zeroed buffer a picture was a page fault per 4 KB of it.
  std::vector<std::uint8_t> padded;
};

FrameScaler::FrameScaler() : contexts_(std::make_unique<Contexts>()) {}
FrameScaler::~FrameScaler() = default;

bool FrameScaler::convert(const std::uint8_t* bgrx, int stride, int width, int height, VideoFrameBuffer& destination) {
  if (!bgrx || width < 1 || height < 1 || stride < width * 4 || destination.width < 2 || destination.height < 2) {
    return false;
  }
  if (width == destination.width && height == destination.height) {
    media::bgrxToYuv420(bgrx, stride, width, height, destination.plane, destination.stride);
    return true;
  }
  SwsContext* context =
      contexts_->toYUV.get(width, height, AV_PIX_FMT_BGR0, destination.width, destination.height, AV_PIX_FMT_YUV420P);
  if (!context) return false;
  const std::uint8_t* source[4] = {bgrx, nullptr, nullptr, nullptr};
  const int sourceStride[4] = {stride, 0, 0, 0};
  std::uint8_t* target[4] = {destination.plane[0], destination.plane[1], destination.plane[2], nullptr};
  const int targetStride[4] = {destination.stride[0], destination.stride[1], destination.stride[2], 0};
  return sws_scale(context, source, sourceStride, 0, height, target, targetStride) == destination.height;
}

bool FrameScaler::convertPart(const std::uint8_t* bgrx, int stride, const PixelRect& part,
                              VideoFrameBuffer& destination) {
  if (!bgrx || part.width < 2 || part.height < 2 || stride < part.width * 4 || part.x < 0 || part.y < 0 ||
      part.x % 2 != 0 || part.y % 2 != 0 || part.width % 2 != 0 || part.height % 2 != 0 ||
      part.x + part.width > destination.width || part.y + part.height > destination.height) {
    return false;
  }
  std::uint8_t* target[3] = {
      destination.plane[0] + static_cast<std::ptrdiff_t>(part.y) * destination.stride[0] + part.x,
      destination.plane[1] + static_cast<std::ptrdiff_t>(part.y / 2) * destination.stride[1] + part.x / 2,
      destination.plane[2] + static_cast<std::ptrdiff_t>(part.y / 2) * destination.stride[2] + part.x / 2};
  media::bgrxToYuv420(bgrx, stride, static_cast<int>(part.width), static_cast<int>(part.height), target,
                      destination.stride);
  return true;
}

std::optional<RasterImage> FrameScaler::toRaster(const VideoFrameBuffer& frame, const PixelRect& region) {
  if (region.width < 1 || region.height < 1 || region.x < 0 || region.y < 0 || region.x + region.width > frame.width ||
      region.y + region.height > frame.height) {
    return std::nullopt;
  }
  // Chroma of an odd origin starts half a sample early; a tile does not
  // notice.
  const std::uint8_t* source[4] = {
      frame.plane[0] + static_cast<std::ptrdiff_t>(region.y) * frame.stride[0] + region.x,
      frame.plane[1] + static_cast<std::ptrdiff_t>(region.y / 2) * frame.stride[1] + region.x / 2,
      frame.plane[2] + static_cast<std::ptrdiff_t>(region.y / 2) * frame.stride[2] + region.x / 2, nullptr};
  const int sourceStride[4] = {frame.stride[0], frame.stride[1], frame.stride[2], 0};
  SwsContext* context = contexts_->toRaster.get(region.width, region.height, AV_PIX_FMT_YUV420P, region.width,
                                                region.height, AV_PIX_FMT_BGR0);
  if (!context) return std::nullopt;
  // swscale writes whole SIMD blocks: padded rows, then packed into the image.
  const int rowBytes = region.width * RasterImage::kBytesPerPixel;
  const int paddedStride = (rowBytes + 63) & ~63;
  std::vector<std::uint8_t>& padded = contexts_->padded;
  padded.resize(std::max(padded.size(), static_cast<std::size_t>(paddedStride) * (region.height + 1) + 64));
  std::uint8_t* target[4] = {padded.data(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {paddedStride, 0, 0, 0};
  if (sws_scale(context, source, sourceStride, 0, region.height, target, targetStride) != region.height) {
    return std::nullopt;
  }
  // BGR0 leaves the fourth byte as it was; the raster's X byte is 0xff.
  // Set in the padded rows, which are then appended: the image is written
  // once, not zeroed first.
  for (int y = 0; y < region.height; ++y) {
    std::uint8_t* row = padded.data() + static_cast<std::size_t>(y) * paddedStride;
    for (std::uint8_t* x = row + 3; x < row + rowBytes; x += RasterImage::kBytesPerPixel) *x = 0xff;
  }
  RasterImage image{static_cast<int>(region.width), static_cast<int>(region.height), {}};
  image.bgrx.reserve(static_cast<std::size_t>(rowBytes) * region.height);
  for (int y = 0; y < region.height; ++y) {
    const std::uint8_t* row = padded.data() + static_cast<std::size_t>(y) * paddedStride;
    image.bgrx.insert(image.bgrx.end(), row, row + rowBytes);
  }
  return image;
}

}  // namespace vantrel
