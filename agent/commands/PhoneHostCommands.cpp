#include "agent/commands/PhoneHostCommands.h"

#include <algorithm>

#include "core/model/Commands.h"
#include "core/model/PhoneHost.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

JSONValue text(std::string_view value) { return JSONValue::string(std::string(value)); }

JSONValue capabilityList() {
  return JSONValue::stringArray(
      {"screenView", "localClipboard", "mediaTransfer", "appleIPhoneMirroring", "inAppControls"});
}

CommandOutcome succeeded(JSONObject result) { return {std::string(commandStatus::kSucceeded), std::move(result)}; }

CommandOutcome failed(std::string_view reason, JSONObject extra = {}) {
  extra.insert_or_assign("reason", text(reason));
  return {std::string(commandStatus::kFailed), std::move(extra)};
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
    return failed(kPhoneHostModeDisabledReason);
  }
  if (type == "phone_host_snapshot") {
    return succeeded({{"state", text("ready")},
                      {"deviceRole", text("desktopController")},
                      {"capabilities", capabilityList()},
                      {"message", text("Start iPhone sharing from the desktop Phone Viewer, then approve ReplayKit "
                                       "on the iPhone.")}});
  }
  if (type == "phone_host_start_broadcast") {
    return succeeded({{"state", text("waitingForReplayKitConsent")},
                      {"message", text("Start requested from the laptop. Approve Vantrel in the iPhone Screen "
                                       "Broadcast prompt.")}});
  }
  if (type == "phone_host_stop_broadcast") {
    return succeeded({{"state", text("stopped")},
                      {"message", text("Stop the active iOS Screen Broadcast from the iPhone system UI.")}});
  }
  if (type == "phone_host_revoke_viewer") {
    auto viewer = payload.find("viewerId");
    return succeeded({{"revokedViewerId", viewer != payload.end() ? viewer->second : text("current")},
                      {"message", text("Viewer revocation is enforced by the local Phone Viewer endpoint and trust "
                                       "store.")}});
  }
  if (type == "phone_viewer_open") return openPhoneViewer();
  return succeeded({{"systemControlAvailable", JSONValue::boolean(true)},
                    {"bestControlPath", text("appleIPhoneMirroring")},
                    {"capabilities", capabilityList()}});
}

CommandOutcome PhoneHostCommands::openPhoneViewer() {
  for (const auto& location : mirroringLocations_) {
    std::error_code error;
    if (!fs::exists(location, error)) continue;
    if (openApplication_ && openApplication_(location)) {
      return succeeded({{"capability", text("appleIPhoneMirroring")}});
    }
    break;
  }
  return failed(kIPhoneMirroringNotFoundReason, {{"capability", text("appleIPhoneMirroring")}});
}

}  // namespace vantrel
