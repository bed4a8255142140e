#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "core/realtime/ByteOrder.h"
#include "core/realtime/NativeTile.h"
#include "core/realtime/NativeVideoPacket.h"

namespace vantrel {
namespace {

namespace Wire = VantrelNativeVideoWire;

VantrelNativeVideoPacketHeader fullHeader() {
  VantrelNativeVideoPacketHeader h;
  h.type = "hevc_hvcc_frame";
  h.sessionId = "session-1";
  h.frameId = -42;
  h.fragmentIndex = 1;
  h.fragmentCount = 3;
  h.timestampNs = 1'700'000'000'000'000'000;
  h.captureUptimeNs = std::numeric_limits<std::uint64_t>::max();
  h.capturedAt = "2025-03-14T09:26:53.589Z";
  h.width = 2560;
  h.height = 1440;
  h.codec = "hevc";
  h.format = "hvcc";
  h.isKeyFrame = true;
  h.quality = "1440p";
  h.parameterSetsBase64 = {"AAEC", "/w=="};
  h.payloadBytes = 150'000;
  h.encodedAt = "2025-03-14T09:26:53.601Z";
  h.encodedUptimeNs = 5;
  h.encodeDurationMilliseconds = 12;
  h.sendStartedAt = "2025-03-14T09:26:53.603Z";
  h.sendStartedUptimeNs = 6;
  h.sendQueueMilliseconds = 2;
  h.nativeFramesSent = 100;
  h.nativeFramesDropped = 3;
  h.nativeBackpressureDrops = 1;
  h.targetFramesPerSecond = 60;
  h.captureCropX = 10;
  h.captureCropY = 20;
  h.captureScreenWidth = 3840;
  h.captureScreenHeight = 2160;
  return h;
}

// The header as "VNV2" leaves it: the strings it does not carry are empty or
// absent, and zero uptimes and frame rates read as absent.
VantrelNativeVideoPacketHeader minimalHeader() {
  VantrelNativeVideoPacketHeader h;
  h.type = "h264_avcc_frame";
  h.codec = "h264";
  h.format = "avcc";
  h.quality = "native";
  h.fragmentCount = 1;
  h.encodeDurationMilliseconds = 0;
  h.sendQueueMilliseconds = 0;
  h.nativeFramesSent = 0;
  h.nativeFramesDropped = 0;
  h.nativeBackpressureDrops = 0;
  return h;
}

VantrelNativeVideoPacket decodeBinary(const Bytes& packet) {
  auto decoded = Wire::decode(packet);
  EXPECT_TRUE(decoded.ok());
  return decoded.ok() ? *decoded : VantrelNativeVideoPacket{};
}

bool failsAsInvalidPacket(const Bytes& packet) {
  auto decoded = Wire::decode(packet);
  if (decoded.ok()) return false;
  const auto* error = std::get_if<VantrelNativeVideoWireError>(&decoded.error());
  return error && *error == VantrelNativeVideoWireError::invalidPacket;
}

TEST(NativeVideoPacketTest, EmptyBinaryPacketsHaveTheFixedSizes) {
  VantrelNativeVideoPacketHeader noCrop = minimalHeader();
  const Bytes v1 = Wire::encodeBinaryHeaderPacket(noCrop, {}, {});
  EXPECT_EQ(v1.size(), 91u);
  EXPECT_EQ(v1[4], 1);
  EXPECT_EQ(decodeBinary(v1), (VantrelNativeVideoPacket{noCrop, {}}));

  VantrelNativeVideoPacketHeader zeroCrop = minimalHeader();
  zeroCrop.captureCropX = zeroCrop.captureCropY = zeroCrop.captureScreenWidth = zeroCrop.captureScreenHeight = 0;
  const Bytes v2 = Wire::encodeBinaryHeaderPacket(zeroCrop, {}, {});
  EXPECT_EQ(v2.size(), 107u);
  EXPECT_EQ(v2[4], 2);
  EXPECT_EQ(decodeBinary(v2), (VantrelNativeVideoPacket{zeroCrop, {}}));
}

TEST(NativeVideoPacketTest, BinaryFormKeepsWhatItCarriesAndNormalisesTheRest) {
  const VantrelNativeVideoPacketHeader sent = fullHeader();
  const std::vector<Bytes> sets = {{0x00, 0x01, 0x02}, {0xFF}};
  const Bytes payload = {9, 8, 7, 6};
  const Bytes packet = Wire::encodeBinaryHeaderPacket(sent, sets, payload);
  EXPECT_EQ(packet.size(), 107u + (4 + 3) + (4 + 1) + payload.size());

  VantrelNativeVideoPacketHeader want = sent;
  want.sessionId = "";
  want.capturedAt = "";
  want.encodedAt = std::nullopt;
  want.sendStartedAt = std::nullopt;
  EXPECT_EQ(decodeBinary(packet), (VantrelNativeVideoPacket{want, payload}));

  // Fields the sender left out: zero uptimes and frame rate stay absent, the
  // duration and counters come back as 0.
  VantrelNativeVideoPacketHeader sparse = minimalHeader();
  sparse.encodeDurationMilliseconds = sparse.sendQueueMilliseconds = std::nullopt;
  sparse.nativeFramesSent = sparse.nativeFramesDropped = sparse.nativeBackpressureDrops = std::nullopt;
  sparse.encodedUptimeNs = 0;
  sparse.sendStartedUptimeNs = 0;
  sparse.targetFramesPerSecond = 0;
  EXPECT_EQ(decodeBinary(Wire::encodeBinaryHeaderPacket(sparse, {}, {})).header, minimalHeader());
}

TEST(NativeVideoPacketTest, BinaryFieldsSitAtTheirOffsets) {
  const Bytes packet = Wire::encodeBinaryHeaderPacket(fullHeader(), {}, Bytes{1, 2});
  auto be = [&](std::size_t offset, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | packet.at(offset + i);
    return value;
  };
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 8), (Bytes{'V', 'N', 'V', '2', 2, 2, 1, 4}));
  EXPECT_EQ(be(8, 8), static_cast<std::uint64_t>(-42));
  EXPECT_EQ(be(16, 2), 1u);
  EXPECT_EQ(be(18, 2), 3u);
  EXPECT_EQ(be(36, 4), 2560u);
  EXPECT_EQ(be(44, 4), 2u);  // this packet's payload, not the frame's
  EXPECT_EQ(be(48, 4), 150'000u);
  EXPECT_EQ(be(88, 2), 60u);
  EXPECT_EQ(be(90, 4), 10u);
  EXPECT_EQ(be(102, 4), 2160u);
  EXPECT_EQ(packet.at(106), 0);  // no parameter sets
}

TEST(NativeVideoPacketTest, PartialCropIsWrittenAsVersionOne) {
  VantrelNativeVideoPacketHeader h = fullHeader();
  h.captureScreenHeight = std::nullopt;
  const Bytes packet = Wire::encodeBinaryHeaderPacket(h, {}, {});
  EXPECT_EQ(packet[4], 1);
  auto header = decodeBinary(packet).header;
  EXPECT_FALSE(header.captureCropX || header.captureCropY || header.captureScreenWidth || header.captureScreenHeight);
}

struct Clamped {
  void (*set)(VantrelNativeVideoPacketHeader&);
  std::size_t offset;
  std::size_t size;
  std::uint64_t want;
  const char* reason;
};

const Clamped kClamped[] = {
    {[](auto& h) { h.fragmentIndex = -3; }, 16, 2, 0, "negative fragment index"},
    {[](auto& h) { h.fragmentIndex = 70'000; }, 16, 2, 65'535, "fragment index past 16 bits"},
    {[](auto& h) { h.fragmentCount = 65'536; }, 18, 2, 65'535, "fragment count past 16 bits"},
    {[](auto& h) { h.width = 5'000'000'000; }, 36, 4, 4'294'967'295, "width past 32 bits"},
    {[](auto& h) { h.height = -1; }, 40, 4, 0, "negative height"},
    {[](auto& h) { h.payloadBytes = std::numeric_limits<std::int64_t>::max(); }, 48, 4, 4'294'967'295,
     "huge frame size"},
    {[](auto& h) { h.encodeDurationMilliseconds = -5; }, 60, 4, 0, "negative encode duration"},
    {[](auto& h) { h.nativeFramesSent = std::int64_t{1} << 40; }, 76, 4, 4'294'967'295, "frames sent past 32 bits"},
    {[](auto& h) { h.targetFramesPerSecond = 100'000; }, 88, 2, 65'535, "frame rate past 16 bits"},
    {[](auto& h) { h.captureCropX = -7; }, 90, 4, 0, "negative crop"},
    {[](auto& h) { h.captureScreenWidth = 1LL << 33; }, 98, 4, 4'294'967'295, "screen past 32 bits"},
};

TEST(NativeVideoPacketTest, WriterClampsOutOfRangeIntegers) {
  for (const auto& row : kClamped) {
    VantrelNativeVideoPacketHeader h = fullHeader();
    row.set(h);
    const Bytes packet = Wire::encodeBinaryHeaderPacket(h, {}, {});
    std::size_t cursor = row.offset;
    std::uint64_t got = row.size == 2 ? *Wire::readUInt16(packet, cursor) : *Wire::readUInt32(packet, cursor);
    EXPECT_EQ(got, row.want) << row.reason;
    EXPECT_TRUE(Wire::decode(packet).ok()) << row.reason;
  }
}

TEST(NativeVideoPacketTest, ParameterSetsStopAt255) {
  std::vector<Bytes> sets;
  for (int i = 0; i < 300; ++i) sets.push_back(Bytes{static_cast<std::uint8_t>(i)});
  const Bytes packet = Wire::encodeBinaryHeaderPacket(minimalHeader(), sets, Bytes{0xAA});
  EXPECT_EQ(packet[90], 255);
  EXPECT_EQ(packet.size(), 91u + 255 * 5 + 1);
  auto decoded = decodeBinary(packet);
  ASSERT_EQ(decoded.header.parameterSetsBase64.size(), 255u);
  EXPECT_EQ(decoded.header.parameterSetsBase64[254], "/g==");  // byte 254
  EXPECT_EQ(decoded.payload, Bytes{0xAA});
}

struct QualityRow {
  const char* text;
  std::uint8_t code;
  const char* readBack;
};

const QualityRow kQualities[] = {
    {"auto", 1, "auto"},   {"native", 2, "native"}, {"2160p", 3, "2160p"}, {"1440p", 4, "1440p"}, {"1080p", 5, "1080p"},
    {"1080P", 5, "1080p"}, {"720p", 6, "720p"},     {"480p", 7, "480p"},   {"360p", 8, "360p"},   {"240p", 9, "240p"},
    {"HD", 0, "native"},   {"", 0, "native"},       {"AUTO", 1, "auto"},
};

TEST(NativeVideoPacketTest, QualityTextsAndCodes) {
  for (const auto& row : kQualities) {
    EXPECT_EQ(Wire::qualityCode(row.text), row.code) << row.text;
    VantrelNativeVideoPacketHeader h = minimalHeader();
    h.quality = row.text;
    EXPECT_EQ(decodeBinary(Wire::encodeBinaryHeaderPacket(h, {}, {})).header.quality, row.readBack) << row.text;
  }
  for (int code : {0, 2, 10, 255}) EXPECT_EQ(Wire::qualityName(static_cast<std::uint8_t>(code)), "native") << code;
}

TEST(NativeVideoPacketTest, CodecByteAndFlags) {
  const std::pair<const char*, std::uint8_t> codecs[] = {{"hevc", 2}, {"HEVC", 2}, {"h264", 1},
                                                         {"H264", 1}, {"avc1", 1}, {"", 1}};
  for (const auto& [text, byte] : codecs) {
    VantrelNativeVideoPacketHeader h = minimalHeader();
    h.codec = text;
    EXPECT_EQ(Wire::encodeBinaryHeaderPacket(h, {}, {})[5], byte) << text;
  }

  Bytes packet = Wire::encodeBinaryHeaderPacket(minimalHeader(), {}, {});
  packet[5] = 7;  // unknown codec byte reads as H.264
  packet[6] = 0xFF;
  auto header = decodeBinary(packet).header;
  EXPECT_EQ(header.type, "h264_avcc_frame");
  EXPECT_TRUE(header.isKeyFrame);
  packet[5] = 2;
  packet[6] = 0xFE;
  header = decodeBinary(packet).header;
  EXPECT_EQ(header.type, "hevc_hvcc_frame");
  EXPECT_EQ(header.codec, "hevc");
  EXPECT_EQ(header.format, "hvcc");
  EXPECT_FALSE(header.isKeyFrame);
}

struct BadBinary {
  void (*mutate)(Bytes&);
  const char* reason;
};

// Applied to a version 2 packet with two parameter sets and a 4-byte payload.
const BadBinary kBadBinary[] = {
    {[](Bytes& p) { p.push_back(0); }, "one byte after the payload"},
    {[](Bytes& p) { p.pop_back(); }, "one byte short of the payload"},
    {[](Bytes& p) { p[4] = 0; }, "version 0"},
    {[](Bytes& p) { p[4] = 3; }, "version 3"},
    {[](Bytes& p) { p[4] = 1; }, "version 1 reads the crop as sets and payload"},
    {[](Bytes& p) { p.resize(4); }, "magic only"},
    {[](Bytes& p) { p.resize(7); }, "single bytes cut short"},
    {[](Bytes& p) { p.resize(50); }, "fixed fields cut short"},
    {[](Bytes& p) { p.resize(106); }, "no count byte"},
    {[](Bytes& p) { p[106] = 3; }, "more sets than present"},
    {[](Bytes& p) { p[107] = 0xFF; }, "set length far past the end"},
    {[](Bytes& p) { p[44] = 0xFF; }, "payload length far past the end"},
};

TEST(NativeVideoPacketTest, MalformedBinaryPacketsAreInvalid) {
  const Bytes valid = Wire::encodeBinaryHeaderPacket(fullHeader(), {{1, 2, 3}, {4}}, Bytes{9, 9, 9, 9});
  ASSERT_TRUE(Wire::decode(valid).ok());
  for (const auto& row : kBadBinary) {
    Bytes packet = valid;
    row.mutate(packet);
    EXPECT_TRUE(failsAsInvalidPacket(packet)) << row.reason;
    EXPECT_FALSE(Wire::decodeBinaryHeader(packet).ok()) << row.reason;
  }
}

TEST(NativeVideoPacketTest, JSONFormRoundTripsEveryField) {
  const Bytes payload = {1, 2, 3};
  auto packet = Wire::encodeJSONHeaderPacket(fullHeader(), payload);
  ASSERT_TRUE(packet.ok()) << packet.error().what();
  auto decoded = Wire::decode(*packet);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, (VantrelNativeVideoPacket{fullHeader(), payload}));

  // Absent optionals are left out of the text.
  auto sparse = Wire::encodeJSONHeaderPacket(minimalHeader(), {});
  ASSERT_TRUE(sparse.ok());
  const std::string text(sparse->begin() + 8, sparse->end());
  EXPECT_EQ(text.find("encodedUptimeNs"), std::string::npos);
  EXPECT_NE(text.find("\"nativeFramesSent\":0"), std::string::npos);
  auto back = Wire::decode(*sparse);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->header, minimalHeader());
  EXPECT_TRUE(back->payload.empty());
}

Bytes jsonPacket(const std::string& text, std::uint32_t statedLength, const Bytes& tail) {
  Bytes packet = {'V', 'N', 'V', 'T'};
  byteorder::appendBigEndian(packet, statedLength);
  packet.insert(packet.end(), text.begin(), text.end());
  packet.insert(packet.end(), tail.begin(), tail.end());
  return packet;
}

TEST(NativeVideoPacketTest, JSONFormFramingAndErrors) {
  const std::string header = stringFromBytes(*Wire::encodeJSONHeaderPacket(minimalHeader(), {})).substr(8);
  const auto length = static_cast<std::uint32_t>(header.size());

  auto exact = Wire::decode(jsonPacket(header, length, {}));
  ASSERT_TRUE(exact.ok());
  EXPECT_TRUE(exact->payload.empty());

  auto trailing = Wire::decode(jsonPacket(header, length, {5, 6}));
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(trailing->payload, (Bytes{5, 6}));

  EXPECT_TRUE(failsAsInvalidPacket(jsonPacket(header, length + 1, {})));
  EXPECT_TRUE(failsAsInvalidPacket(jsonPacket(header, 0xFFFFFFFF, {})));
  EXPECT_TRUE(failsAsInvalidPacket(Bytes{'V', 'N', 'V', 'T', 0, 0, 0}));

  // A header that is not the record reports the JSON layer's error and path.
  auto missing = Wire::decode(jsonPacket(R"({"type":"h264_avcc_frame"})", 26, {}));
  ASSERT_FALSE(missing.ok());
  const auto* error = std::get_if<json::DecodingError>(&missing.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path(), "sessionId");
  auto garbage = Wire::decode(jsonPacket("{", 1, {}));
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(std::holds_alternative<json::DecodingError>(garbage.error()));
}

TEST(NativeVideoPacketTest, JSONFormRefusesTextThatIsNotUTF8) {
  VantrelNativeVideoPacketHeader h = minimalHeader();
  h.sessionId = "\xFF";
  EXPECT_FALSE(Wire::encodeJSONHeaderPacket(h, {}).ok());
}

TEST(NativeVideoPacketTest, OtherPacketsAreInvalid) {
  VantrelNativeVideoTileHeader tile;
  const Bytes other[] = {
      {},
      {'V', 'N', 'V'},
      {'V', 'N', 'V', '2'},
      {'V', 'N', 'A', 'D', 1, 1, 2, 0},
      VantrelNativeTileWire::encode(tile, {}),
  };
  for (const auto& packet : other) EXPECT_TRUE(failsAsInvalidPacket(packet)) << packet.size();
}

TEST(NativeVideoPacketTest, FieldReadersAdvanceOrFail) {
  const Bytes packet = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  std::size_t cursor = 1;
  EXPECT_EQ(*Wire::readUInt16(packet, cursor), 0x0203u);
  EXPECT_EQ(cursor, 3u);
  EXPECT_EQ(*Wire::readUInt32(packet, cursor), 0x04050607u);
  EXPECT_EQ(cursor, 7u);
  EXPECT_FALSE(Wire::readUInt32(packet, cursor).ok());
  EXPECT_EQ(cursor, 7u);
  cursor = 1;
  EXPECT_EQ(*Wire::readUInt64(packet, cursor), 0x0203040506070809u);
  EXPECT_FALSE(Wire::readUInt16(packet, cursor).ok());
}

}  // namespace
}  // namespace vantrel
