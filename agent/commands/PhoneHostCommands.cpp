#include "agent/commands/PhoneHostCommands.h"

#include <algorithm>

#include "agent/commands/CommandPayloadAccess.h"
#include "core/model/Commands.h"
#include "core/model/PhoneHost.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

JSONValue capabilityList() {
  return JSONValue::stringArray(
      {"screenView", "localClipboard", "mediaTransfer", "appleIPhoneMirroring", "inAppControls"});
}

}  // namespace

std::vector<fs::path> PhoneHostCommands::defaultMirroringLocations() {
  return {"/System/Applications/iPhone Mirroring.app", "/Applications/iPhone Mirroring.app"};
}

PhoneHostCommands::PhoneHostCommands(const SettingsStore& defaults, EnvironmentLookup environment,
                                     ApplicationOpener openApplication, std::vector<fs::path> mirroringLocations)
    : defaults_(defaults),
      environment_(std::move(environment)),
      openApplication_(std::move(openApplication)),
      mirroringLocations_(std::move(mirroringLocations)) {}

std::optional<CommandOutcome> PhoneHostCommands::handle(std::string_view type, const JSONObject& payload,
                                                        const CommandSessionId&) {
  static constexpr std::string_view kTypes[] = {"phone_host_snapshot",       "phone_host_start_broadcast",
                                                "phone_host_stop_broadcast", "phone_host_revoke_viewer",
                                                "phone_viewer_open",         "phone_viewer_control_capability"};
  if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) return std::nullopt;
  if (!VantrelFeatureFlags::isPhoneHostModeEnabled(defaults_, environment_)) {
    return commandFailed(kPhoneHostModeDisabledReason);
  }
  if (type == "phone_host_snapshot") {
    return commandSucceeded(
        {{"state", jsonText("ready")},
         {"deviceRole", jsonText("desktopController")},
         {"capabilities", capabilityList()},
         {"message", jsonText("Start iPhone sharing from the desktop Phone Viewer, then approve ReplayKit "
                              "on the iPhone.")}});
  }
  if (type == "phone_host_start_broadcast") {
    return commandSucceeded(
        {{"state", jsonText("waitingForReplayKitConsent")},
         {"message", jsonText("Start requested from the laptop. Approve Vantrel in the iPhone Screen "
                              "Broadcast prompt.")}});
  }
  if (type == "phone_host_stop_broadcast") {
    return commandSucceeded({{"state", jsonText("stopped")},
                             {"message", jsonText("Stop the active iOS Screen Broadcast from the iPhone system UI.")}});
  }
  if (type == "phone_host_revoke_viewer") {
    auto viewer = payload.find("viewerId");
    return commandSucceeded(
        {{"revokedViewerId", viewer != payload.end() ? viewer->second : jsonText("current")},
         {"message", jsonText("Viewer revocation is enforced by the local Phone Viewer endpoint and trust "
                              "store.")}});
  }
  if (type == "phone_viewer_open") return openPhoneViewer();
  return commandSucceeded({{"systemControlAvailable", JSONValue::boolean(true)},
                           {"bestControlPath", jsonText("appleIPhoneMirroring")},
                           {"capabilities", capabilityList()}});
}

CommandOutcome PhoneHostCommands::openPhoneViewer() {
  for (const auto& location : mirroringLocations_) {
    std::error_code error;
    if (!fs::exists(location, error)) continue;
    if (openApplication_ && openApplication_(location)) {
      return commandSucceeded({{"capability", jsonText("appleIPhoneMirroring")}});
    }
    break;
  }
  return commandFailed(kIPhoneMirroringNotFoundReason, {{"capability", jsonText("appleIPhoneMirroring")}});
}

}  // namespace vantrel
