#include <algorithm>
#include <cmath>

#include "core/encoding/Base64.h"
#include "core/util/ISO8601.h"
#include "platform/media/Jpeg.h"
#include "platform/x11/ScreenFrameProvider.h"

namespace vantrel {

std::string_view description(ScreenFrameProviderError error) {
  switch (error) {
    case ScreenFrameProviderError::captureFailed: return "Screen capture returned no image.";
    case ScreenFrameProviderError::resizeFailed: return "Screen capture resizing failed.";
    case ScreenFrameProviderError::encodeFailed: return "Screen capture JPEG encoding failed.";
  }
  return "Screen capture returned no image.";
}

std::optional<RasterImage> resizedImage(const RasterImage& image, int maxDimension) {
  if (!image.valid() || maxDimension < 1) return std::nullopt;
  const int longer = std::max(image.width, image.height);
  if (longer <= maxDimension) return image;
  const double scale = static_cast<double>(maxDimension) / longer;
  const int width = std::max(1, static_cast<int>(scale * image.width));
  const int height = std::max(1, static_cast<int>(scale * image.height));

  // Area average over the source pixels each target pixel covers: one pass,
  // no aliasing on large reductions.
  RasterImage out{width, height, {}};
  out.bgrx.resize(static_cast<std::size_t>(width) * height * RasterImage::kBytesPerPixel);
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  for (int y = 0; y < height; ++y) {
    const int y0 = static_cast<int>(y * sy);
    const int y1 = std::clamp(static_cast<int>(std::ceil((y + 1) * sy)), y0 + 1, image.height);
    for (int x = 0; x < width; ++x) {
      const int x0 = static_cast<int>(x * sx);
      const int x1 = std::clamp(static_cast<int>(std::ceil((x + 1) * sx)), x0 + 1, image.width);
      std::uint32_t sum[3] = {0, 0, 0};
      for (int yy = y0; yy < y1; ++yy) {
        const std::uint8_t* row = image.bgrx.data() + (static_cast<std::size_t>(yy) * image.width + x0) * 4;
        for (int xx = x0; xx < x1; ++xx, row += 4) {
          sum[0] += row[0];
          sum[1] += row[1];
          sum[2] += row[2];
        }
      }
      const std::uint32_t count = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
      std::uint8_t* dst = out.bgrx.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
      dst[3] = 0xff;
    }
  }
  return out;
}

ScreenFrameProvider::ScreenFrameProvider(std::shared_ptr<ScreenGrabber> grabber, PermissionEnvironment& permissions,
                                         const Clock& clock, int maxDimension, double jpegQuality)
    : grabber_(std::move(grabber)),
      permissions_(permissions),
      clock_(clock),
      maxDimension_(maxDimension),
      jpegQuality_(jpegQuality) {}

Result<std::optional<ScreenFramePayload>, ScreenFrameProviderError> ScreenFrameProvider::captureFrame(
    std::optional<int> maxDimension, std::optional<double> jpegQuality) const {
  if (!PermissionState::current(permissions_).screenCaptureGranted) return std::optional<ScreenFramePayload>{};
  if (!grabber_) return Unexpected{ScreenFrameProviderError::captureFailed};
  auto grabbed = grabber_->grabMainDisplay();
  if (!grabbed || !grabbed->valid()) return Unexpected{ScreenFrameProviderError::captureFailed};
  const int bound = maxDimension.value_or(maxDimension_);
  std::optional<RasterImage> scaled;
  if (bound < 1 || std::max(grabbed->width, grabbed->height) > bound) {
    scaled = resizedImage(*grabbed, bound);
    if (!scaled) return Unexpected{ScreenFrameProviderError::resizeFailed};
  }
  // Within the bound the grab is encoded as it is, without a copy.
  const RasterImage& image = scaled ? *scaled : *grabbed;
  auto jpeg = encodeJPEG(image, jpegQuality.value_or(jpegQuality_));
  if (!jpeg) return Unexpected{ScreenFrameProviderError::encodeFailed};

  const auto bounds = grabber_->mainDisplayBounds().value_or(
      DisplayBounds{0, 0, static_cast<double>(grabbed->width), static_cast<double>(grabbed->height)});
  ScreenFramePayload payload;
  payload.format = "jpeg";
  payload.imageBase64 = base64EncodedString(*jpeg);
  payload.width = image.width;
  payload.height = image.height;
  payload.displayWidth = static_cast<std::int64_t>(bounds.width);
  payload.displayHeight = static_cast<std::int64_t>(bounds.height);
  payload.byteLength = static_cast<std::int64_t>(jpeg->size());
  payload.capturedAt = VantrelISO8601::format(clock_.wallNow());
  return std::optional<ScreenFramePayload>(std::move(payload));
}

}  // namespace vantrel
