#pragma once
// H.264 and HEVC bitstreams in the two layouts we meet: Annex-B
// (start codes, what libavcodec writes and reads) and length-prefixed NAL
// units (4-byte big-endian lengths, the AVCC / HVCC sample layout that
// travels on "vantrel.native-video"). Parameter sets (H.264 SPS and PPS,
// HEVC VPS, SPS and PPS) travel beside the sample, never inside it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/util/Bytes.h"

namespace vantrel {

enum class VideoCodec { h264, hevc };

namespace NalUnits {

// The NAL unit type of a unit's first bytes; absent for an empty unit.
std::optional<int> unitType(VideoCodec codec, std::span<const std::uint8_t> unit);
bool isParameterSet(VideoCodec codec, std::span<const std::uint8_t> unit);
// Parameter-set types in the order a decoder wants them: H.264 SPS 7, PPS 8;
// HEVC VPS 32, SPS 33, PPS 34. Lower ranks come first.
int parameterSetRank(VideoCodec codec, std::span<const std::uint8_t> unit);

// The units between start codes (3 or 4 bytes), without the start codes.
// Bytes before the first start code are ignored; empty units are skipped.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

// The units of a length-prefixed sample; absent when a length runs past the
// end, is zero, or bytes are left over.
std::optional<std::vector<std::span<const std::uint8_t>>> splitLengthPrefixed(std::span<const std::uint8_t> sample);

struct SplitAccessUnit {
  std::vector<Bytes> parameterSets;  // raw units, in rank order
  Bytes sample;                      // every other unit, length-prefixed
};

// An encoder's Annex-B access unit as the wire carries it. Access-unit
// delimiters are dropped (the wire frames access units itself).
SplitAccessUnit fromAnnexB(VideoCodec codec, std::span<const std::uint8_t> accessUnit);

// A wire frame back to Annex-B for a decoder: the parameter sets first (when
// given), then the sample's units. Absent when the sample is malformed.
std::optional<Bytes> toAnnexB(const std::vector<Bytes>& parameterSets, std::span<const std::uint8_t> sample);

}  // namespace NalUnits
}  // namespace vantrel
