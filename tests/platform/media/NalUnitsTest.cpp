#include <gtest/gtest.h>

#include "platform/media/NalUnits.h"

namespace vantrel {
namespace {

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// An H.264 access unit as libx264 writes it before an IDR: 4- and 3-byte
// start codes, an access-unit delimiter, the PPS before the SPS.
TEST(NalUnitsTest, AnAnnexBUnitSplitsIntoSetsInRankOrderAndALengthPrefixedSample) {
  const Bytes stream = bytes({0, 0, 0, 1,    0x09, 0xf0,                // AUD
                              0, 0, 0, 1,    0x68, 0xce, 0x38,          // PPS
                              0, 0, 1, 0x67, 0x42, 0x00, 0x1f,          // SPS
                              0, 0, 0, 1,    0x06, 0x05, 0x01,          // SEI
                              0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x00});  // IDR slice, padded
  auto split = NalUnits::fromAnnexB(VideoCodec::h264, stream);
  ASSERT_EQ(split.parameterSets.size(), 2u);
  EXPECT_EQ(split.parameterSets[0], bytes({0x67, 0x42, 0x00, 0x1f}));
  EXPECT_EQ(split.parameterSets[1], bytes({0x68, 0xce, 0x38}));
  EXPECT_EQ(split.sample, bytes({0, 0, 0, 3, 0x06, 0x05, 0x01, 0, 0, 0, 3, 0x65, 0x88, 0x84}));

  auto back = NalUnits::toAnnexB(split.parameterSets, split.sample);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bytes({0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f, 0, 0, 0, 1,    0x68, 0xce, 0x38,
                          0, 0, 0, 1, 0x06, 0x05, 0x01, 0,    0, 0, 1, 0x65, 0x88, 0x84}));
}

TEST(NalUnitsTest, HEVCParameterSetsAreVideoSequenceThenPicture) {
  // Types 34 (PPS), 32 (VPS), 33 (SPS), 19 (IDR): the type sits in bits 1-6.
  const Bytes stream = bytes(
      {0, 0, 1, 34 << 1, 1, 0xaa, 0, 0, 1, 32 << 1, 1, 0xbb, 0, 0, 1, 33 << 1, 1, 0xcc, 0, 0, 1, 19 << 1, 1, 0xdd});
  auto split = NalUnits::fromAnnexB(VideoCodec::hevc, stream);
  ASSERT_EQ(split.parameterSets.size(), 3u);
  EXPECT_EQ(split.parameterSets[0][2], 0xbb);
  EXPECT_EQ(split.parameterSets[1][2], 0xcc);
  EXPECT_EQ(split.parameterSets[2][2], 0xaa);
  EXPECT_EQ(split.sample, bytes({0, 0, 0, 3, 19 << 1, 1, 0xdd}));
}

struct BadSample {
  const char* reason;
  Bytes sample;
};

TEST(NalUnitsTest, MalformedLengthPrefixedSamplesAreRefused) {
  const BadSample cases[] = {
      {"length past the end", bytes({0, 0, 0, 5, 1, 2})},
      {"zero length", bytes({0, 0, 0, 0})},
      {"leftover bytes", bytes({0, 0, 0, 1, 0x65, 0, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(NalUnits::splitLengthPrefixed(c.sample).has_value()) << c.reason;
    EXPECT_FALSE(NalUnits::toAnnexB({}, c.sample).has_value()) << c.reason;
  }
  EXPECT_TRUE(NalUnits::splitLengthPrefixed({}).has_value());
}

}  // namespace
}  // namespace vantrel
