#include "core/realtime/NativeVideoPacket.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/encoding/Base64.h"
#include "core/realtime/ByteOrder.h"

namespace vantrel {

namespace {

using byteorder::appendBigEndian;
using byteorder::clampToUnsigned;
constexpr auto kInvalid = VantrelNativeVideoWireError::invalidPacket;

struct QualityEntry {
  std::string_view text;
  std::uint8_t code;
};
constexpr QualityEntry kQualities[] = {
    {"auto", 1}, {"native", 2}, {"2160p", 3}, {"1440p", 4}, {"1080p", 5},
    {"720p", 6}, {"480p", 7},   {"360p", 8},  {"240p", 9},
};

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool startsWith(std::span<const std::uint8_t> packet, const std::array<std::uint8_t, 4>& magic) {
  return packet.size() >= magic.size() && std::equal(magic.begin(), magic.end(), packet.begin());
}

template <class UInt>
Result<UInt, VantrelNativeVideoWireError> readBigEndian(std::span<const std::uint8_t> packet, std::size_t& cursor) {
  if (cursor > packet.size() || packet.size() - cursor < sizeof(UInt)) return Unexpected{kInvalid};
  UInt value = byteorder::loadBigEndian<UInt>(packet.subspan(cursor));
  cursor += sizeof(UInt);
  return value;
}

// Reads fields in order and remembers the first one that did not fit, so the
// caller checks once; nothing read after a failure is used.
class FieldReader {
 public:
  FieldReader(std::span<const std::uint8_t> packet, std::size_t cursor) : packet_(packet), cursor_(cursor) {}

  template <class UInt>
  UInt read() {
    if (failed_) return 0;
    auto value = readBigEndian<UInt>(packet_, cursor_);
    if (!value) {
      failed_ = true;
      return 0;
    }
    return *value;
  }
  std::uint8_t byte() { return read<std::uint8_t>(); }
  // `count` bytes, or empty and failed when they run past the end.
  std::span<const std::uint8_t> take(std::uint64_t count) {
    if (failed_ || packet_.size() - cursor_ < count) {
      failed_ = true;
      return {};
    }
    auto bytes = packet_.subspan(cursor_, static_cast<std::size_t>(count));
    cursor_ += static_cast<std::size_t>(count);
    return bytes;
  }
  bool failed() const { return failed_; }
  std::size_t cursor() const { return cursor_; }
  std::size_t remaining() const { return packet_.size() - cursor_; }

 private:
  std::span<const std::uint8_t> packet_;
  std::size_t cursor_;
  bool failed_ = false;
};

std::optional<std::uint64_t> absentWhenZero(std::uint64_t value) {
  return value == 0 ? std::nullopt : std::optional<std::uint64_t>(value);
}

}  // namespace

// ---- header JSON ----

VantrelNativeVideoPacketHeader VantrelNativeVideoPacketHeader::fromJSON(const json::ObjectReader& r) {
  VantrelNativeVideoPacketHeader h;
  h.type = r.required<std::string>("type");
  h.sessionId = r.required<std::string>("sessionId");
  h.frameId = r.required<std::int64_t>("frameId");
  h.fragmentIndex = r.required<std::int64_t>("fragmentIndex");
  h.fragmentCount = r.required<std::int64_t>("fragmentCount");
  h.timestampNs = r.required<std::int64_t>("timestampNs");
  h.captureUptimeNs = r.required<std::uint64_t>("captureUptimeNs");
  h.capturedAt = r.required<std::string>("capturedAt");
  h.width = r.required<std::int64_t>("width");
  h.height = r.required<std::int64_t>("height");
  h.codec = r.required<std::string>("codec");
  h.format = r.required<std::string>("format");
  h.isKeyFrame = r.required<bool>("isKeyFrame");
  h.quality = r.required<std::string>("quality");
  h.parameterSetsBase64 = r.required<std::vector<std::string>>("parameterSetsBase64");
  h.payloadBytes = r.required<std::int64_t>("payloadBytes");
  h.encodedAt = r.optional<std::string>("encodedAt");
  h.encodedUptimeNs = r.optional<std::uint64_t>("encodedUptimeNs");
  h.encodeDurationMilliseconds = r.optional<std::int64_t>("encodeDurationMilliseconds");
  h.sendStartedAt = r.optional<std::string>("sendStartedAt");
  h.sendStartedUptimeNs = r.optional<std::uint64_t>("sendStartedUptimeNs");
  h.sendQueueMilliseconds = r.optional<std::int64_t>("sendQueueMilliseconds");
  h.nativeFramesSent = r.optional<std::int64_t>("nativeFramesSent");
  h.nativeFramesDropped = r.optional<std::int64_t>("nativeFramesDropped");
  h.nativeBackpressureDrops = r.optional<std::int64_t>("nativeBackpressureDrops");
  h.targetFramesPerSecond = r.optional<std::int64_t>("targetFramesPerSecond");
  h.captureCropX = r.optional<std::int64_t>("captureCropX");
  h.captureCropY = r.optional<std::int64_t>("captureCropY");
  h.captureScreenWidth = r.optional<std::int64_t>("captureScreenWidth");
  h.captureScreenHeight = r.optional<std::int64_t>("captureScreenHeight");
  return h;
}

void VantrelNativeVideoPacketHeader::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("sessionId", sessionId);
  w.put("frameId", frameId);
  w.put("fragmentIndex", fragmentIndex);
  w.put("fragmentCount", fragmentCount);
  w.put("timestampNs", timestampNs);
  w.put("captureUptimeNs", captureUptimeNs);
  w.put("capturedAt", capturedAt);
  w.put("width", width);
  w.put("height", height);
  w.put("codec", codec);
  w.put("format", format);
  w.put("isKeyFrame", isKeyFrame);
  w.put("quality", quality);
  w.put("parameterSetsBase64", parameterSetsBase64);
  w.put("payloadBytes", payloadBytes);
  w.put("encodedAt", encodedAt);
  w.put("encodedUptimeNs", encodedUptimeNs);
  w.put("encodeDurationMilliseconds", encodeDurationMilliseconds);
  w.put("sendStartedAt", sendStartedAt);
  w.put("sendStartedUptimeNs", sendStartedUptimeNs);
  w.put("sendQueueMilliseconds", sendQueueMilliseconds);
  w.put("nativeFramesSent", nativeFramesSent);
  w.put("nativeFramesDropped", nativeFramesDropped);
  w.put("nativeBackpressureDrops", nativeBackpressureDrops);
  w.put("targetFramesPerSecond", targetFramesPerSecond);
  w.put("captureCropX", captureCropX);
  w.put("captureCropY", captureCropY);
  w.put("captureScreenWidth", captureScreenWidth);
  w.put("captureScreenHeight", captureScreenHeight);
}

namespace VantrelNativeVideoWire {

const std::array<std::uint8_t, 4>& jsonHeaderMagic() {
  static constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'N', 'V', 'T'};
  return kMagic;
}

const std::array<std::uint8_t, 4>& binaryHeaderMagic() {
  static constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'N', 'V', '2'};
  return kMagic;
}

std::uint8_t qualityCode(std::string_view quality) {
  const std::string lowered = asciiLowercase(quality);
  for (const auto& entry : kQualities) {
    if (entry.text == lowered) return entry.code;
  }
  return 0;
}

std::string qualityName(std::uint8_t code) {
  if (code == 1 || (code >= 3 && code <= 9)) return std::string(kQualities[code - 1].text);
  return "native";
}

Result<std::uint16_t, VantrelNativeVideoWireError> readUInt16(std::span<const std::uint8_t> packet,
                                                              std::size_t& cursor) {
  return readBigEndian<std::uint16_t>(packet, cursor);
}

Result<std::uint32_t, VantrelNativeVideoWireError> readUInt32(std::span<const std::uint8_t> packet,
                                                              std::size_t& cursor) {
  return readBigEndian<std::uint32_t>(packet, cursor);
}

Result<std::uint64_t, VantrelNativeVideoWireError> readUInt64(std::span<const std::uint8_t> packet,
                                                              std::size_t& cursor) {
  return readBigEndian<std::uint64_t>(packet, cursor);
}

Result<Bytes, json::EncodingError> encodeJSONHeaderPacket(const VantrelNativeVideoPacketHeader& header,
                                                          std::span<const std::uint8_t> payload) {
  auto text = json::encode(header);
  if (!text) return Unexpected{text.error()};
  // The length field is 32 bits; a longer header cannot be framed.
  if (text->size() > std::numeric_limits<std::uint32_t>::max())
    return Unexpected{json::EncodingError("", "native video header is too long for its length field")};
  Bytes packet;
  packet.reserve(jsonHeaderMagic().size() + 4 + text->size() + payload.size());
  packet.insert(packet.end(), jsonHeaderMagic().begin(), jsonHeaderMagic().end());
  appendBigEndian(packet, static_cast<std::uint32_t>(text->size()));
  packet.insert(packet.end(), text->begin(), text->end());
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

Bytes encodeBinaryHeaderPacket(const VantrelNativeVideoPacketHeader& header, const std::vector<Bytes>& parameterSets,
                               std::span<const std::uint8_t> payload) {
  const std::size_t setCount = std::min(parameterSets.size(), kMaxParameterSets);
  const bool withCrop =
      header.captureCropX && header.captureCropY && header.captureScreenWidth && header.captureScreenHeight;

  std::size_t size = binaryHeaderMagic().size() + kFixedHeaderSizeV2 + 1 + payload.size();
  for (std::size_t i = 0; i < setCount; ++i) size += 4 + parameterSets[i].size();
  Bytes packet;
  packet.reserve(size);

  packet.insert(packet.end(), binaryHeaderMagic().begin(), binaryHeaderMagic().end());
  packet.push_back(withCrop ? 2 : 1);
  packet.push_back(asciiLowercase(header.codec) == "hevc" ? 2 : 1);
  packet.push_back(header.isKeyFrame ? 1 : 0);
  packet.push_back(qualityCode(header.quality));
  appendBigEndian(packet, static_cast<std::uint64_t>(header.frameId));
  appendBigEndian(packet, clampToUnsigned<std::uint16_t>(header.fragmentIndex));
  appendBigEndian(packet, clampToUnsigned<std::uint16_t>(header.fragmentCount));
  appendBigEndian(packet, static_cast<std::uint64_t>(header.timestampNs));
  appendBigEndian(packet, header.captureUptimeNs);
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.width));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.height));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(static_cast<std::uint64_t>(payload.size())));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.payloadBytes));
  appendBigEndian(packet, header.encodedUptimeNs.value_or(0));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.encodeDurationMilliseconds.value_or(0)));
  appendBigEndian(packet, header.sendStartedUptimeNs.value_or(0));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.sendQueueMilliseconds.value_or(0)));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.nativeFramesSent.value_or(0)));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.nativeFramesDropped.value_or(0)));
  appendBigEndian(packet, clampToUnsigned<std::uint32_t>(header.nativeBackpressureDrops.value_or(0)));
  appendBigEndian(packet, clampToUnsigned<std::uint16_t>(header.targetFramesPerSecond.value_or(0)));
  if (withCrop) {
    appendBigEndian(packet, clampToUnsigned<std::uint32_t>(*header.captureCropX));
    appendBigEndian(packet, clampToUnsigned<std::uint32_t>(*header.captureCropY));
    appendBigEndian(packet, clampToUnsigned<std::uint32_t>(*header.captureScreenWidth));
    appendBigEndian(packet, clampToUnsigned<std::uint32_t>(*header.captureScreenHeight));
  }
  packet.push_back(static_cast<std::uint8_t>(setCount));
  for (std::size_t i = 0; i < setCount; ++i) {
    const Bytes& set = parameterSets[i];
    appendBigEndian(packet, clampToUnsigned<std::uint32_t>(static_cast<std::uint64_t>(set.size())));
    packet.insert(packet.end(), set.begin(), set.end());
  }
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

Result<VantrelNativeVideoPacket, VantrelNativeVideoWireError> decodeBinaryHeader(std::span<const std::uint8_t> packet) {
  if (!startsWith(packet, binaryHeaderMagic())) return Unexpected{kInvalid};
  FieldReader in(packet, binaryHeaderMagic().size());
  const std::uint8_t version = in.byte();
  const std::uint8_t codec = in.byte();
  const std::uint8_t flags = in.byte();
  const std::uint8_t quality = in.byte();
  if (in.failed() || (version != 1 && version != 2)) return Unexpected{kInvalid};

  VantrelNativeVideoPacketHeader h;
  const bool hevc = codec == 2;
  h.type =
      std::string(hevc ? VantrelNativeVideoPacketType::hevcHvccFrame : VantrelNativeVideoPacketType::h264AvccFrame);
  h.codec = hevc ? "hevc" : "h264";
  h.format = hevc ? "hvcc" : "avcc";
  h.isKeyFrame = (flags & 1) != 0;
  h.quality = qualityName(quality);

  h.frameId = static_cast<std::int64_t>(in.read<std::uint64_t>());
  h.fragmentIndex = in.read<std::uint16_t>();
  h.fragmentCount = in.read<std::uint16_t>();
  h.timestampNs = static_cast<std::int64_t>(in.read<std::uint64_t>());
  h.captureUptimeNs = in.read<std::uint64_t>();
  h.width = in.read<std::uint32_t>();
  h.height = in.read<std::uint32_t>();
  const std::uint32_t payloadLength = in.read<std::uint32_t>();
  h.payloadBytes = in.read<std::uint32_t>();
  h.encodedUptimeNs = absentWhenZero(in.read<std::uint64_t>());
  h.encodeDurationMilliseconds = in.read<std::uint32_t>();
  h.sendStartedUptimeNs = absentWhenZero(in.read<std::uint64_t>());
  h.sendQueueMilliseconds = in.read<std::uint32_t>();
  h.nativeFramesSent = in.read<std::uint32_t>();
  h.nativeFramesDropped = in.read<std::uint32_t>();
  h.nativeBackpressureDrops = in.read<std::uint32_t>();
  if (const std::uint16_t fps = in.read<std::uint16_t>(); fps != 0) h.targetFramesPerSecond = fps;
  if (version == 2) {
    h.captureCropX = in.read<std::uint32_t>();
    h.captureCropY = in.read<std::uint32_t>();
    h.captureScreenWidth = in.read<std::uint32_t>();
    h.captureScreenHeight = in.read<std::uint32_t>();
  }
  const std::uint8_t setCount = in.byte();
  for (std::uint8_t i = 0; i < setCount && !in.failed(); ++i) {
    const std::uint32_t length = in.read<std::uint32_t>();
    auto set = in.take(length);
    if (in.failed()) break;
    h.parameterSetsBase64.push_back(base64EncodedString(Bytes(set.begin(), set.end())));
  }
  if (in.failed() || in.remaining() != payloadLength) return Unexpected{kInvalid};
  return VantrelNativeVideoPacket{std::move(h),
                                  Bytes(packet.begin() + static_cast<std::ptrdiff_t>(in.cursor()), packet.end())};
}

Result<VantrelNativeVideoPacket, VantrelNativeVideoDecodeError> decode(std::span<const std::uint8_t> packet) {
  if (startsWith(packet, binaryHeaderMagic())) {
    auto binary = decodeBinaryHeader(packet);
    if (!binary) return Unexpected{VantrelNativeVideoDecodeError(binary.error())};
    return std::move(binary).value();
  }
  if (packet.size() < 8 || !startsWith(packet, jsonHeaderMagic()))
    return Unexpected{VantrelNativeVideoDecodeError(kInvalid)};
  std::size_t cursor = jsonHeaderMagic().size();
  const std::uint64_t length = *readUInt32(packet, cursor);
  if (packet.size() - cursor < length) return Unexpected{VantrelNativeVideoDecodeError(kInvalid)};
  const auto text = packet.subspan(cursor, static_cast<std::size_t>(length));
  auto header = json::decode<VantrelNativeVideoPacketHeader>(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!header) return Unexpected{VantrelNativeVideoDecodeError(header.error())};
  return VantrelNativeVideoPacket{std::move(header).value(),
                                  Bytes(packet.begin() + static_cast<std::ptrdiff_t>(cursor + length), packet.end())};
}

}  // namespace VantrelNativeVideoWire

}  // namespace vantrel
