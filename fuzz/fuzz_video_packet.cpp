// The native video reader on arbitrary bytes ("VNVT" and "VNV2"), and the
// binary writer on headers built from the same bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "core/encoding/Base64.h"
#include "core/realtime/NativeVideoPacket.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace vantrel;
namespace Wire = VantrelNativeVideoWire;

bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 4>& magic) {
  return bytes.size() >= 4 && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::vector<Bytes> rawParameterSets(const VantrelNativeVideoPacketHeader& header) {
  std::vector<Bytes> sets;
  for (const auto& text : header.parameterSetsBase64) {
    auto bytes = dataFromBase64(text);
    FUZZ_CHECK(bytes.has_value());
    sets.push_back(std::move(*bytes));
  }
  return sets;
}

void checkBinary(std::span<const std::uint8_t> input, const VantrelNativeVideoPacket& packet) {
  // Re-encoding gives the same bytes, except where the reader normalises:
  // unknown codec bytes, flag bits other than the key-frame bit, and quality
  // codes outside the table.
  const Bytes again = Wire::encodeBinaryHeaderPacket(packet.header, rawParameterSets(packet.header), packet.payload);
  Bytes expected(input.begin(), input.end());
  expected[5] = expected[5] == 2 ? 2 : 1;
  expected[6] &= 1;
  expected[7] = Wire::qualityCode(Wire::qualityName(expected[7]));
  FUZZ_CHECK(again == expected);
  auto reread = Wire::decode(again);
  FUZZ_CHECK(reread.ok() && *reread == packet);
}

void checkJSON(const VantrelNativeVideoPacket& packet) {
  // Text the JSON layer read back is valid UTF-8, so writing it cannot fail.
  auto again = Wire::encodeJSONHeaderPacket(packet.header, packet.payload);
  FUZZ_CHECK(again.ok());
  auto reread = Wire::decode(*again);
  FUZZ_CHECK(reread.ok() && *reread == packet);
}

// A header from fuzzed values through the binary writer: every packet it
// writes must read back, with each integer clamped into its field.
void checkWriter(FuzzedDataProvider& in) {
  VantrelNativeVideoPacketHeader h;
  h.frameId = in.ConsumeIntegral<std::int64_t>();
  h.fragmentIndex = in.ConsumeIntegral<std::int64_t>();
  h.fragmentCount = in.ConsumeIntegral<std::int64_t>();
  h.timestampNs = in.ConsumeIntegral<std::int64_t>();
  h.captureUptimeNs = in.ConsumeIntegral<std::uint64_t>();
  h.width = in.ConsumeIntegral<std::int64_t>();
  h.height = in.ConsumeIntegral<std::int64_t>();
  h.codec = in.ConsumeRandomLengthString(8);
  h.quality = in.ConsumeRandomLengthString(8);
  h.isKeyFrame = in.ConsumeBool();
  h.payloadBytes = in.ConsumeIntegral<std::int64_t>();
  if (in.ConsumeBool()) h.targetFramesPerSecond = in.ConsumeIntegral<std::int64_t>();
  if (in.ConsumeBool()) h.encodeDurationMilliseconds = in.ConsumeIntegral<std::int64_t>();
  if (in.ConsumeBool()) h.captureCropX = in.ConsumeIntegral<std::int64_t>();
  if (in.ConsumeBool()) h.captureCropY = in.ConsumeIntegral<std::int64_t>();
  if (in.ConsumeBool()) h.captureScreenWidth = in.ConsumeIntegral<std::int64_t>();
  if (in.ConsumeBool()) h.captureScreenHeight = in.ConsumeIntegral<std::int64_t>();
  // Past 255 sets only now and then: hundreds of allocations slow every run.
  const bool many = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  std::vector<Bytes> sets(in.ConsumeIntegralInRange<std::size_t>(0, many ? 300 : 4));
  for (auto& set : sets) set = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  const Bytes payload = in.ConsumeRemainingBytes<std::uint8_t>();

  auto clamp = [](std::int64_t value, std::int64_t max) { return value < 0 ? 0 : (value > max ? max : value); };
  auto read = Wire::decode(Wire::encodeBinaryHeaderPacket(h, sets, payload));
  FUZZ_CHECK(read.ok());
  const auto& r = read->header;
  FUZZ_CHECK(r.frameId == h.frameId && r.timestampNs == h.timestampNs && r.captureUptimeNs == h.captureUptimeNs);
  FUZZ_CHECK(r.fragmentIndex == clamp(h.fragmentIndex, 65'535));
  FUZZ_CHECK(r.fragmentCount == clamp(h.fragmentCount, 65'535));
  FUZZ_CHECK(r.width == clamp(h.width, 4'294'967'295) && r.height == clamp(h.height, 4'294'967'295));
  FUZZ_CHECK(r.payloadBytes == clamp(h.payloadBytes, 4'294'967'295));
  FUZZ_CHECK(r.encodeDurationMilliseconds == clamp(h.encodeDurationMilliseconds.value_or(0), 4'294'967'295));
  const std::int64_t fps = clamp(h.targetFramesPerSecond.value_or(0), 65'535);
  FUZZ_CHECK(r.targetFramesPerSecond == (fps == 0 ? std::nullopt : std::optional<std::int64_t>(fps)));
  FUZZ_CHECK(r.isKeyFrame == h.isKeyFrame);
  const bool crop = h.captureCropX && h.captureCropY && h.captureScreenWidth && h.captureScreenHeight;
  FUZZ_CHECK(r.captureCropX.has_value() == crop);
  if (crop) FUZZ_CHECK(*r.captureScreenHeight == clamp(*h.captureScreenHeight, 4'294'967'295));
  FUZZ_CHECK(r.parameterSetsBase64.size() == std::min<std::size_t>(sets.size(), 255));
  FUZZ_CHECK(read->payload == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto decoded = Wire::decode(input);
  if (decoded.ok()) {
    if (startsWith(input, Wire::binaryHeaderMagic())) {
      checkBinary(input, *decoded);
    } else {
      FUZZ_CHECK(startsWith(input, Wire::jsonHeaderMagic()));
      checkJSON(*decoded);
    }
  } else if (std::holds_alternative<json::DecodingError>(decoded.error())) {
    // Only a "VNVT" header can fail in the JSON layer.
    FUZZ_CHECK(startsWith(input, Wire::jsonHeaderMagic()));
  }

  FuzzedDataProvider provider(data, size);
  checkWriter(provider);
  return 0;
}
