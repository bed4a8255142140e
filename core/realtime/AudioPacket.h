#pragma once
// "VNAD": raw PCM audio in one binary data-channel message, used both for the
// host's system audio and for the phone's microphone. A 32-byte little-endian
// header followed by interleaved signed 16-bit little-endian samples; the
// packet ends exactly where the samples do.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/util/Bytes.h"

namespace vantrel {

enum class VantrelMacAudioPacketFormat : std::uint8_t {
  pcm16InterleavedLittleEndian = 1,
};

// Only 1 is a known format.
std::optional<VantrelMacAudioPacketFormat> macAudioPacketFormat(std::uint8_t raw);

class VantrelMacAudioPacket {
 public:
  VantrelMacAudioPacket() = delete;

  static constexpr std::size_t kHeaderSize = 32;
  static constexpr std::int64_t kMinimumSampleRate = 8'000;
  static constexpr std::int64_t kMaximumSampleRate = 96'000;

  struct Decoded {
    VantrelMacAudioPacketFormat format;
    std::int64_t channels;
    double sampleRate;
    std::int64_t frameCount;
    std::uint64_t sequence;
    std::uint64_t presentationTimeNs;
    Bytes pcm16InterleavedLittleEndian;
    friend bool operator==(const Decoded&, const Decoded&) = default;
  };

  static const std::array<std::uint8_t, 4>& magic();

  // Absent when channels is not 1 or 2, the rate is outside 8,000 to 96,000,
  // the frame count is below 1 or does not fit 32 bits, or the samples are
  // not exactly frameCount × channels × 2 bytes.
  static std::optional<Bytes> encode(std::int64_t channels, std::int64_t sampleRate, std::int64_t frameCount,
                                     std::uint64_t sequence, std::uint64_t presentationTimeNs,
                                     std::span<const std::uint8_t> samples);

  // Absent for anything that is not one whole valid packet.
  static std::optional<Decoded> decode(std::span<const std::uint8_t> packet);

  // Little-endian field at a fixed offset; absent when the packet is too short.
  static std::optional<std::uint32_t> readUInt32(std::span<const std::uint8_t> packet, std::size_t offset);
  static std::optional<std::uint64_t> readUInt64(std::span<const std::uint8_t> packet, std::size_t offset);
};

// The phone microphone's packets use the same framing, writer and reader.
using VantrelPhoneAudioPacket = VantrelMacAudioPacket;

}  // namespace vantrel
