#pragma once
// The WebRTC transport's tuning: the quality presets' bit-rate envelopes and
// degradation preferences, the RTP encoding and bandwidth-estimator values
// they give, the codec choice among what our encoders offer, the field
// trials, and the VANTREL_ variables the transport and its capturers read.
// webrtcbin has no field trials, per-encoding parameters or bandwidth
// estimator: the encoder's rate control takes the bit rates and the frame
// rate cap, and the publisher keeps the rest (for tests and status).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/native/NativeTransportConfiguration.h"
#include "core/util/Environment.h"

namespace vantrel {

// The same nine presets and raw values as the native transport.
using ScreenStreamQuality = NativeScreenStreamQuality;

enum class DegradationPreference { maintainFramerate = 1, maintainResolution = 2 };
enum class CapturePixelFormat { biplanar420Video, bgra32 };

struct WebRTCTransportSettings {
  std::int64_t targetFramesPerSecond = 60;
  std::int64_t frameTelemetryHz = 60;
  bool captureNativeRefresh = false;
  std::int64_t captureQueueDepth = 2;
  CapturePixelFormat capturePixelFormat = CapturePixelFormat::biplanar420Video;
  bool avFoundationCaptureBackend = false;
  bool screencastHint = true;
  std::string preferredVideoCodec = "auto";
  std::string h264Profile = "constrained-baseline";
  std::int64_t maxQualityMinBitrate = 800'000;
  std::int64_t maxQualityCurrentBitrate = 12'000'000;
  std::optional<std::int64_t> temporalLayers;
  // Absent: not set; present and empty: set to nothing.
  std::optional<std::string> fieldTrials;
  bool lowLatencyPlayout = true;
  bool deadClientReaper = true;
  std::int64_t deadClientPollSeconds = 2;
  std::int64_t deadClientConnectGraceSeconds = 60;
  std::int64_t deadClientDisconnectGraceSeconds = 10;

  static WebRTCTransportSettings from(const EnvironmentLookup& environment);
  // The process environment, read at the first call and kept.
  static const WebRTCTransportSettings& process();
};

// Bits per second.
struct WebRTCQualityLimits {
  std::int64_t rtpMax = 0;
  std::int64_t rtpMin = 0;
  std::int64_t bweMin = 0;
  std::int64_t bweStart = 0;
  std::int64_t bweMax = 0;
  DegradationPreference degradation = DegradationPreference::maintainResolution;
  friend bool operator==(const WebRTCQualityLimits&, const WebRTCQualityLimits&) = default;
};
// The BWE start is kept inside [BWE min, BWE max]: a raised minimum never
// leaves the start below it.
WebRTCQualityLimits webRTCQualityLimits(const WebRTCTransportSettings& settings, ScreenStreamQuality quality);

struct WebRTCRtpEncoding {
  bool active = true;
  std::int64_t maxBitrate = 0;
  std::int64_t minBitrate = 0;
  std::int64_t maxFramerate = 0;
  std::optional<std::int64_t> temporalLayers;
  std::optional<std::string> scalabilityMode;
  double scaleResolutionDownBy = 1.0;
  double bitratePriority = 2.0;
  int networkPriority = 3;  // high
};
struct WebRTCSenderParameters {
  std::vector<WebRTCRtpEncoding> encodings;
  DegradationPreference degradation = DegradationPreference::maintainResolution;
};
// What every encoding of the sender gets for `quality`; `current` are the
// sender's encodings before (one is made when there are none).
WebRTCSenderParameters webRTCSenderParameters(const WebRTCTransportSettings& settings, ScreenStreamQuality quality,
                                              std::size_t currentEncodings = 0);

// The encoder's rate: the BWE start until the link has shown it carries
// more (there is no estimator to probe it), then the RTP maximum; always
// inside the RTP minimum and maximum.
std::int64_t webRTCEncoderBitRate(const WebRTCQualityLimits& limits, bool linkProven);

// Below this many bits a pixel of each frame, screen content breaks up into
// blocks: where a degradation preference starts to give something up.
inline constexpr double kWebRTCMinBitsPerPixelPerFrame = 0.02;
// Dropping frames stops here; below it the picture is left to the encoder.
inline constexpr std::int64_t kWebRTCMinDegradedFramesPerSecond = 5;

struct WebRTCDegradation {
  // Scaled down: the preset whose size the capture takes instead.
  std::optional<ScreenStreamQuality> captureSize;
  // Frames dropped: the frame rate capture and encoder keep instead.
  std::optional<std::int64_t> framesPerSecond;
  friend bool operator==(const WebRTCDegradation&, const WebRTCDegradation&) = default;
};
// What `preference` gives up when `bitRate` is below the floor for a
// `width`x`height` capture at `framesPerSecond` (webrtcbin has no
// estimator: the rate is the encoder's, start or maximum): keep frame rate
// captures at the largest preset height below `height` whose pixels the
// rate carries (240 lines at the least), keep resolution at the highest
// frame rate the rate carries (5 at the least). At or above the floor, or
// with no size known, nothing.
WebRTCDegradation webRTCDegradation(DegradationPreference preference, std::int64_t bitRate, std::int64_t width,
                                    std::int64_t height, std::int64_t framesPerSecond);

// One nanosecond count per telemetry message at most.
std::uint64_t webRTCFrameTelemetryIntervalNanoseconds(const WebRTCTransportSettings& settings);

// The field-trial text, or none.
std::optional<std::string> webRTCFieldTrials(const WebRTCTransportSettings& settings);

struct WebRTCVideoCodecInfo {
  std::string name;  // "H264", "H265"
  std::map<std::string, std::string> parameters;
  friend bool operator==(const WebRTCVideoCodecInfo&, const WebRTCVideoCodecInfo&) = default;
};
// What our encoders can send: H.265 where a hardware HEVC encoder opens, or
// in software where VANTREL_PREFERRED_VIDEO_CODEC names it; then H.264 High
// and constrained baseline.
std::vector<WebRTCVideoCodecInfo> supportedWebRTCVideoCodecs(const WebRTCTransportSettings& settings);
std::optional<WebRTCVideoCodecInfo> preferredWebRTCVideoCodec(const std::vector<WebRTCVideoCodecInfo>& supported,
                                                              const WebRTCTransportSettings& settings);
// What the offer lists, best first: the preferred codec, and after H.265
// the H.264 the settings would pick, for a peer that decodes no H.265 (a
// browser). The track sends what the answer picks.
std::vector<WebRTCVideoCodecInfo> offeredWebRTCVideoCodecs(const std::vector<WebRTCVideoCodecInfo>& supported,
                                                           const WebRTCTransportSettings& settings);

}  // namespace vantrel
