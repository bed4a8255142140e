#include "controller/screens/ControllerStatusTexts.h"

#include <algorithm>

#include "controller/model/SessionsPart.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/screens/DiagnosticsTexts.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

std::string plural(std::size_t count, const char* singular, const char* many) { return count == 1 ? singular : many; }

}  // namespace

std::string controllerVersionText(const std::optional<JSONObject>& information) {
  const std::string version = trimmedInformationText(information, "CFBundleShortVersionString");
  if (version.empty()) return "Vantrel version unavailable";
  const std::string build = trimmedInformationText(information, "CFBundleVersion");
  if (build.empty()) return "Vantrel " + version;
  return "Vantrel " + version + " (" + build + ")";
}

std::string controllerShortVersion() { return VANTREL_CONTROLLER_VERSION; }

const JSONObject& controllerBundleInformation() {
  static const JSONObject information{
      {"CFBundleShortVersionString", JSONValue::string(VANTREL_CONTROLLER_VERSION)},
      {"CFBundleVersion", JSONValue::string("1")},
  };
  return information;
}

std::optional<LocalNetworkReadinessPresentation> localNetworkReadinessPresentation(
    const std::vector<LocalNetworkMac>& macs) {
  if (macs.empty()) return std::nullopt;
  const auto proven = static_cast<std::size_t>(std::count_if(
      macs.begin(), macs.end(), [](const LocalNetworkMac& mac) { return isProven(mac.legacyProofState); }));
  if (proven > 0) {
    return LocalNetworkReadinessPresentation{false, "Ready for local control",
                                             std::to_string(proven) + " Mac" + plural(proven, "", "s") +
                                                 " found on the same Wi-Fi. Local Network is the fastest path at home.",
                                             "Tap a local Mac and enter its pairing code."};
  }
  const std::size_t n = macs.size();
  return LocalNetworkReadinessPresentation{
      true, plural(n, "Host update required", "Host updates required"),
      std::to_string(n) + " Mac" + plural(n, "", "s") + " found on the same Wi-Fi, but " +
          plural(n, "its agent requires", "their agents require") + " an update before local control.",
      "Update Vantrel on " + plural(n, "the Mac", "each Mac") + " before pairing or control."};
}

LocalNetworkMacRowState localNetworkMacRowState(const LocalNetworkMac& mac) {
  LocalNetworkMacRowState state;
  state.needsUpdate = mac.legacyProofState == VantrelLegacyHostProofState::updateRequired;
  state.missingPermissions = SessionsPart::hostPermissionSummary(mac.device);
  state.statusWord = state.needsUpdate ? "update required" : state.missingPermissions.empty() ? "local" : "setup";
  std::vector<std::string> parts{"Nearby Mac " + mac.device.name, state.statusWord};
  if (state.needsUpdate) parts.emplace_back("Update Vantrel on this Host");
  if (!state.missingPermissions.empty()) parts.push_back("Needs " + joinedWith(state.missingPermissions, " and "));
  state.accessibilityLabel = joinedWith(parts, ", ");
  return state;
}

}  // namespace vantrel
