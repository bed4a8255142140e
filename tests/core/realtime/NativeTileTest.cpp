#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/realtime/NativeTile.h"

namespace vantrel {
namespace {

namespace TileWire = VantrelNativeTileWire;

VantrelNativeVideoTileHeader tileHeader(std::int64_t cropX, std::int64_t cropY) {
  return VantrelNativeVideoTileHeader{
      .frameId = -9,
      .tileIndex = 2,
      .tileCount = 5,
      .timestampNs = 1'700'000'000'000'000'000,
      .captureUptimeNs = std::numeric_limits<std::uint64_t>::max(),
      .frameWidth = 1920,
      .frameHeight = 1080,
      .rectX = 64,
      .rectY = 128,
      .rectWidth = 256,
      .rectHeight = 32,
      .captureCropX = cropX,
      .captureCropY = cropY,
      .format = VantrelNativeTileFormat::jpeg,
      .encodeDurationMicroseconds = 850,
      .payloadBytes = 0,
  };
}

struct CropRow {
  std::int64_t x;
  std::int64_t y;
  std::uint8_t version;
  std::size_t headerSize;
};

const CropRow kCrops[] = {
    {0, 0, 1, 64},
    {0, 7, 2, 72},
    {5, 0, 2, 72},
    {300, 400, 2, 72},
};

TEST(NativeTileTest, CropPicksTheVersionAndRoundTrips) {
  const Bytes payload = {0xFF, 0xD8, 0xFF, 0xD9};
  for (const auto& row : kCrops) {
    const auto header = tileHeader(row.x, row.y);
    const Bytes packet = TileWire::encode(header, payload);
    EXPECT_EQ(packet[4], row.version);
    EXPECT_EQ(packet.size(), row.headerSize + payload.size());
    auto decoded = TileWire::decode(packet);
    ASSERT_TRUE(decoded.ok()) << row.x << "," << row.y;
    auto want = header;
    want.payloadBytes = 4;
    EXPECT_EQ(*decoded, (VantrelNativeTilePacket{want, payload}));
  }
}

TEST(NativeTileTest, FieldsSitAtTheirOffsets) {
  const Bytes packet = TileWire::encode(tileHeader(3, 4), Bytes{1, 2});
  const Bytes want = {
      'V',  'N',  'T',  '1',  2,    1,    2,    5,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF7,  // frame id -9
      0x17, 0x97, 0x9C, 0xFE, 0x36, 0x2A, 0x00, 0x00,                                                  // timestamp
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                                                  // capture uptime
      0,    0,    0x07, 0x80, 0,    0,    0x04, 0x38,                                                  // 1920 x 1080
      0,    0,    0,    64,   0,    0,    0,    128,  0,    0,    1,    0,    0,    0,    0,    32,    // rectangle
      0,    0,    0,    3,    0,    0,    0,    4,                                                     // crop
      0,    0,    0x03, 0x52,                                                                          // 850 µs
      0,    0,    0,    2,    1,    2,                                                                 // payload
  };
  EXPECT_EQ(packet, want);
}

TEST(NativeTileTest, EmptyVersionOnePacketIs64Bytes) {
  const Bytes packet = TileWire::encode(tileHeader(0, 0), {});
  ASSERT_EQ(packet.size(), 64u);
  auto decoded = TileWire::decode(packet);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->header.payloadBytes, 0);
  EXPECT_TRUE(decoded->payload.empty());
}

TEST(NativeTileTest, WriterClampsAndIgnoresTheHeaderPayloadSize) {
  auto header = tileHeader(-4, 0);  // negative crop clamps to 0 but still asks for version 2
  header.tileIndex = 300;
  header.tileCount = -1;
  header.rectWidth = 5'000'000'000;
  header.frameHeight = -20;
  header.encodeDurationMicroseconds = std::numeric_limits<std::int64_t>::max();
  header.payloadBytes = 999;
  auto decoded = TileWire::decode(TileWire::encode(header, Bytes(10, 0xAB)));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->header.tileIndex, 255);
  EXPECT_EQ(decoded->header.tileCount, 0);
  EXPECT_EQ(decoded->header.rectWidth, 4'294'967'295);
  EXPECT_EQ(decoded->header.frameHeight, 0);
  EXPECT_EQ(decoded->header.encodeDurationMicroseconds, 4'294'967'295);
  EXPECT_EQ(decoded->header.captureCropX, 0);
  EXPECT_EQ(decoded->header.payloadBytes, 10);
  EXPECT_EQ(decoded->payload.size(), 10u);

  header.tileIndex = -1;
  EXPECT_EQ(TileWire::encode(header, {})[6], 0);
}

TEST(NativeTileTest, UnknownFormatReachesTheCaller) {
  auto header = tileHeader(0, 0);
  header.format = 7;
  auto decoded = TileWire::decode(TileWire::encode(header, {}));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->header.format, 7);
}

struct BadTile {
  void (*mutate)(Bytes&);
  const char* reason;
};

// Applied to a version 2 packet with a 3-byte payload.
const BadTile kBadTiles[] = {
    {[](Bytes& p) { p.push_back(0); }, "one byte after the payload"},
    {[](Bytes& p) { p.pop_back(); }, "one byte short of the payload"},
    {[](Bytes& p) { p[4] = 3; }, "version 3"},
    {[](Bytes& p) { p[4] = 0; }, "version 0"},
    {[](Bytes& p) { p[4] = 1; }, "version 1 with a version 2 body"},
    {[](Bytes& p) { p.resize(7); }, "fewer than 8 bytes"},
    {[](Bytes& p) { p.resize(3); }, "short magic"},
    {[](Bytes& p) { p.clear(); }, "empty"},
    {[](Bytes& p) { p.resize(40); }, "fields cut short"},
    {[](Bytes& p) { p.resize(71); }, "payload length cut short"},
    {[](Bytes& p) { p[3] = 'T'; }, "VNVT magic"},
    {[](Bytes& p) { p[2] = 'V', p[3] = '2'; }, "VNV2 magic"},
    {[](Bytes& p) { p[68] = 0xFF; }, "payload length far past the end"},
};

TEST(NativeTileTest, MalformedPacketsAreInvalid) {
  const Bytes valid = TileWire::encode(tileHeader(1, 1), Bytes{1, 2, 3});
  ASSERT_TRUE(TileWire::decode(valid).ok());
  for (const auto& row : kBadTiles) {
    Bytes packet = valid;
    row.mutate(packet);
    auto decoded = TileWire::decode(packet);
    ASSERT_FALSE(decoded.ok()) << row.reason;
    EXPECT_EQ(decoded.error(), VantrelNativeVideoWireError::invalidPacket) << row.reason;
  }
}

TEST(NativeTileTest, TilePacketsAreRecognisedByMagic) {
  EXPECT_TRUE(TileWire::isTilePacket(Bytes{'V', 'N', 'T', '1'}));
  EXPECT_FALSE(TileWire::isTilePacket(Bytes{'V', 'N', 'T'}));
  EXPECT_FALSE(TileWire::isTilePacket(Bytes{'V', 'N', 'V', '2', 2}));
}

}  // namespace
}  // namespace vantrel
