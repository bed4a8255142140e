#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/native/NativeCaptureKeepWarm.h"
#include "agent/native/NativeTransportConfiguration.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {
namespace {

NativeTransportSettings with(std::map<std::string, std::string, std::less<>> values) {
  return NativeTransportSettings::from(environmentFrom(std::move(values)));
}

struct IntegerCase {
  const char* name;
  const char* variable;
  const char* value;
  std::int64_t (*read)(const NativeTransportSettings&);
  std::int64_t expected;
};

// Integers are strict decimal (no blanks, no fraction, an optional sign)
// and clamped; anything else takes the default.
TEST(NativeTransportSettingsTest, IntegersAreStrictAndClamped) {
  auto fps = [](const NativeTransportSettings& s) { return s.targetFramesPerSecond; };
  auto bitrate = [](const NativeTransportSettings& s) { return s.bitrateBps.value_or(-1); };
  auto sendWait = [](const NativeTransportSettings& s) { return s.sendWaitNanoseconds; };
  const IntegerCase cases[] = {
      {"above the range", "VANTREL_TARGET_FPS", "200", fps, 120},
      {"below the range", "VANTREL_TARGET_FPS", "20", fps, 30},
      {"leading blank", "VANTREL_TARGET_FPS", " 60", fps, 60},
      {"decimal point", "VANTREL_TARGET_FPS", "45.0", fps, 60},
      {"plus sign", "VANTREL_TARGET_FPS", "+45", fps, 45},
      {"empty", "VANTREL_TARGET_FPS", "", fps, 60},
      {"overflow", "VANTREL_TARGET_FPS", "99999999999999999999", fps, 60},
      {"optional below range", "VANTREL_NATIVE_BITRATE_BPS", "500", bitrate, 1'000'000},
      {"optional unparsable", "VANTREL_NATIVE_BITRATE_BPS", "lots", bitrate, -1},
      {"microseconds", "VANTREL_NATIVE_SEND_WAIT_MICROSECONDS", "250", sendWait, 250'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(with({{c.variable, c.value}})), c.expected) << c.name;
  }
}

TEST(NativeTransportSettingsTest, SwitchesTakeTheirWordsAndDefaultOnAnythingElse) {
  EXPECT_FALSE(with({{"VANTREL_NATIVE_DEAD_CLIENT_REAPER", "  OFF \n"}}).deadClientReaper);
  EXPECT_TRUE(with({{"VANTREL_NATIVE_DEAD_CLIENT_REAPER", "disable"}}).deadClientReaper);
  EXPECT_TRUE(with({{"VANTREL_NATIVE_TILE_LANE", "Enabled"}}).tileLane);
  EXPECT_FALSE(with({}).tileLane);
}

TEST(NativeTransportSettingsTest, ForcedViewportMustBeAPlainNumberInRange) {
  EXPECT_EQ(with({{"VANTREL_ZOOM_CROP_FORCE_VIEWPORT", "0.5"}}).zoomCropForceViewport, 0.5);
  for (const char* refused : {"0.96", "0.04", " 0.5", "0.5x", "nan"}) {
    EXPECT_FALSE(with({{"VANTREL_ZOOM_CROP_FORCE_VIEWPORT", refused}}).zoomCropForceViewport) << refused;
  }
}

TEST(NativeTransportSettingsTest, LocalAddressesAreACommaList) {
  auto s = with({{"VANTREL_RTC_LOCAL_ADDRESSES", " 127.0.0.1, ,::1"}});
  EXPECT_EQ(s.rtcLocalAddresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

struct SizeCase {
  std::int64_t width, height;
  NativeScreenStreamQuality quality;
  std::int64_t outWidth, outHeight;
};

TEST(NativeTransportSizesTest, PresetsCapTheHeightAndKeepSidesEven) {
  const SizeCase cases[] = {
      {3024, 1964, NativeScreenStreamQuality::p1080, 1662, 1080},  // 1663 made even
      {3024, 1964, NativeScreenStreamQuality::native, 3024, 1964},
      {1280, 720, NativeScreenStreamQuality::p2160, 1280, 720},  // never enlarged
      {1, 1, NativeScreenStreamQuality::p480, 2, 2},
      {1280, 800, NativeScreenStreamQuality::p480, 768, 480},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaledStreamDimensions(c.width, c.height, c.quality), std::make_pair(c.outWidth, c.outHeight))
        << c.width << "x" << c.height << " " << c.quality.rawValue();
  }
}

TEST(NativeTransportSizesTest, FullResolutionBitRateIsBounded) {
  EXPECT_EQ(nativeBitrateForFullResolution(3840, 2160, 60), 39'813'120);
  EXPECT_EQ(nativeBitrateForFullResolution(1920, 1080, 60), 28'000'000);
  EXPECT_EQ(nativeBitrateForFullResolution(5120, 2880, 120), 80'000'000);
  const auto defaults = with({});
  EXPECT_EQ(nativeBitRate(defaults, NativeScreenStreamQuality::p480, 768, 480, 60), 3'500'000);
  EXPECT_EQ(
      nativeBitRate(with({{"VANTREL_NATIVE_BITRATE_BPS", "5000000"}}), NativeScreenStreamQuality::p480, 768, 480, 60),
      5'000'000);
}

TEST(NativeTransportSizesTest, FrameRateAndKeyFrameIntervalFollowOneRule) {
  const auto s = with({});
  EXPECT_EQ(nativeCaptureTargetFramesPerSecond(s, NativeScreenStreamQuality::native, false, 200), 120);
  EXPECT_EQ(nativeCaptureTargetFramesPerSecond(s, NativeScreenStreamQuality::native, false, 10), 30);
  EXPECT_EQ(nativeCaptureTargetFramesPerSecond(s, NativeScreenStreamQuality::native, true, std::nullopt), 45);
  EXPECT_EQ(nativeCaptureTargetFramesPerSecond(s, NativeScreenStreamQuality::p1080, true, 100), 60);
  EXPECT_EQ(nativeMaxKeyFrameInterval(s, NativeScreenStreamQuality::p720, false, std::nullopt), 480);
  EXPECT_EQ(nativeMaxKeyFrameInterval(s, NativeScreenStreamQuality::native, true, std::nullopt), 360);
  EXPECT_EQ(nativeMaxKeyFrameInterval(with({{"VANTREL_NATIVE_KEYFRAME_INTERVAL", "5"}}),
                                      NativeScreenStreamQuality::p720, false, std::nullopt),
            15);
  EXPECT_EQ(nativeFrameTelemetryIntervalNanoseconds(s, 60, false), 16'666'666u);
  EXPECT_EQ(nativeFrameTelemetryIntervalNanoseconds(s, 60, true), 1'000'000'000u / 15);
}

// The number a peer sends for a frame-rate override: truncated toward zero,
// and refused when no integer could hold it (casting it would be undefined).
TEST(NativeTransportSizesTest, FrameRateOverridesFromNumbersRefuseWhatNoIntegerHolds) {
  EXPECT_EQ(frameRateOverrideFromNumber(59.9), 59);
  EXPECT_EQ(frameRateOverrideFromNumber(-29.97), -29);
  EXPECT_FALSE(frameRateOverrideFromNumber(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(frameRateOverrideFromNumber(std::nan("")));
  EXPECT_FALSE(frameRateOverrideFromNumber(1e300));
  EXPECT_FALSE(frameRateOverrideFromNumber(9'223'372'036'854'775'808.0));
  EXPECT_TRUE(frameRateOverrideFromNumber(9'223'372'036'854'774'784.0));
}

struct CodecCase {
  std::vector<std::string> controller;
  const char* hostPreference;  // null: unset
  std::vector<NativeVideoCodec> expected;
};

TEST(NativeVideoCodecTest, NegotiationKeepsTheHostOrderOfWhatTheControllerTakes) {
  using C = NativeVideoCodec;
  const CodecCase cases[] = {
      {{"H.265", "AVC"}, nullptr, {C::hevc, C::h264}},
      {{"vp9"}, nullptr, {C::h264}},
      {{"hevc"}, "avc", {C::h264}},
      {{}, nullptr, {C::hevc, C::h264}},
      {{"H264"}, nullptr, {C::h264}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> env;
    if (c.hostPreference) env["VANTREL_NATIVE_VIDEO_CODEC"] = c.hostPreference;
    EXPECT_EQ(negotiateNativeVideoCodecs(c.controller, environmentFrom(env)), c.expected);
  }
}

// Only a setting that names HEVC outright lets it open in software.
TEST(NativeVideoCodecTest, SoftwareHEVCOnlyWhenTheSettingNamesIt) {
  const struct {
    const char* value;  // null: unset
    bool named;
  } cases[] = {
      {nullptr, false}, {"", false},       {"auto", false}, {"h264", false}, {"hevc2", false},
      {"hevc", true},   {" HEVC\n", true}, {"h265", true},  {"H.265", true},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> env;
    if (c.value) env["VANTREL_NATIVE_VIDEO_CODEC"] = c.value;
    EXPECT_EQ(nativeSoftwareHEVCNamed(environmentFrom(env)), c.named) << (c.value ? c.value : "unset");
  }
}

struct KeepWarmCase {
  const char* name;
  NativeIdleKeepWarmMode mode;
  std::map<std::string, std::string, std::less<>> env;
  NativeKeepWarmConfiguration expected;
};

TEST(NativeKeepWarmConfigurationTest, ModesHeartbeatAndFloor) {
  using M = NativeIdleKeepWarmMode;
  const KeepWarmCase cases[] = {
      {"smooth20 default", M::smooth20, {}, {true, 20}},
      {"max66 without floor", M::max66, {}, {true, std::nullopt}},
      {"max66, floor 0", M::max66, {{"VANTREL_NATIVE_KEEP_WARM_FLOOR_FPS", "0"}}, {true, std::nullopt}},
      {"off", M::off, {}, {false, std::nullopt}},
      {"off, heartbeat on", M::off, {{"VANTREL_NATIVE_KEEP_WARM_HEARTBEAT", "on"}}, {true, std::nullopt}},
      {"heartbeat off", M::max66, {{"VANTREL_NATIVE_KEEP_WARM_HEARTBEAT", "0"}}, {false, std::nullopt}},
      {"floor 150", M::smooth20, {{"VANTREL_NATIVE_KEEP_WARM_FLOOR_FPS", "150"}}, {true, 20}},
      {"floor +30", M::smooth20, {{"VANTREL_NATIVE_KEEP_WARM_FLOOR_FPS", " +30 "}}, {true, 30}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nativeKeepWarmConfiguration(environmentFrom(c.env), c.mode, true), c.expected) << c.name;
  }
  EXPECT_EQ(nativeKeepWarmConfiguration(environmentFrom({}), M::smooth20, false),
            (NativeKeepWarmConfiguration{true, std::nullopt}));
}

TEST(NativeKeepWarmConfigurationTest, StoredModeReadsUnknownTextAsSmooth20) {
  MemorySettingsStore defaults;
  EXPECT_EQ(storedNativeIdleKeepWarmMode(&defaults), NativeIdleKeepWarmMode::smooth20);
  ASSERT_TRUE(defaults.set(kIdleKeepWarmModeDefaultsKey, std::string("max66")).ok());
  EXPECT_EQ(storedNativeIdleKeepWarmMode(&defaults), NativeIdleKeepWarmMode::max66);
  ASSERT_TRUE(defaults.set(kIdleKeepWarmModeDefaultsKey, std::string("fast")).ok());
  EXPECT_EQ(storedNativeIdleKeepWarmMode(&defaults), NativeIdleKeepWarmMode::smooth20);
}

TEST(NativeKeepWarmConfigurationTest, TickIntervalIsATenthAboveTheRate) {
  EXPECT_EQ(NativeCaptureKeepWarm::intervalNanoseconds(60, 20), 45'454'545u);
  EXPECT_EQ(NativeCaptureKeepWarm::intervalNanoseconds(60, std::nullopt), 15'151'515u);
  EXPECT_EQ(NativeCaptureKeepWarm::intervalNanoseconds(45, std::nullopt), 20'202'020u);
  EXPECT_EQ(NativeCaptureKeepWarm::intervalNanoseconds(60, 30), 30'303'030u);
  EXPECT_EQ(NativeCaptureKeepWarm::intervalNanoseconds(30, 20), 45'454'545u);
}

}  // namespace
}  // namespace vantrel
