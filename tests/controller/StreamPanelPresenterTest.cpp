#include "controller/screens/StreamPanelPresenter.h"

#include <gtest/gtest.h>

#include "controller/model/VantrelAppModel.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel {
namespace {

ScreenFrame streamFrame(std::int64_t displayWidth, std::int64_t displayHeight) {
  ScreenFrame frame;
  frame.width = displayWidth;
  frame.height = displayHeight;
  frame.displayWidth = displayWidth;
  frame.displayHeight = displayHeight;
  return frame;
}

TEST(StreamPanelPresenterTest, VideoTileNamesTheFallbackFrameOverTheTransport) {
  EXPECT_EQ(streamRouteSummary(streamFrame(1512, 982), "Stable WebRTC"), "1512x982 fallback");
  EXPECT_EQ(streamRouteSummary(std::nullopt, "Stable WebRTC"), "Stable WebRTC");
}

TEST(StreamPanelPresenterTest, QualityTileAddsTheFrameRateOnlyForMax) {
  const struct {
    VideoQuality quality;
    bool speed;
    const char* summary;
  } cases[] = {
      {VideoQuality::native, true, "Max, Speed 45 fps"},
      {VideoQuality::native, false, "Max, Max 60 fps"},
      {VideoQuality::p1080, true, "1080p"},
      {VideoQuality::automatic, false, "Auto"},
      {VideoQuality::p2160, false, "4K"},
  };
  for (const auto& c : cases) EXPECT_EQ(streamQualitySummary(c.quality, c.speed), c.summary) << c.summary;
}

TEST(StreamPanelPresenterTest, SummaryTilesInOrderWithTheirColours) {
  StreamPanelInput input;
  input.sessionLive = true;
  input.latestScreenFrame = streamFrame(1920, 1080);
  input.videoQuality = VideoQuality::p720;
  input.connectionPolicy = VantrelConnectionPolicy::localOnly;
  input.activeVideoTransportLabel = "Native VideoToolbox";
  const auto summary = presentConnectionSummary(input);
  EXPECT_EQ(summary.headerTitle, "Session Active");
  EXPECT_EQ(summary.headerSymbol, "dot.radiowaves.left.and.right");
  EXPECT_EQ(summary.headerColor, "orange");
  // The frame takes the tile; the badge still names the transport.
  EXPECT_EQ(summary.transportBadge, "Native VideoToolbox");
  const std::vector<MetricTilePresentation> tiles{
      {"Video", "1920x1080 fallback", "play.rectangle", "secondaryText"},
      {"Input", "API fallback", "keyboard", "orange"},
      {"Control Path", "Local API", "wifi", "accentGreen"},
      {"Media Route", "Collecting", "network", "secondaryText"},
      {"Policy", "Local Only", "wifi", "accentGreen"},
      {"Quality", "720p", "slider.horizontal.3", "blue"},
  };
  EXPECT_EQ(summary.tiles, tiles);
}

TEST(StreamPanelPresenterTest, ControlPathAndPolicyTilesByRouteAndPolicy) {
  const struct {
    bool savedRoute;
    VantrelConnectionPolicy policy;
    MetricTilePresentation path;
    MetricTilePresentation policyTile;
  } cases[] = {
      {true,
       VantrelConnectionPolicy::directPreferred,
       {"Control Path", "Private mesh", "point.3.connected.trianglepath.dotted", "accentPurple"},
       {"Policy", "Direct Preferred", "point.3.connected.trianglepath.dotted", "blue"}},
      {false,
       VantrelConnectionPolicy::relayAllowed,
       {"Control Path", "Local API", "wifi", "accentGreen"},
       {"Policy", "Relay Disabled", "network.slash", "secondaryText"}},
  };
  for (const auto& c : cases) {
    StreamPanelInput input;
    input.selectionUsesSavedRoute = c.savedRoute;
    input.connectionPolicy = c.policy;
    const auto tiles = presentConnectionSummary(input).tiles;
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(tiles[2], c.path);
    EXPECT_EQ(tiles[4], c.policyTile);
  }
}

TEST(StreamPanelPresenterTest, QualityMenuListsEveryQualityAndMarksTheChosenOne) {
  StreamPanelInput input;
  input.videoQuality = VideoQuality::p2160;
  input.activeVideoTransportLabel = "waiting for Mac";
  const auto panel = presentStreamControlPanel(input);
  EXPECT_EQ(panel.qualityLabel, "Quality: 4K");
  EXPECT_EQ(panel.qualitySymbol, "gearshape");
  const std::vector<StreamMenuChoice> choices{
      {"auto", "Auto  Adaptive", "circle", false},
      {"native", "Max  Source pixels", "circle", false},
      {"2160p", "4K  2160p", "checkmark.circle.fill", true},
      {"1440p", "2K  1440p", "circle", false},
      {"1080p", "1080p  Full HD", "circle", false},
      {"720p", "720p  HD", "circle", false},
      {"480p", "480p  SD", "circle", false},
      {"360p", "360p  Low data", "circle", false},
      {"240p", "240p  Fastest", "circle", false},
  };
  EXPECT_EQ(panel.qualityChoices, choices);
  EXPECT_EQ(panel.liveTransportLine, "waiting for Mac");
}

TEST(StreamPanelPresenterTest, TransportMenuOffersNativeAndAutoOnly) {
  const struct {
    VantrelVideoTransportMode mode;
    const char* label;
    const char* symbol;
    std::vector<StreamMenuChoice> choices;
  } cases[] = {
      // A stored WebRTC choice is named but never offered, so nothing is marked.
      {VantrelVideoTransportMode::webRTC,
       "Video: Stable WebRTC",
       "checkmark.shield",
       {{"native_videotoolbox", "Native VideoToolbox  Experimental native codec path", "bolt.horizontal", false},
        {"auto", "Auto  Native first, WebRTC fallback", "sparkles", false}}},
      {VantrelVideoTransportMode::auto_,
       "Video: Auto",
       "sparkles",
       {{"native_videotoolbox", "Native VideoToolbox  Experimental native codec path", "bolt.horizontal", false},
        {"auto", "Auto  Native first, WebRTC fallback", "checkmark.circle.fill", true}}},
  };
  for (const auto& c : cases) {
    StreamPanelInput input;
    input.videoTransportMode = c.mode;
    const auto panel = presentStreamControlPanel(input);
    EXPECT_EQ(panel.transportLabel, c.label);
    EXPECT_EQ(panel.transportSymbol, c.symbol);
    EXPECT_EQ(panel.transportChoices, c.choices);
  }
}

// Only a session whose status is exactly "active" is live.
TEST(StreamPanelPresenterTest, ModelInputReadsTheSessionStatusExactly) {
  test::ControllerHarness harness;
  auto& model = harness.make();
  const struct {
    std::optional<std::string> status;
    const char* header;
  } cases[] = {
      {std::nullopt, "No Live Session"},
      {"starting", "No Live Session"},
      {"Active", "No Live Session"},
      {"active", "Session Active"},
  };
  for (const auto& c : cases) {
    if (c.status) {
      RemoteSession session;
      session.id = "s1";
      session.status = *c.status;
      model.sessions().activeSession.set(session);
    } else {
      model.sessions().activeSession.set(std::nullopt);
    }
    const auto summary = presentConnectionSummary(streamPanelInput(model));
    EXPECT_EQ(summary.headerTitle, c.header) << c.status.value_or("none");
    EXPECT_EQ(summary.transportBadge, model.activeVideoTransportLabel());
  }
}

}  // namespace
}  // namespace vantrel
