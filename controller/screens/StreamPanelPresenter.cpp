#include "controller/screens/StreamPanelPresenter.h"

#include <algorithm>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"

namespace vantrel {

StreamPanelInput streamPanelInput(const VantrelAppModel& model) {
  StreamPanelInput input;
  const auto& session = model.sessions().activeSession.peek();
  input.sessionLive = session && session->status == "active";
  input.latestScreenFrame = model.preview().latestScreenFrame.peek();
  input.videoQuality = model.stream().videoQuality.peek();
  input.nativeSpeedModeEnabled = model.stream().nativeSpeedModeEnabled.peek();
  input.videoTransportMode = model.stream().videoTransportMode.peek();
  input.connectionPolicy = model.stream().connectionPolicy.peek();
  input.selectionUsesSavedRoute = model.selectionUsesSavedRoute();
  input.activeVideoTransportLabel = model.activeVideoTransportLabel();
  return input;
}

std::string streamRouteSummary(const std::optional<ScreenFrame>& frame, const std::string& activeVideoTransportLabel) {
  if (!frame) return activeVideoTransportLabel;
  return std::to_string(frame->displayWidth) + "x" + std::to_string(frame->displayHeight) + " fallback";
}

std::string streamQualitySummary(VideoQuality quality, bool nativeSpeedModeEnabled) {
  std::string summary(title(quality));
  if (quality == VideoQuality::native) summary += nativeSpeedModeEnabled ? ", Speed 45 fps" : ", Max 60 fps";
  return summary;
}

namespace {

MetricTilePresentation controlPathTile(bool usesSavedRoute) {
  if (usesSavedRoute) return {"Control Path", "Private mesh", "point.3.connected.trianglepath.dotted", "accentPurple"};
  return {"Control Path", "Local API", "wifi", "accentGreen"};
}

MetricTilePresentation policyTile(VantrelConnectionPolicy policy) {
  switch (policy.value()) {
    case VantrelConnectionPolicy::localOnly: return {"Policy", "Local Only", "wifi", "accentGreen"};
    case VantrelConnectionPolicy::directPreferred:
      return {"Policy", "Direct Preferred", "point.3.connected.trianglepath.dotted", "blue"};
    case VantrelConnectionPolicy::relayAllowed: return {"Policy", "Relay Disabled", "network.slash", "secondaryText"};
  }
  return {};
}

constexpr const char* kSelectedMark = "checkmark.circle.fill";

}  // namespace

ConnectionSummaryPresentation presentConnectionSummary(const StreamPanelInput& input) {
  ConnectionSummaryPresentation summary;
  if (input.sessionLive) {
    summary.headerTitle = "Session Active";
    summary.headerSymbol = "dot.radiowaves.left.and.right";
    summary.headerColor = "orange";
  } else {
    summary.headerTitle = "No Live Session";
    summary.headerSymbol = "pause.circle";
    summary.headerColor = "secondaryText";
  }
  summary.transportBadge = input.activeVideoTransportLabel;
  summary.tiles = {
      {"Video", streamRouteSummary(input.latestScreenFrame, input.activeVideoTransportLabel), "play.rectangle",
       "secondaryText"},
      {"Input", "API fallback", "keyboard", "orange"},
      controlPathTile(input.selectionUsesSavedRoute),
      {"Media Route", "Collecting", "network", "secondaryText"},
      policyTile(input.connectionPolicy),
      {"Quality", streamQualitySummary(input.videoQuality, input.nativeSpeedModeEnabled), "slider.horizontal.3",
       "blue"},
  };
  return summary;
}

std::string qualityMenuRowText(VideoQuality quality) {
  return std::string(title(quality)) + "  " + std::string(detailText(quality));
}

std::string transportMenuRowText(VantrelVideoTransportMode mode) {
  return std::string(controllerTitle(mode)) + "  " + std::string(controllerDetail(mode));
}

StreamControlPanelPresentation presentStreamControlPanel(const StreamPanelInput& input) {
  StreamControlPanelPresentation panel;
  panel.qualityLabel = "Quality: " + std::string(title(input.videoQuality));
  panel.qualitySymbol = "gearshape";
  for (VideoQuality quality : kAllVideoQualities) {
    const bool selected = quality == input.videoQuality;
    panel.qualityChoices.push_back(
        {std::string(rawValue(quality)), qualityMenuRowText(quality), selected ? kSelectedMark : "circle", selected});
  }
  panel.transportLabel = "Video: " + std::string(controllerTitle(input.videoTransportMode));
  panel.transportSymbol = std::string(systemImage(input.videoTransportMode));
  for (VantrelVideoTransportMode mode : VantrelAppModel::selectableVideoTransportModes()) {
    const bool selected = mode.rawValue() == input.videoTransportMode.rawValue();
    panel.transportChoices.push_back({std::string(mode.rawValue()), transportMenuRowText(mode),
                                      selected ? kSelectedMark : std::string(systemImage(mode)), selected});
  }
  panel.liveTransportLine = input.activeVideoTransportLabel;
  return panel;
}

}  // namespace vantrel
