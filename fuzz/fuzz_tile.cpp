// The "VNT1" tile reader on arbitrary bytes, and the writer on headers built
// from the same bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/realtime/NativeTile.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace vantrel;
namespace Wire = VantrelNativeTileWire;

void checkRead(std::span<const std::uint8_t> input, const VantrelNativeTilePacket& tile) {
  FUZZ_CHECK(Wire::isTilePacket(input));
  FUZZ_CHECK(static_cast<std::size_t>(tile.header.payloadBytes) == tile.payload.size());
  const Bytes again = Wire::encode(tile.header, tile.payload);
  // A version 2 packet whose crop is 0, 0 is written back as version 1;
  // every other packet comes back byte for byte.
  const bool zeroCropV2 = input[4] == 2 && tile.header.captureCropX == 0 && tile.header.captureCropY == 0;
  if (!zeroCropV2) FUZZ_CHECK(again == Bytes(input.begin(), input.end()));
  auto reread = Wire::decode(again);
  FUZZ_CHECK(reread.ok() && *reread == tile);
  // Tiles share the channel with video packets, which must refuse them.
  FUZZ_CHECK(!VantrelNativeVideoWire::decode(input).ok());
}

void checkWriter(FuzzedDataProvider& in) {
  VantrelNativeVideoTileHeader h;
  h.frameId = in.ConsumeIntegral<std::int64_t>();
  h.tileIndex = in.ConsumeIntegral<std::int64_t>();
  h.tileCount = in.ConsumeIntegral<std::int64_t>();
  h.timestampNs = in.ConsumeIntegral<std::int64_t>();
  h.captureUptimeNs = in.ConsumeIntegral<std::uint64_t>();
  h.frameWidth = in.ConsumeIntegral<std::int64_t>();
  h.frameHeight = in.ConsumeIntegral<std::int64_t>();
  h.rectX = in.ConsumeIntegral<std::int64_t>();
  h.rectY = in.ConsumeIntegral<std::int64_t>();
  h.rectWidth = in.ConsumeIntegral<std::int64_t>();
  h.rectHeight = in.ConsumeIntegral<std::int64_t>();
  h.captureCropX = in.ConsumeIntegral<std::int64_t>();
  h.captureCropY = in.ConsumeIntegral<std::int64_t>();
  h.format = in.ConsumeIntegral<std::uint8_t>();
  h.encodeDurationMicroseconds = in.ConsumeIntegral<std::int64_t>();
  h.payloadBytes = in.ConsumeIntegral<std::int64_t>();
  const Bytes payload = in.ConsumeRemainingBytes<std::uint8_t>();

  auto clamp = [](std::int64_t value, std::int64_t max) { return value < 0 ? 0 : (value > max ? max : value); };
  constexpr std::int64_t kMax32 = 4'294'967'295;
  auto read = Wire::decode(Wire::encode(h, payload));
  FUZZ_CHECK(read.ok());
  const auto& r = read->header;
  FUZZ_CHECK(r.frameId == h.frameId && r.timestampNs == h.timestampNs && r.captureUptimeNs == h.captureUptimeNs);
  FUZZ_CHECK(r.tileIndex == clamp(h.tileIndex, 255) && r.tileCount == clamp(h.tileCount, 255));
  FUZZ_CHECK(r.frameWidth == clamp(h.frameWidth, kMax32) && r.frameHeight == clamp(h.frameHeight, kMax32));
  FUZZ_CHECK(r.rectX == clamp(h.rectX, kMax32) && r.rectY == clamp(h.rectY, kMax32));
  FUZZ_CHECK(r.rectWidth == clamp(h.rectWidth, kMax32) && r.rectHeight == clamp(h.rectHeight, kMax32));
  FUZZ_CHECK(r.captureCropX == clamp(h.captureCropX, kMax32) && r.captureCropY == clamp(h.captureCropY, kMax32));
  FUZZ_CHECK(r.encodeDurationMicroseconds == clamp(h.encodeDurationMicroseconds, kMax32));
  FUZZ_CHECK(r.format == h.format);
  FUZZ_CHECK(r.payloadBytes == static_cast<std::int64_t>(payload.size()) && read->payload == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto decoded = Wire::decode(input);
  if (decoded.ok()) checkRead(input, *decoded);

  FuzzedDataProvider provider(data, size);
  checkWriter(provider);
  return 0;
}
