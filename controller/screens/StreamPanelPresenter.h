#pragma once
// What the detail screen says about the live stream and offers to steer it:
// the connection summary's header and six tiles, the quality and transport
// menus with their rows and marks, and the panel's live transport line.
// The full-screen toolbar's menus read the same row texts.

#include <optional>
#include <string>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "core/model/Commands.h"
#include "core/realtime/ConnectionPolicy.h"

namespace vantrel {

class VantrelAppModel;

// Everything the stream views read of the model.
struct StreamPanelInput {
  bool sessionLive = false;  // a session whose status is exactly "active"
  std::optional<ScreenFrame> latestScreenFrame;
  VideoQuality videoQuality = VideoQuality::native;
  bool nativeSpeedModeEnabled = false;
  VantrelVideoTransportMode videoTransportMode = VantrelVideoTransportMode::webRTC;
  VantrelConnectionPolicy connectionPolicy = VantrelConnectionPolicy::directPreferred;
  bool selectionUsesSavedRoute = false;
  std::string activeVideoTransportLabel;
};
StreamPanelInput streamPanelInput(const VantrelAppModel& model);

// The "Video" tile: the fallback frame's display size, else the transport.
std::string streamRouteSummary(const std::optional<ScreenFrame>& frame, const std::string& activeVideoTransportLabel);
// The "Quality" tile: the short label, and for Max the frame-rate mode.
std::string streamQualitySummary(VideoQuality quality, bool nativeSpeedModeEnabled);

// Colours name properties of the shared style: "secondaryText", "orange" and
// "blue" (the platform's), "accentGreen" and "accentPurple" (the fixed ones).
struct MetricTilePresentation {
  std::string title;
  std::string value;
  std::string systemImage;
  std::string color;
  friend bool operator==(const MetricTilePresentation&, const MetricTilePresentation&) = default;
};

struct ConnectionSummaryPresentation {
  std::string headerTitle;
  std::string headerSymbol;
  std::string headerColor;
  std::string transportBadge;
  std::vector<MetricTilePresentation> tiles;
  friend bool operator==(const ConnectionSummaryPresentation&, const ConnectionSummaryPresentation&) = default;
};
ConnectionSummaryPresentation presentConnectionSummary(const StreamPanelInput& input);

// One menu row: `identifier` is the case's raw value.
struct StreamMenuChoice {
  std::string identifier;
  std::string title;
  std::string systemImage;
  bool isSelected = false;
  friend bool operator==(const StreamMenuChoice&, const StreamMenuChoice&) = default;
};

struct StreamControlPanelPresentation {
  std::string qualityLabel;
  std::string qualitySymbol;
  std::vector<StreamMenuChoice> qualityChoices;
  std::string transportLabel;
  std::string transportSymbol;
  std::vector<StreamMenuChoice> transportChoices;
  std::string liveTransportLine;
  friend bool operator==(const StreamControlPanelPresentation&, const StreamControlPanelPresentation&) = default;
};
StreamControlPanelPresentation presentStreamControlPanel(const StreamPanelInput& input);

// Menu row texts: the label, two spaces, the detail.
std::string qualityMenuRowText(VideoQuality quality);
std::string transportMenuRowText(VantrelVideoTransportMode mode);

}  // namespace vantrel
