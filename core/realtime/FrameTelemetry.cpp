#include "core/realtime/FrameTelemetry.h"

#include <utility>

#include "core/realtime/DataChannel.h"

namespace vantrel {

VantrelFrameTelemetryMessage::VantrelFrameTelemetryMessage(
    std::string sessionId, std::int64_t frameId, std::int64_t frameTimestampNs, std::uint64_t captureUptimeNs,
    std::int64_t width, std::int64_t height, std::string quality, std::string capturedAt, std::string sentAt,
    std::optional<std::string> codec, std::optional<std::int64_t> payloadBytes,
    std::optional<std::int64_t> fragmentCount, std::optional<std::int64_t> encodeDurationMilliseconds,
    std::optional<std::int64_t> sendQueueMilliseconds, std::optional<std::int64_t> nativeFramesSent,
    std::optional<std::int64_t> nativeFramesDropped, std::optional<std::int64_t> nativeBackpressureDrops,
    std::optional<std::uint64_t> nativeBufferedAmountBytes)
    : type(VantrelDataChannelMessageType::frameTelemetry),
      sessionId(std::move(sessionId)),
      frameId(frameId),
      frameTimestampNs(frameTimestampNs),
      captureUptimeNs(captureUptimeNs),
      width(width),
      height(height),
      quality(std::move(quality)),
      capturedAt(std::move(capturedAt)),
      sentAt(std::move(sentAt)),
      codec(std::move(codec)),
      payloadBytes(payloadBytes),
      fragmentCount(fragmentCount),
      encodeDurationMilliseconds(encodeDurationMilliseconds),
      sendQueueMilliseconds(sendQueueMilliseconds),
      nativeFramesSent(nativeFramesSent),
      nativeFramesDropped(nativeFramesDropped),
      nativeBackpressureDrops(nativeBackpressureDrops),
      nativeBufferedAmountBytes(nativeBufferedAmountBytes) {}

VantrelFrameTelemetryMessage VantrelFrameTelemetryMessage::fromJSON(const json::ObjectReader& r) {
  auto type = r.required<std::string>("type");
  VantrelFrameTelemetryMessage message(
      r.required<std::string>("sessionId"), r.required<std::int64_t>("frameId"),
      r.required<std::int64_t>("frameTimestampNs"), r.required<std::uint64_t>("captureUptimeNs"),
      r.required<std::int64_t>("width"), r.required<std::int64_t>("height"), r.required<std::string>("quality"),
      r.required<std::string>("capturedAt"), r.required<std::string>("sentAt"), r.optional<std::string>("codec"),
      r.optional<std::int64_t>("payloadBytes"), r.optional<std::int64_t>("fragmentCount"),
      r.optional<std::int64_t>("encodeDurationMilliseconds"), r.optional<std::int64_t>("sendQueueMilliseconds"),
      r.optional<std::int64_t>("nativeFramesSent"), r.optional<std::int64_t>("nativeFramesDropped"),
      r.optional<std::int64_t>("nativeBackpressureDrops"), r.optional<std::uint64_t>("nativeBufferedAmountBytes"));
  message.type = std::move(type);
  return message;
}

void VantrelFrameTelemetryMessage::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("sessionId", sessionId);
  w.put("frameId", frameId);
  w.put("frameTimestampNs", frameTimestampNs);
  w.put("captureUptimeNs", captureUptimeNs);
  w.put("width", width);
  w.put("height", height);
  w.put("quality", quality);
  w.put("capturedAt", capturedAt);
  w.put("sentAt", sentAt);
  w.put("codec", codec);
  w.put("payloadBytes", payloadBytes);
  w.put("fragmentCount", fragmentCount);
  w.put("encodeDurationMilliseconds", encodeDurationMilliseconds);
  w.put("sendQueueMilliseconds", sendQueueMilliseconds);
  w.put("nativeFramesSent", nativeFramesSent);
  w.put("nativeFramesDropped", nativeFramesDropped);
  w.put("nativeBackpressureDrops", nativeBackpressureDrops);
  w.put("nativeBufferedAmountBytes", nativeBufferedAmountBytes);
}

}  // namespace vantrel
