#pragma once
// One fragment of an encoded video frame on "vantrel.native-video": its header
// record and the two wire forms of it. "VNVT" carries the header as JSON text;
// "VNV2" carries it as fixed big-endian fields with the codec parameter sets
// as length-prefixed blobs. A receiver takes both, packet by packet.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/Json.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

namespace VantrelNativeVideoPacketType {
inline constexpr std::string_view h264AvccFrame = "h264_avcc_frame";
inline constexpr std::string_view hevcHvccFrame = "hevc_hvcc_frame";
}  // namespace VantrelNativeVideoPacketType

// The one error of the video and tile readers: the bytes are not a packet.
enum class VantrelNativeVideoWireError { invalidPacket };

struct VantrelNativeVideoPacketHeader {
  std::string type;
  std::string sessionId;  // empty after a "VNV2" read
  std::int64_t frameId = 0;
  std::int64_t fragmentIndex = 0;
  std::int64_t fragmentCount = 0;
  std::int64_t timestampNs = 0;
  std::uint64_t captureUptimeNs = 0;
  std::string capturedAt;  // empty after a "VNV2" read
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string codec;
  std::string format;
  bool isKeyFrame = false;
  std::string quality;
  std::vector<std::string> parameterSetsBase64;
  std::int64_t payloadBytes = 0;  // the whole encoded frame
  std::optional<std::string> encodedAt;
  std::optional<std::uint64_t> encodedUptimeNs;
  std::optional<std::int64_t> encodeDurationMilliseconds;
  std::optional<std::string> sendStartedAt;
  std::optional<std::uint64_t> sendStartedUptimeNs;
  std::optional<std::int64_t> sendQueueMilliseconds;
  std::optional<std::int64_t> nativeFramesSent;
  std::optional<std::int64_t> nativeFramesDropped;
  std::optional<std::int64_t> nativeBackpressureDrops;
  std::optional<std::int64_t> targetFramesPerSecond;
  std::optional<std::int64_t> captureCropX;
  std::optional<std::int64_t> captureCropY;
  std::optional<std::int64_t> captureScreenWidth;
  std::optional<std::int64_t> captureScreenHeight;

  static VantrelNativeVideoPacketHeader fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeVideoPacketHeader&, const VantrelNativeVideoPacketHeader&) = default;
};

// A read packet: its header and this fragment's payload bytes.
struct VantrelNativeVideoPacket {
  VantrelNativeVideoPacketHeader header;
  Bytes payload;
  friend bool operator==(const VantrelNativeVideoPacket&, const VantrelNativeVideoPacket&) = default;
};

// A "VNVT" header whose JSON does not decode reports the JSON layer's error;
// every structural fault is `invalidPacket`.
using VantrelNativeVideoDecodeError = std::variant<VantrelNativeVideoWireError, json::DecodingError>;

namespace VantrelNativeVideoWire {

const std::array<std::uint8_t, 4>& jsonHeaderMagic();    // "VNVT"
const std::array<std::uint8_t, 4>& binaryHeaderMagic();  // "VNV2"

// Bytes after the magic before the parameter-set count.
inline constexpr std::size_t kFixedHeaderSizeV1 = 86;
inline constexpr std::size_t kFixedHeaderSizeV2 = 102;
inline constexpr std::size_t kMaxParameterSets = 255;

// "VNVT": fails only when the header does not encode (text that is not UTF-8,
// or a JSON text too long for its 32-bit length).
Result<Bytes, json::EncodingError> encodeJSONHeaderPacket(const VantrelNativeVideoPacketHeader& header,
                                                          std::span<const std::uint8_t> payload);

// "VNV2": never fails. The header's parameterSetsBase64 is ignored; the sets
// written are `parameterSets` (the first 255). Out-of-range integers clamp.
Bytes encodeBinaryHeaderPacket(const VantrelNativeVideoPacketHeader& header, const std::vector<Bytes>& parameterSets,
                               std::span<const std::uint8_t> payload);

Result<VantrelNativeVideoPacket, VantrelNativeVideoDecodeError> decode(std::span<const std::uint8_t> packet);

// The "VNV2" reader behind decode, for a packet that begins with "VNV2".
Result<VantrelNativeVideoPacket, VantrelNativeVideoWireError> decodeBinaryHeader(std::span<const std::uint8_t> packet);

// Lower-cased text through the quality table; 0 for a text not in it.
std::uint8_t qualityCode(std::string_view quality);
// 1 → "auto", 3…9 → "2160p"…"240p", every other code → "native".
std::string qualityName(std::uint8_t code);

// Big-endian field at `cursor`, which advances past it; `invalidPacket` when
// fewer bytes remain than the field needs.
Result<std::uint16_t, VantrelNativeVideoWireError> readUInt16(std::span<const std::uint8_t> packet,
                                                              std::size_t& cursor);
Result<std::uint32_t, VantrelNativeVideoWireError> readUInt32(std::span<const std::uint8_t> packet,
                                                              std::size_t& cursor);
Result<std::uint64_t, VantrelNativeVideoWireError> readUInt64(std::span<const std::uint8_t> packet,
                                                              std::size_t& cursor);

}  // namespace VantrelNativeVideoWire

}  // namespace vantrel
