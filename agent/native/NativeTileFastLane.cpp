#include "agent/native/NativeTileFastLane.h"

#include "core/realtime/NativeTile.h"
#include "platform/media/Jpeg.h"

namespace vantrel {

std::shared_ptr<NativeTileFastLane> NativeTileFastLane::create(SerialQueue& queue, const Clock& clock,
                                                               const NativeTransportSettings& settings, SendTile send) {
  return std::shared_ptr<NativeTileFastLane>(new NativeTileFastLane(queue, clock, settings, std::move(send)));
}

NativeTileFastLane::NativeTileFastLane(SerialQueue& queue, const Clock& clock, const NativeTransportSettings& settings,
                                       SendTile send)
    : queue_(queue), clock_(clock), settings_(settings), send_(std::move(send)) {}

bool NativeTileFastLane::submit(PixelBuffer buffer, const NativeCapturedFrameTelemetry& telemetry) {
  if (!settings_.tileLane || !buffer) return false;
  if (!telemetry.dirtyRectsPixels || telemetry.dirtyRectsPixels->empty()) return false;
  const auto& rects = *telemetry.dirtyRectsPixels;
  if (static_cast<std::int64_t>(rects.size()) > settings_.tileMaxRects) return false;
  if (telemetry.cropRectPixels && !settings_.tileLaneWithCrop) return false;
  const std::int64_t frameArea = telemetry.width * telemetry.height;
  if (frameArea < 1) return false;
  double dirtyArea = 0;
  for (const auto& rect : rects) dirtyArea += rect.width * rect.height;
  if (dirtyArea * 1000 > static_cast<double>(frameArea) * static_cast<double>(settings_.tileMaxAreaPermille)) {
    return false;
  }
  const double sideLimit =
      settings_.tileMaxRectPixels
          ? static_cast<double>(*settings_.tileMaxRectPixels)
          : static_cast<double>(telemetry.width) * static_cast<double>(settings_.tileMaxRectWidthPermille) / 1000.0;
  for (const auto& rect : rects) {
    if (rect.width > sideLimit || rect.height > sideLimit) return false;
  }
  {
    std::lock_guard lock(stateLock_);
    if (inFlightEncodes_ > 1) return false;
    ++inFlightEncodes_;
  }
  queue_.post([weak = weak_from_this(), buffer = std::move(buffer), telemetry] {
    auto self = weak.lock();
    if (!self) return;
    self->encodeTiles(buffer, telemetry);
    std::lock_guard lock(self->stateLock_);
    --self->inFlightEncodes_;
  });
  return true;
}

void NativeTileFastLane::encodeTiles(const PixelBuffer& buffer, const NativeCapturedFrameTelemetry& telemetry) {
  const std::uint64_t start = uptimeNanoseconds(clock_.now());
  const auto& rects = *telemetry.dirtyRectsPixels;
  const double quality = static_cast<double>(settings_.tileJpegQuality) / 100.0;
  const auto count = static_cast<std::int64_t>(rects.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const NativeRect& rect = rects[static_cast<std::size_t>(i)];
    const PixelRect region{static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
                           static_cast<int>(rect.height)};
    auto image = scaler_.toRaster(*buffer, region);
    if (!image) continue;
    auto jpeg = encodeJPEG(*image, quality);
    if (!jpeg || jpeg->size() > static_cast<std::size_t>(settings_.fragmentBytes)) continue;
    VantrelNativeVideoTileHeader header;
    header.frameId = telemetry.frameId;
    header.tileIndex = i;
    header.tileCount = count;
    header.timestampNs = telemetry.timestampNs;
    header.captureUptimeNs = telemetry.captureUptimeNs;
    header.frameWidth = telemetry.width;
    header.frameHeight = telemetry.height;
    header.rectX = region.x;
    header.rectY = region.y;
    header.rectWidth = region.width;
    header.rectHeight = region.height;
    if (telemetry.cropRectPixels) {
      header.captureCropX = static_cast<std::int64_t>(telemetry.cropRectPixels->x);
      header.captureCropY = static_cast<std::int64_t>(telemetry.cropRectPixels->y);
    }
    header.format = VantrelNativeTileFormat::jpeg;
    const std::uint64_t now = uptimeNanoseconds(clock_.now());
    header.encodeDurationMicroseconds = static_cast<std::int64_t>((now > start ? now - start : 0) / 1'000);
    send_(VantrelNativeTileWire::encode(header, *jpeg));
  }
}

}  // namespace vantrel
