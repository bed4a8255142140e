#pragma once
// Every tuning value of the native video transport: the VANTREL_ variables
// (read once per process and fixed afterwards, except the codec preference
// and the keep-warm pair), the idle keep-warm user default, the quality
// presets and the rules that turn them into capture, encoder, sender and
// peer-connection decisions. Pure functions over a settings snapshot, so
// tests hand their own environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/Environment.h"
#include "platform/media/NalUnits.h"

namespace vantrel {

class SettingsStore;

class NativeScreenStreamQuality {
 public:
  enum Value : std::uint8_t { auto_, native, p2160, p1440, p1080, p720, p480, p360, p240 };

  constexpr NativeScreenStreamQuality(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }                  // NOLINT

  // "auto", "native", "2160p" ... "240p".
  std::string_view rawValue() const;
  // Exact and case-sensitive; anything else is absent.
  static std::optional<NativeScreenStreamQuality> fromRawValue(std::string_view text);
  // Absent for `native`.
  std::optional<std::int64_t> heightCap() const;

 private:
  Value value_;
};

enum class NativeVideoCodec { hevc, h264 };
std::string_view rawValue(NativeVideoCodec codec);
VideoCodec videoCodec(NativeVideoCodec codec);

enum class NativeIdleKeepWarmMode { off, smooth20, max66 };
inline constexpr std::string_view kIdleKeepWarmModeDefaultsKey = "vantrel.macAgent.native.idleKeepWarmMode.v1";

struct NativeTransportSettings {
  // Frame rate and telemetry.
  std::int64_t targetFramesPerSecond = 60;
  std::int64_t nativeSourceTargetFramesPerSecond = 60;
  std::int64_t nativeSpeedTargetFramesPerSecond = 45;
  std::optional<std::int64_t> frameTelemetryHz;
  std::int64_t speedModeTelemetryHz = 15;

  // Capture.
  std::string captureBackend = "screencapturekit";
  std::int64_t captureQueueDepth = 2;
  bool captureNativeRefresh = false;
  std::optional<std::string> captureResolution;
  std::optional<std::string> capturePixelFormat;  // lower-cased, not trimmed
  std::optional<std::string> captureColorSpace;

  // Frame sender.
  std::int64_t fragmentBytes = 80'000;
  std::int64_t maxBufferedBytes = 1'500'000;
  std::int64_t highBufferedBytes = 768'000;
  std::int64_t sendWaitNanoseconds = 1'000'000;
  std::int64_t fragmentPacingNanoseconds = 0;
  std::int64_t maxQueuedFrames = 1;
  std::int64_t maxFrameQueueAgeNanoseconds = 80'000'000;
  std::int64_t keyFrameRequestCooldownNanoseconds = 900'000'000;
  bool compactWire = false;
  bool bufferedAmountCallbackWake = false;

  // Encoder.
  std::int64_t maxEncoderQueuedFrames = 2;
  std::int64_t maxEncoderInflightFrames = 2;
  std::optional<std::int64_t> keyFrameInterval;
  std::int64_t keyFrameIntervalSeconds = 8;
  std::optional<std::int64_t> bitrateBps;
  bool disableDataRateLimits = false;
  bool lowLatencyRateControl = true;
  bool prioritizeEncodingSpeed = false;
  bool parameterSetsKeyFrameOnly = false;
  std::optional<std::string> h264Profile;
  std::optional<std::string> hevcProfile;
  std::optional<std::string> compressionPreset;
  // Slice threads of the software encoder (1 to 16).
  std::int64_t encoderThreads = 1;

  // JPEG tile lane.
  bool tileLane = false;
  bool tileLaneWithCrop = true;
  std::int64_t tileMaxRects = 4;
  std::int64_t tileMaxAreaPermille = 10;
  std::optional<std::int64_t> tileMaxRectPixels;
  std::int64_t tileMaxRectWidthPermille = 116;
  std::int64_t tileJpegQuality = 85;

  // Zoom-aware crop.
  bool zoomAwareCapture = true;
  std::int64_t zoomCropMarginPercent = 150;
  std::int64_t zoomCropMaxPanVelocityPermille = 600;
  std::int64_t zoomCropFallbackHoldMilliseconds = 700;
  std::optional<double> zoomCropForceViewport;

  // Dead-client reaper.
  bool deadClientReaper = true;
  std::int64_t deadClientPollSeconds = 2;
  std::int64_t deadClientConnectGraceSeconds = 60;
  std::int64_t deadClientDisconnectGraceSeconds = 10;
  std::int64_t deadClientStallGraceSeconds = 12;

  // Local ICE addresses to gather on instead of every interface
  // (VANTREL_RTC_LOCAL_ADDRESSES, comma-separated).
  std::vector<std::string> rtcLocalAddresses;

  static NativeTransportSettings from(const EnvironmentLookup& environment);
  // The process environment, read at the first call and kept.
  static const NativeTransportSettings& process();
};

// ---- presets, sizes, rates ----

// The capture size of a `width` x `height` display for a preset: height
// capped, never enlarged, each side rounded half away from zero, at least 2
// and even.
std::pair<std::int64_t, std::int64_t> scaledStreamDimensions(std::int64_t width, std::int64_t height,
                                                             NativeScreenStreamQuality quality);
std::pair<std::int64_t, std::int64_t> nativeCapturePixelSize(std::int64_t displayPixelWidth,
                                                             std::int64_t displayPixelHeight,
                                                             NativeScreenStreamQuality quality);
std::int64_t nativeBitrateForFullResolution(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond);
// The preset's rate, or VANTREL_NATIVE_BITRATE_BPS.
std::int64_t nativeBitRate(const NativeTransportSettings& settings, NativeScreenStreamQuality quality,
                           std::int64_t width, std::int64_t height, std::int64_t framesPerSecond);

// One rule for capture, encoder, sender and keep-warm: the override counts
// only under `native`, clamped to 30 ... 120.
std::int64_t nativeCaptureTargetFramesPerSecond(const NativeTransportSettings& settings,
                                                NativeScreenStreamQuality quality, bool speedModeEnabled,
                                                std::optional<std::int64_t> override);
std::int64_t nativeMaxKeyFrameInterval(const NativeTransportSettings& settings, NativeScreenStreamQuality quality,
                                       bool speedModeEnabled, std::optional<std::int64_t> override);
std::uint64_t nativeFrameTelemetryIntervalNanoseconds(const NativeTransportSettings& settings,
                                                      std::int64_t targetFramesPerSecond, bool speedModeEnabled);

// A frame-rate number from a peer, truncated toward zero; absent when it is
// not finite or beyond a signed 64-bit integer (a cast would be undefined).
std::optional<std::int64_t> frameRateOverrideFromNumber(double value);

// ---- codecs ----

// VANTREL_NATIVE_VIDEO_CODEC, read now.
std::vector<NativeVideoCodec> preferredNativeVideoCodecs(const EnvironmentLookup& environment);
// A codec setting that names HEVC outright ("hevc", "h265" or "h.265",
// trimmed, any case): the owner asks for it even in software.
bool namesHEVC(const std::optional<std::string>& setting);
// VANTREL_NATIVE_VIDEO_CODEC names HEVC, read now.
bool nativeSoftwareHEVCNamed(const EnvironmentLookup& environment);
std::vector<NativeVideoCodec> negotiateNativeVideoCodecs(const std::vector<std::string>& controllerCodecNames,
                                                         const EnvironmentLookup& environment);
bool isHEVC422Profile(const std::optional<std::string>& profile);
// The libx264 profile for VANTREL_NATIVE_H264_PROFILE (absent when the
// encoder's own choice should stand).
std::optional<std::string> nativeH264ProfileName(const NativeTransportSettings& settings);
// The libx264 / libx265 preset standing for VANTREL_NATIVE_COMPRESSION_PRESET;
// the fastest one otherwise.
std::string nativeEncoderPresetName(const NativeTransportSettings& settings);

// ---- keep-warm ----

NativeIdleKeepWarmMode storedNativeIdleKeepWarmMode(const SettingsStore* defaults);
// VANTREL_NATIVE_KEEP_WARM_HEARTBEAT as on, off or unset.
std::optional<bool> parseKeepWarmHeartbeat(const EnvironmentLookup& environment);
struct NativeKeepWarmConfiguration {
  bool enabled = false;
  std::optional<std::int64_t> floorFramesPerSecond;
  friend bool operator==(const NativeKeepWarmConfiguration&, const NativeKeepWarmConfiguration&) = default;
};
NativeKeepWarmConfiguration nativeKeepWarmConfiguration(const EnvironmentLookup& environment,
                                                        NativeIdleKeepWarmMode mode, bool lowLatencyRateControl);

}  // namespace vantrel
