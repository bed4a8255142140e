#pragma once
// The records that travel down the native video pipeline: capture telemetry,
// encoded frames, the rectangles they carry, and the transport's errors.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/native/NativeTransportConfiguration.h"
#include "core/util/Bytes.h"
#include "core/util/Geometry.h"

namespace vantrel {

// A rectangle in pixels or in normalised display units (top-left origin).
using NativeRect = ScreenRect;

struct NativeSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const NativeSize&, const NativeSize&) = default;
};

// A frame's capture time on the two clocks.
struct ScreenCaptureClock {
  std::uint64_t uptimeNs = 0;
  std::chrono::system_clock::time_point date;
};

struct NativeCapturedFrameTelemetry {
  std::int64_t frameId = 0;
  std::int64_t timestampNs = 0;
  std::uint64_t captureUptimeNs = 0;
  std::chrono::system_clock::time_point capturedAt;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Changed regions in buffer pixels; absent when unknown.
  std::optional<std::vector<NativeRect>> dirtyRectsPixels;
  // The crop of the full screen this buffer shows; absent for a full frame.
  std::optional<NativeRect> cropRectPixels;
  std::optional<NativeSize> screenPixelSize;
};

struct NativeEncodedVideoFrame {
  std::int64_t frameId = 0;
  std::int64_t timestampNs = 0;
  std::uint64_t captureUptimeNs = 0;
  std::chrono::system_clock::time_point capturedAt;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<NativeRect> cropRectPixels;
  std::optional<NativeSize> screenPixelSize;
  NativeVideoCodec codec = NativeVideoCodec::h264;
  bool isKeyFrame = false;
  // Raw units (no start code, no length), in decoder order; may be empty.
  std::vector<Bytes> parameterSets;
  // Length-prefixed NAL units (AVCC / HVCC layout).
  Bytes payload;
  std::chrono::system_clock::time_point encodedAt;
  std::uint64_t encodedUptimeNs = 0;
  std::int64_t encodeDurationMilliseconds = 0;
};

class NativeVideoToolboxPublisherError {
 public:
  enum class Kind { encoderUnavailable, peerConnectionUnavailable, displayUnavailable, remoteDescriptionUnavailable };

  static NativeVideoToolboxPublisherError encoderUnavailable(std::int32_t status) {
    return NativeVideoToolboxPublisherError(Kind::encoderUnavailable, status);
  }
  NativeVideoToolboxPublisherError() = default;
  NativeVideoToolboxPublisherError(Kind kind) : kind_(kind) {}  // NOLINT: a case reads as its error

  Kind kind() const { return kind_; }
  std::int32_t status() const { return status_; }
  // The texts peers show: "Native VideoToolbox could not create a secure
  // peer connection." and so on.
  std::string description() const;

 private:
  NativeVideoToolboxPublisherError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}
  Kind kind_ = Kind::peerConnectionUnavailable;
  std::int32_t status_ = 0;
};

// Monotonic nanoseconds of a clock instant (its time since the clock's epoch).
inline std::uint64_t uptimeNanoseconds(std::chrono::steady_clock::time_point instant) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

}  // namespace vantrel
