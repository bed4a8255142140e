#include "controller/screens/DeviceListPresenter.h"

#include <algorithm>

#include "controller/routes/ModelError.h"
#include "controller/routes/SupportDiagnostic.h"
#include "controller/screens/ControllerStatusTexts.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

std::string_view sectionName(DeviceListSection section) {
  switch (section) {
    case DeviceListSection::readiness: return "readiness";
    case DeviceListSection::incomingConnectionsBanner: return "incoming-connections-banner";
    case DeviceListSection::getStarted: return "get-started";
    case DeviceListSection::routeChoice: return "route-choice";
    case DeviceListSection::localRoutes: return "local-routes";
    case DeviceListSection::privateMeshRoutes: return "private-mesh-routes";
    case DeviceListSection::enrollmentApproval: return "enrollment-approval";
    case DeviceListSection::cloudRegistration: return "cloud-registration";
    case DeviceListSection::supportCard: return "support-card";
    case DeviceListSection::appVersion: return "app-version";
    case DeviceListSection::controllerVersion: return "controller-version";
  }
  return "";
}

bool showsGetStartedGuide(const DeviceListState& state) {
  return state.localNetworkDiscoveryEnabled && !state.vpsControllerRegistered && !state.hasLocalNetworkMacs &&
         !state.hasPrivateMeshRoutes;
}

std::vector<DeviceListSection> deviceListSections(const DeviceListState& state) {
  using S = DeviceListSection;
  std::vector<S> sections{S::readiness};
  if (!state.acceptIncomingConnections) sections.push_back(S::incomingConnectionsBanner);
  if (showsGetStartedGuide(state)) sections.push_back(S::getStarted);
  sections.insert(sections.end(), {S::routeChoice, S::localRoutes, S::privateMeshRoutes});
  if (state.cloudRegistrationVisible) {
    sections.push_back(state.vpsControllerRegistered ? S::enrollmentApproval : S::cloudRegistration);
  }
  if (state.lastMessage && normalizedSessionStatusPhrase(*state.lastMessage)) sections.push_back(S::supportCard);
  sections.insert(sections.end(), {S::appVersion, S::controllerVersion});
  return sections;
}

ReadinessSummary readinessSummary(const ReadinessInputs& inputs) {
  if (hasSecurityAttention(inputs.selectedDeviceSecurityAudit)) {
    return {"Security attention",
            "A saved Mac has active blocks or recent security failures to review before trusting new sessions.",
            "Open the Mac detail screen and review Security.", "exclamationmark.shield.fill", "red"};
  }
  if (inputs.activeSessionStatus == "active") {
    return {"Active session", "This iPhone already has an active Vantrel session.", "Keep the Mac agent running.",
            "dot.radiowaves.left.and.right", "green"};
  }
  if (auto local = localNetworkReadinessPresentation(inputs.localNetworkMacs)) {
    return {local->title, local->detail, local->nextAction, local->requiresUpdate ? "arrow.down.circle.fill" : "wifi",
            local->requiresUpdate ? "orange" : "green"};
  }
  if (const std::size_t n = inputs.privateMeshRouteCount; n > 0) {
    return {"Ready over Private Mesh",
            std::to_string(n) + " saved Private Mesh Mac" + (n == 1 ? "" : "s") + " available. Relay stays off.",
            "Tap a saved Private Mesh Mac.", "point.3.connected.trianglepath.dotted", "blue"};
  }
  if (inputs.vpsControllerRegistered) {
    return {"Needs setup", "No local Mac or saved Private Mesh route is available on this iPhone.",
            "Open the Mac app on the same Wi-Fi.", "network.slash", "orange"};
  }
  return {"Needs setup", "Install and open the Mac agent before this iPhone can control a computer.",
          "Install Vantrel on the Mac.", "desktopcomputer.trianglebadge.exclamationmark", "orange"};
}

std::string incomingConnectionsOffText() {
  return "Other computers and devices can\u2019t connect to this " + std::string(kDeviceNoun) +
         " right now. Turn this on in Settings (gear, top right) to allow connections.";
}

std::string getStartedHeadline() { return "Control your Mac from this " + std::string(kDeviceNoun); }

bool approveMacPairingEnabled(std::string_view code) { return graphemeCount(code) >= 8; }

std::string routeChoiceFooter(bool accountSignedIn) {
  if (accountSignedIn) {
    return "Local Network shows trusted computers from your account. Pairing codes are only for manual recovery.";
  }
  return "Local Network shows the computers Vantrel finds on this network. Without an account, a computer's Local "
         "Pairing Code is how you trust it.";
}

}  // namespace vantrel
