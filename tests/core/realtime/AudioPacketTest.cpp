#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/realtime/AudioPacket.h"

namespace vantrel {
namespace {

Bytes samples(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
  return out;
}

TEST(AudioPacketTest, StereoAt48kHzHasTheFixedLayout) {
  const Bytes pcm = samples(1920);
  auto packet = VantrelMacAudioPacket::encode(2, 48'000, 480, 7, 123'456'789, pcm);
  ASSERT_TRUE(packet);
  ASSERT_EQ(packet->size(), 1952u);
  const Bytes head(packet->begin(), packet->begin() + 32);
  const Bytes want = {'V',  'N',  'A',  'D',  1, 1, 2, 0,   // magic, version, format, channels, reserved
                      0x80, 0xBB, 0x00, 0x00,               // 48,000
                      0xE0, 0x01, 0x00, 0x00,               // 480 frames
                      7,    0,    0,    0,    0, 0, 0, 0,   // sequence
                      0x15, 0xCD, 0x5B, 0x07, 0, 0, 0, 0};  // 123,456,789 ns
  EXPECT_EQ(head, want);
  EXPECT_EQ(Bytes(packet->begin() + 32, packet->end()), pcm);

  auto decoded = VantrelMacAudioPacket::decode(*packet);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (VantrelMacAudioPacket::Decoded{VantrelMacAudioPacketFormat::pcm16InterleavedLittleEndian, 2,
                                                      48'000.0, 480, 7, 123'456'789, pcm}));
}

TEST(AudioPacketTest, ExtremesRoundTrip) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::int64_t rate : {8'000, 96'000}) {
    auto packet = VantrelPhoneAudioPacket::encode(1, rate, 1, kMax, kMax, samples(2));
    ASSERT_TRUE(packet) << rate;
    EXPECT_EQ(packet->size(), 34u);
    auto decoded = VantrelPhoneAudioPacket::decode(*packet);
    ASSERT_TRUE(decoded) << rate;
    EXPECT_EQ(decoded->sampleRate, static_cast<double>(rate));
    EXPECT_EQ(decoded->sequence, kMax);
    EXPECT_EQ(decoded->presentationTimeNs, kMax);
  }
}

struct RefusedWrite {
  std::int64_t channels;
  std::int64_t rate;
  std::int64_t frames;
  std::size_t sampleBytes;
  const char* reason;
};

const RefusedWrite kRefusedWrites[] = {
    {3, 48'000, 480, 2880, "three channels"},
    {0, 48'000, 480, 0, "no channels"},
    {2, 7'999, 480, 1920, "rate below 8 kHz"},
    {2, 96'001, 480, 1920, "rate above 96 kHz"},
    {2, 48'000, 0, 0, "no frames"},
    {2, 48'000, -1, 0, "negative frames"},
    {2, 48'000, 480, 1919, "one sample byte short"},
    {2, 48'000, 480, 1921, "one sample byte over"},
    // The 32-bit field cannot hold this count; the size check alone would
    // let a wrapped count through if the multiplication overflowed.
    {1, 48'000, std::int64_t{1} << 32, 0, "frame count past 32 bits"},
};

TEST(AudioPacketTest, WriterRefusesWhatTheFramingCannotCarry) {
  for (const auto& row : kRefusedWrites) {
    EXPECT_FALSE(VantrelMacAudioPacket::encode(row.channels, row.rate, row.frames, 1, 1, samples(row.sampleBytes)))
        << row.reason;
  }
}

struct BadPacket {
  void (*mutate)(Bytes&);
  const char* reason;
};

const BadPacket kBadPackets[] = {
    {[](Bytes& p) { p.resize(31); }, "31 bytes"},
    {[](Bytes& p) { p.clear(); }, "empty"},
    {[](Bytes& p) { p[0] = 'X'; }, "bad magic"},
    {[](Bytes& p) { p[4] = 2; }, "version 2"},
    {[](Bytes& p) { p[5] = 0; }, "format 0"},
    {[](Bytes& p) { p[6] = 0; }, "no channels"},
    {[](Bytes& p) { p[6] = 3; }, "three channels"},
    {[](Bytes& p) { p[12] = p[13] = p[14] = p[15] = 0; }, "frame count 0"},
    {[](Bytes& p) { p[8] = 0x3F, p[9] = 0x1F; }, "rate 7,999"},
    {[](Bytes& p) { p[8] = 0x01, p[9] = 0x77, p[10] = 0x01; }, "rate 96,001"},
    {[](Bytes& p) { p.push_back(0); }, "one byte after the samples"},
    {[](Bytes& p) { p.pop_back(); }, "one byte short"},
    {[](Bytes& p) { p[15] = 0x80; }, "frame count far past the packet"},
};

TEST(AudioPacketTest, ReaderReturnsNothingForInvalidPackets) {
  const Bytes valid = *VantrelMacAudioPacket::encode(2, 48'000, 4, 1, 2, samples(16));
  ASSERT_TRUE(VantrelMacAudioPacket::decode(valid));
  for (const auto& row : kBadPackets) {
    Bytes packet = valid;
    row.mutate(packet);
    EXPECT_FALSE(VantrelMacAudioPacket::decode(packet)) << row.reason;
  }
}

TEST(AudioPacketTest, ReservedByteIsNotRead) {
  Bytes packet = *VantrelMacAudioPacket::encode(1, 16'000, 2, 3, 4, samples(4));
  packet[7] = 0xFF;
  auto decoded = VantrelMacAudioPacket::decode(packet);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->frameCount, 2);
}

TEST(AudioPacketTest, FieldReadersStopAtTheEnd) {
  const Bytes packet = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(VantrelMacAudioPacket::readUInt32(packet, 0), 0x04030201u);
  EXPECT_EQ(VantrelMacAudioPacket::readUInt32(packet, 5), 0x09080706u);
  EXPECT_EQ(VantrelMacAudioPacket::readUInt32(packet, 6), std::nullopt);
  EXPECT_EQ(VantrelMacAudioPacket::readUInt64(packet, 1), 0x0908070605040302u);
  EXPECT_EQ(VantrelMacAudioPacket::readUInt64(packet, 2), std::nullopt);
  EXPECT_EQ(VantrelMacAudioPacket::readUInt64(packet, std::numeric_limits<std::size_t>::max()), std::nullopt);
}

}  // namespace
}  // namespace vantrel
