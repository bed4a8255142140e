// The "VNAD" audio reader on arbitrary bytes, and the writer on parameters
// taken from the same bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/realtime/AudioPacket.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace vantrel;

void checkRead(std::span<const std::uint8_t> input, const VantrelMacAudioPacket::Decoded& audio) {
  FUZZ_CHECK(audio.channels == 1 || audio.channels == 2);
  FUZZ_CHECK(input.size() == 32 + static_cast<std::size_t>(audio.frameCount * audio.channels * 2));
  auto again =
      VantrelMacAudioPacket::encode(audio.channels, static_cast<std::int64_t>(audio.sampleRate), audio.frameCount,
                                    audio.sequence, audio.presentationTimeNs, audio.pcm16InterleavedLittleEndian);
  FUZZ_CHECK(again.has_value());
  // Byte for byte, but for the reserved byte the reader ignores.
  Bytes expected(input.begin(), input.end());
  expected[7] = 0;
  FUZZ_CHECK(*again == expected);
}

void checkWriter(FuzzedDataProvider& in) {
  const auto channels = in.ConsumeIntegralInRange<std::int64_t>(-1, 3);
  const auto rate = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(7'990, 8'010)
                                     : in.ConsumeIntegralInRange<std::int64_t>(95'990, 96'010);
  const auto frames = in.ConsumeIntegralInRange<std::int64_t>(-2, 64);
  const auto sequence = in.ConsumeIntegral<std::uint64_t>();
  const auto time = in.ConsumeIntegral<std::uint64_t>();
  const Bytes samples = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 260));

  const bool valid = (channels == 1 || channels == 2) && rate >= 8'000 && rate <= 96'000 && frames >= 1 &&
                     samples.size() == static_cast<std::size_t>(frames * channels * 2);
  auto packet = VantrelMacAudioPacket::encode(channels, rate, frames, sequence, time, samples);
  FUZZ_CHECK(packet.has_value() == valid);
  if (!packet) return;
  auto read = VantrelMacAudioPacket::decode(*packet);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(*read ==
             (VantrelMacAudioPacket::Decoded{VantrelMacAudioPacketFormat::pcm16InterleavedLittleEndian, channels,
                                             static_cast<double>(rate), frames, sequence, time, samples}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (auto decoded = VantrelMacAudioPacket::decode(input)) checkRead(input, *decoded);

  FuzzedDataProvider provider(data, size);
  checkWriter(provider);
  return 0;
}
