#pragma once
// "frame_telemetry": per-frame timing the host reports on "vantrel.telemetry"
// so a controller can show latency and throughput. The native video sender
// fills every field; the WebRTC publisher only the ten required ones.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/Json.h"

namespace vantrel {

struct VantrelFrameTelemetryMessage {
  std::string type;
  std::string sessionId;
  std::int64_t frameId;
  std::int64_t frameTimestampNs;
  std::uint64_t captureUptimeNs;
  std::int64_t width;
  std::int64_t height;
  std::string quality;
  std::string capturedAt;
  std::string sentAt;
  std::optional<std::string> codec;
  std::optional<std::int64_t> payloadBytes;
  std::optional<std::int64_t> fragmentCount;
  std::optional<std::int64_t> encodeDurationMilliseconds;
  std::optional<std::int64_t> sendQueueMilliseconds;
  std::optional<std::int64_t> nativeFramesSent;
  std::optional<std::int64_t> nativeFramesDropped;
  std::optional<std::int64_t> nativeBackpressureDrops;
  // Bytes still queued on "vantrel.native-video" after the frame was handed to it.
  std::optional<std::uint64_t> nativeBufferedAmountBytes;

  // Sets `type` to "frame_telemetry".
  VantrelFrameTelemetryMessage(std::string sessionId, std::int64_t frameId, std::int64_t frameTimestampNs,
                               std::uint64_t captureUptimeNs, std::int64_t width, std::int64_t height,
                               std::string quality, std::string capturedAt, std::string sentAt,
                               std::optional<std::string> codec = std::nullopt,
                               std::optional<std::int64_t> payloadBytes = std::nullopt,
                               std::optional<std::int64_t> fragmentCount = std::nullopt,
                               std::optional<std::int64_t> encodeDurationMilliseconds = std::nullopt,
                               std::optional<std::int64_t> sendQueueMilliseconds = std::nullopt,
                               std::optional<std::int64_t> nativeFramesSent = std::nullopt,
                               std::optional<std::int64_t> nativeFramesDropped = std::nullopt,
                               std::optional<std::int64_t> nativeBackpressureDrops = std::nullopt,
                               std::optional<std::uint64_t> nativeBufferedAmountBytes = std::nullopt);

  // Keeps the `type` it reads: the receiver has already dispatched on it.
  static VantrelFrameTelemetryMessage fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelFrameTelemetryMessage&, const VantrelFrameTelemetryMessage&) = default;
};

}  // namespace vantrel
