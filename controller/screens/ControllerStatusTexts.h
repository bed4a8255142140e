#pragma once
// Texts several controller screens share: the controller's version line, the
// readiness summary of the Macs found on the local network and the state of
// one nearby Mac's row.

#include <optional>
#include <string>
#include <vector>

#include "controller/routes/RouteRecords.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

// "Vantrel <version> (<build>)" from an information dictionary's trimmed
// "CFBundleShortVersionString" and "CFBundleVersion"; without a build the
// version alone; without a version "Vantrel version unavailable".
std::string controllerVersionText(const std::optional<JSONObject>& information);
// This build's version ("0.1.0").
std::string controllerShortVersion();

// The running controller's information dictionary.
const JSONObject& controllerBundleInformation();

struct LocalNetworkReadinessPresentation {
  bool requiresUpdate = false;
  std::string title;
  std::string detail;
  std::string nextAction;
  friend bool operator==(const LocalNetworkReadinessPresentation&, const LocalNetworkReadinessPresentation&) = default;
};

// None for no Macs; otherwise ready when some Mac is proven, else every Mac
// waits for an update.
std::optional<LocalNetworkReadinessPresentation> localNetworkReadinessPresentation(
    const std::vector<LocalNetworkMac>& macs);

struct LocalNetworkMacRowState {
  bool needsUpdate = false;
  std::string statusWord;  // "update required", "setup" or "local"
  std::vector<std::string> missingPermissions;
  std::string accessibilityLabel;
};
LocalNetworkMacRowState localNetworkMacRowState(const LocalNetworkMac& mac);

}  // namespace vantrel
