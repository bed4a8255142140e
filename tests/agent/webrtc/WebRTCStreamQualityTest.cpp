// The WebRTC transport's tuning: settings read from the environment, the
// quality presets' envelopes, sender encodings, field trials and the codec
// choice.
#include <gtest/gtest.h>

#include "agent/webrtc/WebRTCStreamQuality.h"
#include "platform/media/VideoCodecs.h"

namespace vantrel {
namespace {

WebRTCTransportSettings settingsWith(std::map<std::string, std::string, std::less<>> values) {
  return WebRTCTransportSettings::from(environmentFrom(std::move(values)));
}

TEST(WebRTCTransportSettingsTest, IntegersAreStrictDecimalsClampedAndSwitchesAreWords) {
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    std::int64_t fps;
    std::uint64_t telemetryIntervalNs;
  };
  const Case cases[] = {
      {{}, 60, 16'666'666},
      {{{"VANTREL_TARGET_FPS", "10"}}, 30, 33'333'333},
      {{{"VANTREL_TARGET_FPS", "fast"}}, 60, 16'666'666},
      {{{"VANTREL_TARGET_FPS", " 90"}}, 60, 16'666'666},
      {{{"VANTREL_TARGET_FPS", "+90"}}, 90, 11'111'111},
      {{{"VANTREL_FRAME_TELEMETRY_HZ", "500"}}, 60, 16'666'666},
      {{{"VANTREL_FRAME_TELEMETRY_HZ", "0"}}, 60, 1'000'000'000},
      {{{"VANTREL_FRAME_TELEMETRY_HZ", "10"}}, 60, 100'000'000},
  };
  for (const Case& c : cases) {
    const auto settings = settingsWith(c.environment);
    EXPECT_EQ(settings.targetFramesPerSecond, c.fps);
    EXPECT_EQ(webRTCFrameTelemetryIntervalNanoseconds(settings), c.telemetryIntervalNs);
  }

  EXPECT_TRUE(settingsWith({{"VANTREL_CAPTURE_BACKEND", "  AVFoundation \n"}}).avFoundationCaptureBackend);
  EXPECT_FALSE(settingsWith({{"VANTREL_CAPTURE_BACKEND", "avf"}}).avFoundationCaptureBackend);
  EXPECT_FALSE(settingsWith({{"VANTREL_SCREENCAST_HINT", " Off "}}).screencastHint);
  EXPECT_TRUE(settingsWith({{"VANTREL_SCREENCAST_HINT", "maybe"}}).screencastHint);
  EXPECT_EQ(settingsWith({{"VANTREL_CAPTURE_PIXEL_FORMAT", "32BGRA"}}).capturePixelFormat, CapturePixelFormat::bgra32);
  EXPECT_EQ(settingsWith({{"VANTREL_CAPTURE_PIXEL_FORMAT", " bgra"}}).capturePixelFormat,
            CapturePixelFormat::biplanar420Video);
  EXPECT_EQ(settingsWith({{"VANTREL_WEBRTC_DEAD_CLIENT_POLL_SECONDS", "0"}}).deadClientPollSeconds, 1);
  EXPECT_EQ(settingsWith({{"VANTREL_WEBRTC_DEAD_CLIENT_CONNECT_GRACE_SECONDS", "9999"}}).deadClientConnectGraceSeconds,
            600);
}

TEST(WebRTCQualityTest, PresetsGiveTheirEnvelopesAndTheStartStaysInsideThem) {
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    ScreenStreamQuality quality;
    WebRTCQualityLimits limits;
  };
  using D = DegradationPreference;
  const Case cases[] = {
      {{}, ScreenStreamQuality::auto_, {24'000'000, 350'000, 350'000, 12'000'000, 24'000'000, D::maintainFramerate}},
      {{}, ScreenStreamQuality::native, {16'000'000, 800'000, 800'000, 12'000'000, 16'000'000, D::maintainResolution}},
      {{}, ScreenStreamQuality::p2160, {16'000'000, 800'000, 800'000, 12'000'000, 16'000'000, D::maintainResolution}},
      {{}, ScreenStreamQuality::p1440, {36'000'000, 800'000, 800'000, 22'000'000, 36'000'000, D::maintainResolution}},
      {{}, ScreenStreamQuality::p720, {10'000'000, 300'000, 300'000, 6'000'000, 10'000'000, D::maintainResolution}},
      {{}, ScreenStreamQuality::p240, {1'400'000, 80'000, 80'000, 700'000, 1'400'000, D::maintainResolution}},
      // M and C are capped at the native maximum.
      {{{"VANTREL_MAX_QUALITY_MIN_BITRATE_BPS", "18000000"}, {"VANTREL_MAX_QUALITY_CURRENT_BITRATE_BPS", "60000000"}},
       ScreenStreamQuality::native,
       {16'000'000, 16'000'000, 16'000'000, 16'000'000, 16'000'000, D::maintainResolution}},
      // A minimum raised above the start lifts the start with it.
      {{{"VANTREL_MAX_QUALITY_MIN_BITRATE_BPS", "14000000"}},
       ScreenStreamQuality::native,
       {16'000'000, 14'000'000, 14'000'000, 14'000'000, 16'000'000, D::maintainResolution}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webRTCQualityLimits(settingsWith(c.environment), c.quality), c.limits) << c.quality.rawValue();
  }
}

TEST(WebRTCQualityTest, TheEncoderStartsAtTheStartRateAndStaysInsideTheRTPEnvelope) {
  struct Case {
    WebRTCQualityLimits limits;
    bool linkProven;
    std::int64_t rate;
  };
  const Case cases[] = {
      {{10'000'000, 300'000, 300'000, 6'000'000, 10'000'000}, false, 6'000'000},
      {{10'000'000, 300'000, 300'000, 6'000'000, 10'000'000}, true, 10'000'000},
      // A start below the RTP minimum or above its maximum is pulled inside.
      {{10'000'000, 800'000, 300'000, 400'000, 10'000'000}, false, 800'000},
      {{4'000'000, 180'000, 180'000, 6'000'000, 10'000'000}, false, 4'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(webRTCEncoderBitRate(c.limits, c.linkProven), c.rate);
}

TEST(WebRTCQualityTest, BelowTheFloorKeepFrameRateScalesDownAndKeepResolutionDropsFrames) {
  constexpr auto keepRate = DegradationPreference::maintainFramerate;
  constexpr auto keepSize = DegradationPreference::maintainResolution;
  struct Case {
    const char* name;
    DegradationPreference preference;
    std::int64_t bitRate, width, height, fps;
    WebRTCDegradation expected;
  };
  // The floor is 0.02 bit a pixel a frame: 9.95 Mbit/s for 3840x2160 at 60.
  const Case cases[] = {
      {"enough for the size", keepSize, 16'000'000, 3840, 2160, 60, {}},
      {"exactly the floor", keepRate, 200'000, 1000, 1000, 10, {}},
      {"no size known yet", keepRate, 1, 0, 0, 60, {}},
      {"fewer frames", keepSize, 6'000'000, 3840, 2160, 60, {std::nullopt, 36}},
      {"no fewer than five", keepSize, 100'000, 3840, 2160, 60, {std::nullopt, 5}},
      {"one preset down", keepRate, 6'000'000, 3840, 2160, 60, {ScreenStreamQuality::p1440, std::nullopt}},
      {"as far down as it fits", keepRate, 1'000'000, 3840, 2160, 60, {ScreenStreamQuality::p480, std::nullopt}},
      {"no smaller than 240 lines", keepRate, 10'000, 640, 360, 30, {ScreenStreamQuality::p240, std::nullopt}},
      {"nothing below 240 lines", keepRate, 10'000, 426, 240, 30, {}},
  };
  for (const Case& c : cases) {
    const WebRTCDegradation got = webRTCDegradation(c.preference, c.bitRate, c.width, c.height, c.fps);
    EXPECT_EQ(got.captureSize, c.expected.captureSize) << c.name;
    EXPECT_EQ(got.framesPerSecond, c.expected.framesPerSecond) << c.name;
  }
}

TEST(WebRTCQualityTest, EveryEncodingGetsTheEnvelopeRateAndLayers) {
  struct Case {
    const char* layers;
    std::optional<std::int64_t> temporalLayers;
    std::optional<std::string> scalabilityMode;
  };
  const Case cases[] = {{"1", 1, "L1T1"},
                        {"2", 2, std::nullopt},
                        {"0", std::nullopt, std::nullopt},
                        {"many", std::nullopt, std::nullopt},
                        {"9", 3, std::nullopt}};
  for (const Case& c : cases) {
    const auto settings = settingsWith({{"VANTREL_VIDEO_TEMPORAL_LAYERS", c.layers}, {"VANTREL_TARGET_FPS", "75"}});
    const auto parameters = webRTCSenderParameters(settings, ScreenStreamQuality::p720, 2);
    ASSERT_EQ(parameters.encodings.size(), 2u);
    for (const auto& encoding : parameters.encodings) {
      EXPECT_EQ(encoding.temporalLayers, c.temporalLayers) << c.layers;
      EXPECT_EQ(encoding.scalabilityMode, c.scalabilityMode) << c.layers;
      EXPECT_EQ(encoding.maxBitrate, 10'000'000);
      EXPECT_EQ(encoding.minBitrate, 300'000);
      EXPECT_EQ(encoding.maxFramerate, 75);
      EXPECT_TRUE(encoding.active);
    }
  }
  EXPECT_EQ(webRTCSenderParameters(settingsWith({}), ScreenStreamQuality::auto_).encodings.size(), 1u);
  EXPECT_EQ(webRTCSenderParameters(settingsWith({}), ScreenStreamQuality::auto_).degradation,
            DegradationPreference::maintainFramerate);
}

TEST(WebRTCQualityTest, FieldTrialsComeFromTheVariableOrTheLowLatencySwitch) {
  EXPECT_EQ(webRTCFieldTrials(settingsWith({})),
            "WebRTC-ZeroPlayoutDelay/min_pacing:1ms,max_decode_queue_size:1/"
            "WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:0/");
  EXPECT_EQ(webRTCFieldTrials(settingsWith({{"VANTREL_LOW_LATENCY_PLAYOUT", "no"}})), std::nullopt);
  EXPECT_EQ(webRTCFieldTrials(settingsWith({{"VANTREL_WEBRTC_FIELD_TRIALS", "  A/b/ \n"}})), "A/b/");
  EXPECT_EQ(webRTCFieldTrials(settingsWith({{"VANTREL_WEBRTC_FIELD_TRIALS", "  "}})), std::nullopt);
}

TEST(WebRTCQualityTest, TheCodecChoiceFollowsTheSettingsOverWhatIsOffered) {
  const WebRTCVideoCodecInfo hevc{"HEVC", {}};
  const WebRTCVideoCodecInfo high{"h264", {{"profile-level-id", "640c1f"}}};
  const WebRTCVideoCodecInfo baseline{"H264", {{"profile-level-id", "42e01f"}}};
  const WebRTCVideoCodecInfo other{"H264", {{"profile-level-id", "4d001f"}}};
  struct Case {
    std::vector<WebRTCVideoCodecInfo> offered;
    std::map<std::string, std::string, std::less<>> environment;
    std::optional<WebRTCVideoCodecInfo> chosen;
  };
  const Case cases[] = {
      {{baseline, high, hevc}, {}, hevc},
      {{baseline, high}, {}, baseline},
      {{baseline, high}, {{"VANTREL_H264_PROFILE", "High"}}, high},
      {{other, high}, {}, high},
      {{other}, {{"VANTREL_H264_PROFILE", "main"}}, other},
      {{hevc, high, baseline}, {{"VANTREL_PREFERRED_VIDEO_CODEC", " AVC "}}, baseline},
      {{hevc}, {{"VANTREL_PREFERRED_VIDEO_CODEC", "h264"}}, hevc},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preferredWebRTCVideoCodec(c.offered, settingsWith(c.environment)), c.chosen);
  }
  // What our encoders offer always includes both H.264 profiles; HEVC only
  // where a hardware encoder opens, unless the owner names it.
  const auto supported = supportedWebRTCVideoCodecs(settingsWith({}));
  EXPECT_EQ(std::count_if(supported.begin(), supported.end(), [](const auto& c) { return c.name == "H264"; }), 2);
  const bool hardware = hardwareEncoderAvailable(VideoCodec::hevc);
  EXPECT_EQ(supported.front().name == "H265", hardware);
  EXPECT_EQ(preferredWebRTCVideoCodec(supported, settingsWith({}))->name, hardware ? "H265" : "H264");
  for (const char* named : {"h265", " HEVC "}) {
    const auto settings = settingsWith({{"VANTREL_PREFERRED_VIDEO_CODEC", named}});
    EXPECT_EQ(preferredWebRTCVideoCodec(supportedWebRTCVideoCodecs(settings), settings)->name, "H265") << named;
  }
}

// The offer puts H.264 after H.265, so that a peer without an H.265 decoder
// (a browser) still takes the track; H.264 preferred is offered alone.
TEST(WebRTCQualityTest, AnOfferOfHEVCListsTheSettingsH264AfterIt) {
  const WebRTCVideoCodecInfo hevc{"H265", {}};
  const WebRTCVideoCodecInfo high{"H264", {{"profile-level-id", "64001f"}}};
  const WebRTCVideoCodecInfo baseline{"H264", {{"profile-level-id", "42e01f"}}};
  struct Case {
    std::vector<WebRTCVideoCodecInfo> supported;
    std::map<std::string, std::string, std::less<>> environment;
    std::vector<WebRTCVideoCodecInfo> offered;
  };
  const Case cases[] = {
      {{hevc, high, baseline}, {}, {hevc, baseline}},
      {{hevc, high, baseline}, {{"VANTREL_H264_PROFILE", "high"}}, {hevc, high}},
      {{hevc, high, baseline}, {{"VANTREL_PREFERRED_VIDEO_CODEC", "h264"}}, {baseline}},
      {{high, baseline}, {}, {baseline}},
      {{hevc}, {}, {hevc}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offeredWebRTCVideoCodecs(c.supported, settingsWith(c.environment)), c.offered);
  }
  // Named by the owner, software H.265 is offered here too, with H.264 after.
  const auto settings = settingsWith({{"VANTREL_PREFERRED_VIDEO_CODEC", "h265"}});
  const auto offered = offeredWebRTCVideoCodecs(supportedWebRTCVideoCodecs(settings), settings);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].name, "H265");
  EXPECT_EQ(offered[1].name, "H264");
}

}  // namespace
}  // namespace vantrel
