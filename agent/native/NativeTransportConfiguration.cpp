#include "agent/native/NativeTransportConfiguration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <mutex>
#include <set>
#include <sstream>

#include "agent/native/TransportSettingsReader.h"
#include "core/settings/SettingsStore.h"
#include "core/util/DecimalInteger.h"
#include "core/util/SwitchWord.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

struct Quality {
  std::string_view raw;
  std::optional<std::int64_t> cap;
  std::int64_t bitRate;  // 0: the full-resolution rule
};

constexpr Quality kQualities[] = {
    {"auto", 720, 12'000'000},   {"native", std::nullopt, 0}, {"2160p", 2160, 0},
    {"1440p", 1440, 28'000'000}, {"1080p", 1080, 16'000'000}, {"720p", 720, 8'000'000},
    {"480p", 480, 3'500'000},    {"360p", 360, 1'800'000},    {"240p", 240, 900'000},
};

// Rounded half away from zero, as the presets define it.
std::int64_t roundedHalfAway(double value) { return static_cast<std::int64_t>(std::round(value)); }

}  // namespace

// ---- quality and codecs ----

std::string_view NativeScreenStreamQuality::rawValue() const { return kQualities[value_].raw; }

std::optional<NativeScreenStreamQuality> NativeScreenStreamQuality::fromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kQualities); ++i) {
    if (kQualities[i].raw == text) return NativeScreenStreamQuality(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::optional<std::int64_t> NativeScreenStreamQuality::heightCap() const { return kQualities[value_].cap; }

std::string_view rawValue(NativeVideoCodec codec) { return codec == NativeVideoCodec::hevc ? "hevc" : "h264"; }

VideoCodec videoCodec(NativeVideoCodec codec) {
  return codec == NativeVideoCodec::hevc ? VideoCodec::hevc : VideoCodec::h264;
}

// ---- settings ----

NativeTransportSettings NativeTransportSettings::from(const EnvironmentLookup& environment) {
  const TransportSettingsReader r(environment);
  NativeTransportSettings s;
  s.targetFramesPerSecond = r.integer("VANTREL_TARGET_FPS", 60, 30, 120);
  s.nativeSourceTargetFramesPerSecond = r.integer("VANTREL_NATIVE_SOURCE_TARGET_FPS", 60, 30, 120);
  s.nativeSpeedTargetFramesPerSecond = r.integer("VANTREL_NATIVE_SPEED_TARGET_FPS", 45, 30, 120);
  s.frameTelemetryHz = r.optionalInteger("VANTREL_FRAME_TELEMETRY_HZ", 1, 120);
  s.speedModeTelemetryHz = r.integer("VANTREL_NATIVE_SPEED_MODE_TELEMETRY_HZ", 15, 1, 120);

  s.captureBackend = r.text("VANTREL_NATIVE_CAPTURE_BACKEND").value_or("screencapturekit");
  s.captureQueueDepth = r.integer("VANTREL_NATIVE_CAPTURE_QUEUE_DEPTH", 2, 1, 8);
  s.captureNativeRefresh = r.switchValue("VANTREL_NATIVE_CAPTURE_NATIVE_REFRESH", false);
  s.captureResolution = r.text("VANTREL_NATIVE_CAPTURE_RESOLUTION");
  if (auto raw = environment("VANTREL_CAPTURE_PIXEL_FORMAT")) s.capturePixelFormat = asciiLowercased(*raw);
  s.captureColorSpace = r.text("VANTREL_CAPTURE_COLOR_SPACE");

  s.fragmentBytes = r.integer("VANTREL_NATIVE_FRAGMENT_BYTES", 80'000, 1'200, 256'000);
  s.maxBufferedBytes = r.integer("VANTREL_NATIVE_MAX_BUFFERED_BYTES", 1'500'000, 128'000, 16'000'000);
  s.highBufferedBytes = r.integer("VANTREL_NATIVE_HIGH_BUFFERED_BYTES", 768'000, 64'000, 16'000'000);
  s.sendWaitNanoseconds = r.integer("VANTREL_NATIVE_SEND_WAIT_MICROSECONDS", 1'000, 50, 20'000) * 1'000;
  s.fragmentPacingNanoseconds = r.integer("VANTREL_NATIVE_FRAGMENT_PACING_MICROSECONDS", 0, 0, 10'000) * 1'000;
  s.maxQueuedFrames = r.integer("VANTREL_NATIVE_MAX_QUEUED_FRAMES", 1, 1, 12);
  s.maxFrameQueueAgeNanoseconds = r.integer("VANTREL_NATIVE_MAX_FRAME_QUEUE_AGE_MS", 80, 16, 2'000) * 1'000'000;
  s.keyFrameRequestCooldownNanoseconds =
      r.integer("VANTREL_NATIVE_KEYFRAME_REQUEST_COOLDOWN_MS", 900, 100, 5'000) * 1'000'000;
  s.compactWire = r.switchValue("VANTREL_NATIVE_COMPACT_WIRE", false);
  s.bufferedAmountCallbackWake = r.switchValue("VANTREL_NATIVE_BUFFERED_AMOUNT_CALLBACK_WAKE", false);

  s.maxEncoderQueuedFrames = r.integer("VANTREL_NATIVE_MAX_ENCODER_QUEUED_FRAMES", 2, 1, 8);
  s.maxEncoderInflightFrames = r.integer("VANTREL_NATIVE_MAX_ENCODER_INFLIGHT_FRAMES", 2, 1, 8);
  s.keyFrameInterval = r.optionalInteger("VANTREL_NATIVE_KEYFRAME_INTERVAL", 15, 1'800);
  s.keyFrameIntervalSeconds = r.integer("VANTREL_NATIVE_KEYFRAME_INTERVAL_SECONDS", 8, 1, 30);
  s.bitrateBps = r.optionalInteger("VANTREL_NATIVE_BITRATE_BPS", 1'000'000, 160'000'000);
  s.disableDataRateLimits = r.switchValue("VANTREL_NATIVE_DISABLE_DATA_RATE_LIMITS", false);
  s.lowLatencyRateControl = r.switchValue("VANTREL_NATIVE_LOW_LATENCY_RATE_CONTROL", true);
  s.prioritizeEncodingSpeed = r.switchValue("VANTREL_NATIVE_PRIORITIZE_ENCODING_SPEED", false);
  s.parameterSetsKeyFrameOnly = r.switchValue("VANTREL_NATIVE_PARAMETER_SETS_KEYFRAME_ONLY", false);
  s.h264Profile = r.text("VANTREL_NATIVE_H264_PROFILE");
  s.hevcProfile = r.text("VANTREL_NATIVE_HEVC_PROFILE");
  s.compressionPreset = r.text("VANTREL_NATIVE_COMPRESSION_PRESET");
  s.encoderThreads = r.integer("VANTREL_NATIVE_ENCODER_THREADS", 1, 1, 16);

  s.tileLane = r.switchValue("VANTREL_NATIVE_TILE_LANE", false);
  s.tileLaneWithCrop = r.switchValue("VANTREL_NATIVE_TILE_LANE_WITH_CROP", true);
  s.tileMaxRects = r.integer("VANTREL_NATIVE_TILE_MAX_RECTS", 4, 1, 8);
  s.tileMaxAreaPermille = r.integer("VANTREL_NATIVE_TILE_MAX_AREA_PERMILLE", 10, 1, 200);
  s.tileMaxRectPixels = r.optionalInteger("VANTREL_NATIVE_TILE_MAX_RECT_PIXELS", 32, 2'000);
  s.tileMaxRectWidthPermille = r.integer("VANTREL_NATIVE_TILE_MAX_RECT_WIDTH_PERMILLE", 116, 10, 1'000);
  s.tileJpegQuality = r.integer("VANTREL_NATIVE_TILE_JPEG_QUALITY", 85, 30, 100);

  s.zoomAwareCapture = r.switchValue("VANTREL_ZOOM_AWARE_CAPTURE", true);
  s.zoomCropMarginPercent = r.integer("VANTREL_ZOOM_CROP_MARGIN_PERCENT", 150, 100, 400);
  s.zoomCropMaxPanVelocityPermille = r.integer("VANTREL_ZOOM_CROP_MAX_PAN_VELOCITY_PERMILLE", 600, 50, 5'000);
  s.zoomCropFallbackHoldMilliseconds = r.integer("VANTREL_ZOOM_CROP_FALLBACK_HOLD_MS", 700, 100, 10'000);
  if (auto force = r.number("VANTREL_ZOOM_CROP_FORCE_VIEWPORT"); force && *force >= 0.05 && *force <= 0.95) {
    s.zoomCropForceViewport = force;
  }

  s.deadClientReaper = r.switchValue("VANTREL_NATIVE_DEAD_CLIENT_REAPER", true);
  s.deadClientPollSeconds = r.integer("VANTREL_NATIVE_DEAD_CLIENT_POLL_SECONDS", 2, 1, 30);
  s.deadClientConnectGraceSeconds = r.integer("VANTREL_NATIVE_DEAD_CLIENT_CONNECT_GRACE_SECONDS", 60, 10, 600);
  s.deadClientDisconnectGraceSeconds = r.integer("VANTREL_NATIVE_DEAD_CLIENT_DISCONNECT_GRACE_SECONDS", 10, 2, 120);
  s.deadClientStallGraceSeconds = r.integer("VANTREL_NATIVE_DEAD_CLIENT_STALL_GRACE_SECONDS", 12, 2, 300);

  if (auto addresses = environment("VANTREL_RTC_LOCAL_ADDRESSES")) {
    std::string_view rest = *addresses;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      auto item = trimmedWhitespaceAndNewlines(rest.substr(0, comma));
      if (!item.empty()) s.rtcLocalAddresses.emplace_back(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return s;
}

const NativeTransportSettings& NativeTransportSettings::process() {
  static const NativeTransportSettings settings = from(processEnvironment());
  return settings;
}

// ---- sizes and rates ----

std::pair<std::int64_t, std::int64_t> scaledStreamDimensions(std::int64_t width, std::int64_t height,
                                                             NativeScreenStreamQuality quality) {
  const double h = static_cast<double>(std::max<std::int64_t>(height, 1));
  const double w = static_cast<double>(std::max<std::int64_t>(width, 1));
  const auto cap = quality.heightCap();
  const double target = cap ? std::min(h, static_cast<double>(*cap)) : h;
  const double scale = std::min(target / h, 1.0);
  auto side = [](double value) {
    std::int64_t rounded = std::max<std::int64_t>(roundedHalfAway(value), 2);
    return rounded & ~std::int64_t{1};
  };
  return {side(scale * w), side(scale * h)};
}

std::pair<std::int64_t, std::int64_t> nativeCapturePixelSize(std::int64_t displayPixelWidth,
                                                             std::int64_t displayPixelHeight,
                                                             NativeScreenStreamQuality quality) {
  return scaledStreamDimensions(displayPixelWidth, displayPixelHeight, quality);
}

std::int64_t nativeBitrateForFullResolution(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond) {
  const double bits = static_cast<double>(std::max<std::int64_t>(width, 1)) *
                      static_cast<double>(std::max<std::int64_t>(height, 1)) *
                      static_cast<double>(std::max<std::int64_t>(framesPerSecond, 1)) * 0.08;
  return std::clamp<std::int64_t>(roundedHalfAway(bits), 28'000'000, 80'000'000);
}

std::int64_t nativeBitRate(const NativeTransportSettings& settings, NativeScreenStreamQuality quality,
                           std::int64_t width, std::int64_t height, std::int64_t framesPerSecond) {
  if (settings.bitrateBps) return *settings.bitrateBps;
  const std::int64_t table = kQualities[static_cast<NativeScreenStreamQuality::Value>(quality)].bitRate;
  if (table > 0) return table;
  return nativeBitrateForFullResolution(width, height, framesPerSecond);
}

std::int64_t nativeCaptureTargetFramesPerSecond(const NativeTransportSettings& settings,
                                                NativeScreenStreamQuality quality, bool speedModeEnabled,
                                                std::optional<std::int64_t> override) {
  if (quality != NativeScreenStreamQuality::native) return settings.targetFramesPerSecond;
  if (override) return std::clamp<std::int64_t>(*override, 30, 120);
  return speedModeEnabled ? settings.nativeSpeedTargetFramesPerSecond : settings.nativeSourceTargetFramesPerSecond;
}

std::int64_t nativeMaxKeyFrameInterval(const NativeTransportSettings& settings, NativeScreenStreamQuality quality,
                                       bool speedModeEnabled, std::optional<std::int64_t> override) {
  if (settings.keyFrameInterval) return *settings.keyFrameInterval;
  const std::int64_t fps = nativeCaptureTargetFramesPerSecond(settings, quality, speedModeEnabled, override);
  return std::clamp<std::int64_t>(fps * settings.keyFrameIntervalSeconds, 15, 1'800);
}

std::uint64_t nativeFrameTelemetryIntervalNanoseconds(const NativeTransportSettings& settings,
                                                      std::int64_t targetFramesPerSecond, bool speedModeEnabled) {
  std::int64_t rate = settings.frameTelemetryHz.value_or(targetFramesPerSecond);
  if (speedModeEnabled) rate = std::min(rate, settings.speedModeTelemetryHz);
  rate = (targetFramesPerSecond >= 1 && rate >= 1) ? std::min(rate, targetFramesPerSecond) : 1;
  return 1'000'000'000ULL / static_cast<std::uint64_t>(rate);
}

std::optional<std::int64_t> frameRateOverrideFromNumber(double value) {
  // 2^63 itself is out of range; every finite double below it truncates to
  // a representable integer.
  constexpr double kLimit = 9'223'372'036'854'775'808.0;
  if (!std::isfinite(value) || value >= kLimit || value <= -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(value));
}

// ---- codecs ----

std::vector<NativeVideoCodec> preferredNativeVideoCodecs(const EnvironmentLookup& environment) {
  auto raw = environment("VANTREL_NATIVE_VIDEO_CODEC");
  if (raw) {
    const std::string word = asciiLowercased(trimmedWhitespaceAndNewlines(*raw));
    if (word == "h264" || word == "avc") return {NativeVideoCodec::h264};
  }
  return {NativeVideoCodec::hevc, NativeVideoCodec::h264};
}

bool namesHEVC(const std::optional<std::string>& setting) {
  if (!setting) return false;
  const std::string word = asciiLowercased(trimmedWhitespaceAndNewlines(*setting));
  return word == "hevc" || word == "h265" || word == "h.265";
}

bool nativeSoftwareHEVCNamed(const EnvironmentLookup& environment) {
  return namesHEVC(environment("VANTREL_NATIVE_VIDEO_CODEC"));
}

std::vector<NativeVideoCodec> negotiateNativeVideoCodecs(const std::vector<std::string>& controllerCodecNames,
                                                         const EnvironmentLookup& environment) {
  std::set<std::string> names;
  for (const auto& name : controllerCodecNames) names.insert(asciiLowercased(name));
  const auto host = preferredNativeVideoCodecs(environment);
  if (names.empty()) return host;
  std::vector<NativeVideoCodec> kept;
  for (NativeVideoCodec codec : host) {
    const bool wanted = codec == NativeVideoCodec::hevc
                            ? (names.contains("hevc") || names.contains("h265") || names.contains("h.265"))
                            : (names.contains("h264") || names.contains("avc") || names.contains("h.264"));
    if (wanted) kept.push_back(codec);
  }
  if (kept.empty()) return {NativeVideoCodec::h264};
  return kept;
}

bool isHEVC422Profile(const std::optional<std::string>& profile) {
  if (!profile) return false;
  return *profile == "main42210" || *profile == "main_42210" || *profile == "main422" || *profile == "422" ||
         *profile == "hevc422";
}

std::optional<std::string> nativeH264ProfileName(const NativeTransportSettings& settings) {
  const std::string profile = settings.h264Profile.value_or("");
  // libx264 has no constrained-baseline of its own: its baseline is
  // constrained already.
  if (profile == "baseline" || profile == "constrained-baseline" || profile == "constrained_baseline" ||
      profile == "constrainedbaseline") {
    return "baseline";
  }
  if (profile == "main") return "main";
  if (profile == "high") return "high";
  return settings.lowLatencyRateControl ? "high" : "baseline";
}

std::string nativeEncoderPresetName(const NativeTransportSettings& settings) {
  const std::string preset = settings.compressionPreset.value_or("");
  if (!settings.prioritizeEncodingSpeed) {
    if (preset == "high-quality" || preset == "high_quality" || preset == "highquality") return "faster";
    if (preset == "balanced") return "veryfast";
    if (preset == "video-conferencing" || preset == "video_conferencing" || preset == "videoconferencing" ||
        preset == "rtc") {
      return "superfast";
    }
  }
  return "ultrafast";
}

// ---- keep-warm ----

NativeIdleKeepWarmMode storedNativeIdleKeepWarmMode(const SettingsStore* defaults) {
  if (!defaults) return NativeIdleKeepWarmMode::smooth20;
  auto stored = defaults->getString(kIdleKeepWarmModeDefaultsKey);
  if (stored == "off") return NativeIdleKeepWarmMode::off;
  if (stored == "max66") return NativeIdleKeepWarmMode::max66;
  return NativeIdleKeepWarmMode::smooth20;
}

std::optional<bool> parseKeepWarmHeartbeat(const EnvironmentLookup& environment) {
  auto raw = environment("VANTREL_NATIVE_KEEP_WARM_HEARTBEAT");
  return parseSwitchWord(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
}

NativeKeepWarmConfiguration nativeKeepWarmConfiguration(const EnvironmentLookup& environment,
                                                        NativeIdleKeepWarmMode mode, bool lowLatencyRateControl) {
  const auto heartbeat = parseKeepWarmHeartbeat(environment);
  if (heartbeat == false) return {};
  if (!heartbeat && mode == NativeIdleKeepWarmMode::off) return {};
  std::optional<std::int64_t> defaultFloor;
  if (mode == NativeIdleKeepWarmMode::smooth20 && lowLatencyRateControl) defaultFloor = 20;
  NativeKeepWarmConfiguration configuration{true, defaultFloor};
  if (auto raw = environment("VANTREL_NATIVE_KEEP_WARM_FLOOR_FPS")) {
    if (auto parsed = signedDecimalInteger(trimmedWhitespaceAndNewlines(*raw))) {
      if (*parsed == 0) {
        configuration.floorFramesPerSecond.reset();
      } else if (*parsed >= 1 && *parsed <= 120) {
        configuration.floorFramesPerSecond = *parsed;
      }
    }
  }
  return configuration;
}

}  // namespace vantrel
