#include "core/realtime/AudioPacket.h"

#include <algorithm>
#include <limits>

#include "core/realtime/ByteOrder.h"

namespace vantrel {

namespace {

constexpr std::uint8_t kVersion = 1;

bool validChannels(std::int64_t channels) { return channels == 1 || channels == 2; }

bool validSampleRate(std::int64_t rate) {
  return rate >= VantrelMacAudioPacket::kMinimumSampleRate && rate <= VantrelMacAudioPacket::kMaximumSampleRate;
}

}  // namespace

std::optional<VantrelMacAudioPacketFormat> macAudioPacketFormat(std::uint8_t raw) {
  if (raw == static_cast<std::uint8_t>(VantrelMacAudioPacketFormat::pcm16InterleavedLittleEndian))
    return VantrelMacAudioPacketFormat::pcm16InterleavedLittleEndian;
  return std::nullopt;
}

const std::array<std::uint8_t, 4>& VantrelMacAudioPacket::magic() {
  static constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'N', 'A', 'D'};
  return kMagic;
}

std::optional<Bytes> VantrelMacAudioPacket::encode(std::int64_t channels, std::int64_t sampleRate,
                                                   std::int64_t frameCount, std::uint64_t sequence,
                                                   std::uint64_t presentationTimeNs,
                                                   std::span<const std::uint8_t> samples) {
  if (!validChannels(channels) || !validSampleRate(sampleRate) || frameCount < 1) return std::nullopt;
  // The frame count field is 32 bits wide; a larger count cannot be framed.
  if (frameCount > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (samples.size() != static_cast<std::uint64_t>(frameCount) * static_cast<std::uint64_t>(channels) * 2)
    return std::nullopt;

  Bytes packet;
  packet.reserve(kHeaderSize + samples.size());
  packet.insert(packet.end(), magic().begin(), magic().end());
  packet.push_back(kVersion);
  packet.push_back(static_cast<std::uint8_t>(VantrelMacAudioPacketFormat::pcm16InterleavedLittleEndian));
  packet.push_back(static_cast<std::uint8_t>(channels));
  packet.push_back(0);
  byteorder::appendLittleEndian(packet, static_cast<std::uint32_t>(sampleRate));
  byteorder::appendLittleEndian(packet, static_cast<std::uint32_t>(frameCount));
  byteorder::appendLittleEndian(packet, sequence);
  byteorder::appendLittleEndian(packet, presentationTimeNs);
  packet.insert(packet.end(), samples.begin(), samples.end());
  return packet;
}

std::optional<VantrelMacAudioPacket::Decoded> VantrelMacAudioPacket::decode(std::span<const std::uint8_t> packet) {
  if (packet.size() < kHeaderSize) return std::nullopt;
  if (!std::equal(magic().begin(), magic().end(), packet.begin())) return std::nullopt;
  if (packet[4] != kVersion) return std::nullopt;
  auto format = macAudioPacketFormat(packet[5]);
  if (!format) return std::nullopt;
  std::int64_t channels = packet[6];
  if (!validChannels(channels)) return std::nullopt;
  // Byte 7 is reserved and not looked at.
  std::uint32_t sampleRate = *readUInt32(packet, 8);
  std::uint32_t frameCount = *readUInt32(packet, 12);
  std::uint64_t sequence = *readUInt64(packet, 16);
  std::uint64_t presentationTimeNs = *readUInt64(packet, 24);
  if (frameCount == 0 || !validSampleRate(sampleRate)) return std::nullopt;
  if (packet.size() - kHeaderSize != static_cast<std::uint64_t>(frameCount) * static_cast<std::uint64_t>(channels) * 2)
    return std::nullopt;
  return Decoded{*format,
                 channels,
                 static_cast<double>(sampleRate),
                 static_cast<std::int64_t>(frameCount),
                 sequence,
                 presentationTimeNs,
                 Bytes(packet.begin() + kHeaderSize, packet.end())};
}

std::optional<std::uint32_t> VantrelMacAudioPacket::readUInt32(std::span<const std::uint8_t> packet,
                                                               std::size_t offset) {
  if (offset > packet.size() || packet.size() - offset < 4) return std::nullopt;
  return byteorder::loadLittleEndian<std::uint32_t>(packet.subspan(offset));
}

std::optional<std::uint64_t> VantrelMacAudioPacket::readUInt64(std::span<const std::uint8_t> packet,
                                                               std::size_t offset) {
  if (offset > packet.size() || packet.size() - offset < 8) return std::nullopt;
  return byteorder::loadLittleEndian<std::uint64_t>(packet.subspan(offset));
}

}  // namespace vantrel
