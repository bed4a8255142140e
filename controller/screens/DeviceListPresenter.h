#pragma once
// The device list's decisions: which sections show and in what order, the
// readiness card's summary, the first-run guide and the enablement of the
// approval and registration buttons. Plain functions over model values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/routes/RouteRecords.h"
#include "core/model/SecurityAudit.h"

namespace vantrel {

enum class DeviceListSection {
  readiness,
  incomingConnectionsBanner,
  getStarted,
  routeChoice,
  localRoutes,
  privateMeshRoutes,
  enrollmentApproval,
  cloudRegistration,
  supportCard,
  appVersion,
  controllerVersion,
};
// "readiness", "incoming-connections-banner", "get-started", ...
std::string_view sectionName(DeviceListSection section);

struct DeviceListState {
  bool acceptIncomingConnections = true;
  bool localNetworkDiscoveryEnabled = true;
  bool vpsControllerRegistered = false;
  bool cloudRegistrationVisible = false;
  bool hasLocalNetworkMacs = false;
  bool hasPrivateMeshRoutes = false;
  std::optional<std::string> lastMessage;
};

std::vector<DeviceListSection> deviceListSections(const DeviceListState& state);
bool showsGetStartedGuide(const DeviceListState& state);

// The readiness card: the first check that applies decides. Colours are
// names in the shared style.
struct ReadinessSummary {
  std::string title;
  std::string detail;
  std::string nextAction;
  std::string systemImage;
  std::string colour;
  friend bool operator==(const ReadinessSummary&, const ReadinessSummary&) = default;
};

struct ReadinessInputs {
  std::optional<SecurityAuditResponse> selectedDeviceSecurityAudit;
  std::optional<std::string> activeSessionStatus;
  std::vector<LocalNetworkMac> localNetworkMacs;
  std::size_t privateMeshRouteCount = 0;
  bool vpsControllerRegistered = false;
};
ReadinessSummary readinessSummary(const ReadinessInputs& inputs);

// Fixed texts of the list that are made of parts.
inline constexpr std::string_view kDeviceNoun = "device";
std::string incomingConnectionsOffText();
std::string getStartedHeadline();

// The route choice card's footer. Without an account the pairing code is
// how a controller trusts a host, not a recovery path.
std::string routeChoiceFooter(bool accountSignedIn);

// "Approve Mac" takes 8 characters or more (spaces count).
bool approveMacPairingEnabled(std::string_view code);

}  // namespace vantrel
