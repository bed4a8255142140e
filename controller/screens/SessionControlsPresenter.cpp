#include "controller/screens/SessionControlsPresenter.h"

#include "controller/screens/RootViewPresenter.h"

namespace vantrel {

std::string deviceKindLabel(const std::optional<Device>& device) {
  return deviceKindLabel(device ? &*device : nullptr);
}

SessionControlsPresentation sessionControls(const SessionControlsInput& input) {
  SessionControlsPresentation controls;
  controls.openFullScreenEnabled = input.sessionLive;
  controls.openSwitcherEnabled = input.sessionLive;
  controls.typeTextEnabled = !input.textCommand.empty();
  controls.uploadEnabled = input.sessionLive && !input.isPhoneMediaUploading;
  controls.audioEnabled = controls.uploadEnabled;
  controls.showsUploadProgress = input.isPhoneMediaUploading;
  controls.uploadTitle = input.isPhoneMediaUploading ? "Uploading Media..." : "Upload Photos or Videos";
  controls.clipboardPlaceholder = input.kindLabel + " clipboard";
  controls.sendClipboardTitle = "Send Controller Clipboard to " + input.kindLabel;
  return controls;
}

ReadinessButtonPresentation readinessButton(bool isTravelReadinessRunning) {
  if (isTravelReadinessRunning) return {"Checking Direct Readiness", "hourglass", false};
  return {"Run Direct Readiness Check", "checklist", true};
}

bool appProfileOpensAtOnce(AppProfile::Template profileTemplate) {
  return profileTemplate == AppProfile::Template::codex;
}

AppWorkspaceContent appWorkspaceContent(const std::optional<AppProfile>& selectedProfile) {
  if (!selectedProfile) return AppWorkspaceContent::loading;
  return appProfileOpensAtOnce(selectedProfile->profileTemplate) ? AppWorkspaceContent::codex
                                                                 : AppWorkspaceContent::generic;
}

std::string_view workspaceViewFile(AppWorkspaceContent content) {
  switch (content) {
    case AppWorkspaceContent::loading: return "AppProfileLoadingView.qml";
    case AppWorkspaceContent::generic: return "AppProfileWorkspaceView.qml";
    case AppWorkspaceContent::codex: return "CodexWorkspaceView.qml";
  }
  return "AppProfileLoadingView.qml";
}

double screenPreviewHeight(std::optional<std::int64_t> frameWidth, std::optional<std::int64_t> frameHeight) {
  if (!frameWidth || !frameHeight || *frameWidth < 1) return 300;
  const double ratio = static_cast<double>(*frameWidth) / static_cast<double>(*frameHeight);
  return std::max(240.0, std::min(430.0, 430.0 / ratio));
}

}  // namespace vantrel
