#pragma once
// "VNT1": one JPEG tile of a changed screen region, sent between the video
// fragments on "vantrel.native-video" so a receiver can paint it before the
// encoder catches up. Fixed big-endian fields; version 2 adds the crop origin.

#include <array>
#include <cstdint>
#include <span>

#include "core/realtime/NativeVideoPacket.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

namespace VantrelNativeTileFormat {
inline constexpr std::uint8_t jpeg = 1;
}  // namespace VantrelNativeTileFormat

struct VantrelNativeVideoTileHeader {
  std::int64_t frameId = 0;
  std::int64_t tileIndex = 0;
  // Rectangles of the frame; a skipped one leaves a gap in the indices.
  std::int64_t tileCount = 0;
  std::int64_t timestampNs = 0;
  std::uint64_t captureUptimeNs = 0;
  std::int64_t frameWidth = 0;
  std::int64_t frameHeight = 0;
  std::int64_t rectX = 0;
  std::int64_t rectY = 0;
  std::int64_t rectWidth = 0;
  std::int64_t rectHeight = 0;
  std::int64_t captureCropX = 0;  // 0, 0 when the capture is not cropped
  std::int64_t captureCropY = 0;
  std::uint8_t format = VantrelNativeTileFormat::jpeg;
  std::int64_t encodeDurationMicroseconds = 0;
  // Set by the reader; the writer writes the length of the payload it is given.
  std::int64_t payloadBytes = 0;

  friend bool operator==(const VantrelNativeVideoTileHeader&, const VantrelNativeVideoTileHeader&) = default;
};

struct VantrelNativeTilePacket {
  VantrelNativeVideoTileHeader header;
  Bytes payload;
  friend bool operator==(const VantrelNativeTilePacket&, const VantrelNativeTilePacket&) = default;
};

namespace VantrelNativeTileWire {

const std::array<std::uint8_t, 4>& magic();  // "VNT1"

inline constexpr std::size_t kHeaderSizeV1 = 64;
inline constexpr std::size_t kHeaderSizeV2 = 72;

// Never fails: out-of-range integers clamp. Version 2 only when the crop
// origin is not 0, 0.
Bytes encode(const VantrelNativeVideoTileHeader& header, std::span<const std::uint8_t> payload);

// The whole packet or `invalidPacket`; the format byte is passed on unchecked.
Result<VantrelNativeTilePacket, VantrelNativeVideoWireError> decode(std::span<const std::uint8_t> packet);

bool isTilePacket(std::span<const std::uint8_t> bytes);

}  // namespace VantrelNativeTileWire

}  // namespace vantrel
