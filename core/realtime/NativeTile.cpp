#include "core/realtime/NativeTile.h"

#include <algorithm>

#include "core/realtime/ByteOrder.h"

namespace vantrel::VantrelNativeTileWire {

namespace {

using byteorder::appendBigEndian;
using byteorder::clampToUnsigned;
constexpr auto kInvalidTile = VantrelNativeVideoWireError::invalidPacket;

}  // namespace

const std::array<std::uint8_t, 4>& magic() {
  static constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'N', 'T', '1'};
  return kMagic;
}

bool isTilePacket(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= magic().size() && std::equal(magic().begin(), magic().end(), bytes.begin());
}

Bytes encode(const VantrelNativeVideoTileHeader& header, std::span<const std::uint8_t> payload) {
  const bool withCrop = header.captureCropX != 0 || header.captureCropY != 0;
  Bytes packet;
  packet.reserve(kHeaderSizeV2 + magic().size() + payload.size());
  packet.insert(packet.end(), magic().begin(), magic().end());
  packet.push_back(withCrop ? 2 : 1);
  packet.push_back(header.format);
  packet.push_back(clampToUnsigned<std::uint8_t>(header.tileIndex));
  packet.push_back(clampToUnsigned<std::uint8_t>(header.tileCount));
  appendBigEndian(packet, static_cast<std::uint64_t>(header.frameId));
  appendBigEndian(packet, static_cast<std::uint64_t>(header.timestampNs));
  appendBigEndian(packet, header.captureUptimeNs);
  for (std::int64_t value :
       {header.frameWidth, header.frameHeight, header.rectX, header.rectY, header.rectWidth, header.rectHeight}) {
    appendBigEndian(packet, clampToUnsigned<std::uint32_t>(value));
  }
  if (withCrop) {
    appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.captureCropX));
    appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.captureCropY));
  }
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.encodeDurationMicroseconds));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(static_cast<std::uint64_t>(payload.size())));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

Result<VantrelNativeTilePacket, VantrelNativeVideoWireError> decode(std::span<const std::uint8_t> packet) {
  if (!isTilePacket(packet) || packet.size() < 8) return Unexpected{kInvalidTile};
  const std::uint8_t version = packet[4];
  if (version != 1 && version != 2) return Unexpected{kInvalidTile};

  VantrelNativeVideoTileHeader h;
  h.format = packet[5];
  h.tileIndex = packet[6];
  h.tileCount = packet[7];
  std::size_t cursor = 8;
  // Every field up to the payload length is fixed-size, so one length check
  // covers them all.
  const std::size_t headerSize = version == 2 ? kHeaderSizeV2 : kHeaderSizeV1;
  if (packet.size() < headerSize) return Unexpected{kInvalidTile};
  auto u64 = [&] { return *VantrelNativeVideoWire::readUInt64(packet, cursor); };
  auto u32 = [&] { return *VantrelNativeVideoWire::readUInt32(packet, cursor); };
  h.frameId = static_cast<std::int64_t>(u64());
  h.timestampNs = static_cast<std::int64_t>(u64());
  h.captureUptimeNs = u64();
  h.frameWidth = u32();
  h.frameHeight = u32();
  h.rectX = u32();
  h.rectY = u32();
  h.rectWidth = u32();
  h.rectHeight = u32();
  if (version == 2) {
    h.captureCropX = u32();
    h.captureCropY = u32();
  }
  h.encodeDurationMicroseconds = u32();
  const std::uint32_t payloadLength = u32();
  if (packet.size() - cursor != payloadLength) return Unexpected{kInvalidTile};
  h.payloadBytes = payloadLength;
  return VantrelNativeTilePacket{h, Bytes(packet.begin() + static_cast<std::ptrdiff_t>(cursor), packet.end())};
}

}  // namespace vantrel::VantrelNativeTileWire
