#include "agent/webrtc/WebRTCStreamQuality.h"

#include <algorithm>

#include "agent/native/TransportSettingsReader.h"
#include "platform/media/VideoCodecs.h"

namespace vantrel {

namespace {

// Indexed by the preset; the native row's zeros are filled from the settings.
constexpr WebRTCQualityLimits kLimits[] = {
    {24'000'000, 350'000, 350'000, 12'000'000, 24'000'000, DegradationPreference::maintainFramerate},  // auto
    {16'000'000, 0, 0, 0, 16'000'000, DegradationPreference::maintainResolution},                      // native
    {16'000'000, 0, 0, 0, 16'000'000, DegradationPreference::maintainResolution},                      // 2160p
    {36'000'000, 800'000, 800'000, 22'000'000, 36'000'000, DegradationPreference::maintainResolution},
    {20'000'000, 500'000, 500'000, 12'000'000, 20'000'000, DegradationPreference::maintainResolution},
    {10'000'000, 300'000, 300'000, 6'000'000, 10'000'000, DegradationPreference::maintainResolution},
    {4'000'000, 180'000, 180'000, 2'400'000, 4'000'000, DegradationPreference::maintainResolution},
    {2'400'000, 120'000, 120'000, 1'200'000, 2'400'000, DegradationPreference::maintainResolution},
    {1'400'000, 80'000, 80'000, 700'000, 1'400'000, DegradationPreference::maintainResolution},
};

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

bool namedIgnoringCase(const WebRTCVideoCodecInfo& codec, std::string_view name) {
  return asciiLowercased(codec.name) == asciiLowercased(name);
}

std::string profileLevelId(const WebRTCVideoCodecInfo& codec) {
  auto it = codec.parameters.find("profile-level-id");
  return it == codec.parameters.end() ? std::string() : it->second;
}

}  // namespace

WebRTCTransportSettings WebRTCTransportSettings::from(const EnvironmentLookup& environment) {
  const TransportSettingsReader r(environment);
  WebRTCTransportSettings s;
  s.targetFramesPerSecond = r.integer("VANTREL_TARGET_FPS", 60, 30, 120);
  s.frameTelemetryHz = r.integer("VANTREL_FRAME_TELEMETRY_HZ", s.targetFramesPerSecond, 1, s.targetFramesPerSecond);
  s.captureNativeRefresh = r.switchValue("VANTREL_CAPTURE_NATIVE_REFRESH", false);
  s.captureQueueDepth = r.integer("VANTREL_CAPTURE_QUEUE_DEPTH", 2, 1, 8);
  if (auto raw = environment("VANTREL_CAPTURE_PIXEL_FORMAT")) {
    const std::string format = asciiLowercased(*raw);
    if (format == "bgra" || format == "32bgra") s.capturePixelFormat = CapturePixelFormat::bgra32;
  }
  s.avFoundationCaptureBackend = r.text("VANTREL_CAPTURE_BACKEND") == std::optional<std::string>("avfoundation");
  s.screencastHint = r.switchValue("VANTREL_SCREENCAST_HINT", true);
  if (auto codec = r.text("VANTREL_PREFERRED_VIDEO_CODEC"); codec && !codec->empty()) s.preferredVideoCodec = *codec;
  if (auto profile = r.text("VANTREL_H264_PROFILE"); profile && !profile->empty()) s.h264Profile = *profile;
  s.maxQualityMinBitrate = r.integer("VANTREL_MAX_QUALITY_MIN_BITRATE_BPS", 800'000, 800'000, 20'000'000);
  s.maxQualityCurrentBitrate = r.integer("VANTREL_MAX_QUALITY_CURRENT_BITRATE_BPS", 12'000'000, 6'000'000, 60'000'000);
  // Below 1 counts as not set.
  if (auto layers = r.optionalInteger("VANTREL_VIDEO_TEMPORAL_LAYERS", 0, 3); layers && *layers >= 1) {
    s.temporalLayers = layers;
  }
  if (auto trials = environment("VANTREL_WEBRTC_FIELD_TRIALS")) {
    s.fieldTrials = trimmedWhitespaceAndNewlines(*trials);
  }
  s.lowLatencyPlayout = r.switchValue("VANTREL_LOW_LATENCY_PLAYOUT", true);
  s.deadClientReaper = r.switchValue("VANTREL_WEBRTC_DEAD_CLIENT_REAPER", true);
  s.deadClientPollSeconds = r.integer("VANTREL_WEBRTC_DEAD_CLIENT_POLL_SECONDS", 2, 1, 30);
  s.deadClientConnectGraceSeconds = r.integer("VANTREL_WEBRTC_DEAD_CLIENT_CONNECT_GRACE_SECONDS", 60, 10, 600);
  s.deadClientDisconnectGraceSeconds = r.integer("VANTREL_WEBRTC_DEAD_CLIENT_DISCONNECT_GRACE_SECONDS", 10, 2, 120);
  return s;
}

const WebRTCTransportSettings& WebRTCTransportSettings::process() {
  static const WebRTCTransportSettings settings = from(processEnvironment());
  return settings;
}

WebRTCQualityLimits webRTCQualityLimits(const WebRTCTransportSettings& settings, ScreenStreamQuality quality) {
  WebRTCQualityLimits limits = kLimits[static_cast<int>(quality)];
  if (quality == ScreenStreamQuality::native || quality == ScreenStreamQuality::p2160) {
    const std::int64_t minimum = std::min<std::int64_t>(settings.maxQualityMinBitrate, 16'000'000);
    limits.rtpMin = minimum;
    limits.bweMin = minimum;
    limits.bweStart = std::min<std::int64_t>(settings.maxQualityCurrentBitrate, 16'000'000);
  }
  limits.bweStart = std::clamp(limits.bweStart, limits.bweMin, limits.bweMax);
  return limits;
}

WebRTCSenderParameters webRTCSenderParameters(const WebRTCTransportSettings& settings, ScreenStreamQuality quality,
                                              std::size_t currentEncodings) {
  const WebRTCQualityLimits limits = webRTCQualityLimits(settings, quality);
  WebRTCSenderParameters parameters;
  parameters.degradation = limits.degradation;
  parameters.encodings.resize(std::max<std::size_t>(currentEncodings, 1));
  for (WebRTCRtpEncoding& encoding : parameters.encodings) {
    encoding.maxBitrate = limits.rtpMax;
    encoding.minBitrate = limits.rtpMin;
    encoding.maxFramerate = settings.targetFramesPerSecond;
    encoding.temporalLayers = settings.temporalLayers;
    if (settings.temporalLayers == 1) encoding.scalabilityMode = "L1T1";
  }
  return parameters;
}

std::int64_t webRTCEncoderBitRate(const WebRTCQualityLimits& limits, bool linkProven) {
  return std::clamp(linkProven ? limits.rtpMax : limits.bweStart, limits.rtpMin, limits.rtpMax);
}

WebRTCDegradation webRTCDegradation(DegradationPreference preference, std::int64_t bitRate, std::int64_t width,
                                    std::int64_t height, std::int64_t framesPerSecond) {
  auto floorFor = [](double pixels, std::int64_t fps) {
    return kWebRTCMinBitsPerPixelPerFrame * pixels * static_cast<double>(fps);
  };
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  if (width <= 0 || height <= 0 || framesPerSecond <= 0 ||
      static_cast<double>(bitRate) >= floorFor(pixels, framesPerSecond))
    return {};
  if (preference == DegradationPreference::maintainResolution) {
    const auto carried = static_cast<std::int64_t>(static_cast<double>(bitRate) / floorFor(pixels, 1));
    return {std::nullopt, std::clamp(carried, kWebRTCMinDegradedFramesPerSecond, framesPerSecond)};
  }
  std::optional<ScreenStreamQuality> smaller;
  for (auto value :
       {ScreenStreamQuality::p2160, ScreenStreamQuality::p1440, ScreenStreamQuality::p1080, ScreenStreamQuality::p720,
        ScreenStreamQuality::p480, ScreenStreamQuality::p360, ScreenStreamQuality::p240}) {
    const ScreenStreamQuality preset(value);
    const auto lines = static_cast<double>(*preset.heightCap());
    if (lines >= static_cast<double>(height)) continue;
    smaller = preset;
    const double scaled = pixels * (lines / static_cast<double>(height)) * (lines / static_cast<double>(height));
    if (static_cast<double>(bitRate) >= floorFor(scaled, framesPerSecond)) break;
  }
  return {smaller, std::nullopt};
}

std::uint64_t webRTCFrameTelemetryIntervalNanoseconds(const WebRTCTransportSettings& settings) {
  return 1'000'000'000ull / static_cast<std::uint64_t>(std::max<std::int64_t>(settings.frameTelemetryHz, 1));
}

std::optional<std::string> webRTCFieldTrials(const WebRTCTransportSettings& settings) {
  if (settings.fieldTrials) {
    if (settings.fieldTrials->empty()) return std::nullopt;
    return settings.fieldTrials;
  }
  if (!settings.lowLatencyPlayout) return std::nullopt;
  return std::string(
      "WebRTC-ZeroPlayoutDelay/min_pacing:1ms,max_decode_queue_size:1/"
      "WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/"
      "WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:0/");
}

std::vector<WebRTCVideoCodecInfo> supportedWebRTCVideoCodecs(const WebRTCTransportSettings& settings) {
  std::vector<WebRTCVideoCodecInfo> out;
  if (namesHEVC(settings.preferredVideoCodec) || hardwareEncoderAvailable(VideoCodec::hevc))
    out.push_back({"H265", {}});
  out.push_back({"H264", {{"profile-level-id", "64001f"}, {"packetization-mode", "1"}}});
  out.push_back({"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}});
  return out;
}

std::optional<WebRTCVideoCodecInfo> preferredWebRTCVideoCodec(const std::vector<WebRTCVideoCodecInfo>& supported,
                                                              const WebRTCTransportSettings& settings) {
  auto first = [&](auto predicate) -> std::optional<WebRTCVideoCodecInfo> {
    auto it = std::find_if(supported.begin(), supported.end(), predicate);
    return it == supported.end() ? std::nullopt : std::optional(*it);
  };
  const auto hevc = first([](const auto& c) { return namedIgnoringCase(c, "H265") || namedIgnoringCase(c, "HEVC"); });
  const auto high =
      first([](const auto& c) { return namedIgnoringCase(c, "H264") && startsWith(profileLevelId(c), "64"); });
  const auto baseline =
      first([](const auto& c) { return namedIgnoringCase(c, "H264") && startsWith(profileLevelId(c), "42e0"); });
  const auto anyH264 = first([](const auto& c) { return namedIgnoringCase(c, "H264"); });
  const bool baselineFirst = settings.h264Profile == "baseline" || settings.h264Profile == "constrained-baseline";
  const auto h264 = baselineFirst ? (baseline ? baseline
                                     : high   ? high
                                              : anyH264)
                                  : (high       ? high
                                     : baseline ? baseline
                                                : anyH264);
  if (settings.preferredVideoCodec == "h264" || settings.preferredVideoCodec == "avc") return h264 ? h264 : hevc;
  return hevc ? hevc : h264;
}

std::vector<WebRTCVideoCodecInfo> offeredWebRTCVideoCodecs(const std::vector<WebRTCVideoCodecInfo>& supported,
                                                           const WebRTCTransportSettings& settings) {
  std::vector<WebRTCVideoCodecInfo> offered;
  const auto preferred = preferredWebRTCVideoCodec(supported, settings);
  if (!preferred) return offered;
  offered.push_back(*preferred);
  if (!namedIgnoringCase(*preferred, "H264")) {
    WebRTCTransportSettings h264 = settings;
    h264.preferredVideoCodec = "h264";
    if (auto fallback = preferredWebRTCVideoCodec(supported, h264); fallback && namedIgnoringCase(*fallback, "H264"))
      offered.push_back(*fallback);
  }
  return offered;
}

}  // namespace vantrel
