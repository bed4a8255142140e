#pragma once
// The update service the local control plane answers its update routes with:
// the running release and the manual delivery coordinator, and how a
// discovery becomes a reply. Nothing is installed on the host: an install
// request answers with the download address and the manual instruction.
//
// Include only from async code (pulls in asio's coroutine types).

#include <memory>
#include <optional>
#include <string>

#include "agent/update/ManualDelivery.h"
#include "core/json/Json.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

struct MacAgentUpdateServiceResponse {
  static constexpr std::string_view kAvailable = "available";
  static constexpr std::string_view kUpToDate = "up_to_date";
  static constexpr std::string_view kInstalling = "installing";
  static constexpr std::string_view kFailed = "failed";

  std::string status;
  std::string currentVersion;
  std::string currentBuild;
  std::optional<MacAgentUpdateManifest> update;
  std::optional<std::string> message;
  std::optional<bool> manualDownloadRequired;
  std::optional<std::string> manualDownloadURL;

  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const MacAgentUpdateServiceResponse&, const MacAgentUpdateServiceResponse&) = default;
};

struct MacAgentUpdateService {
  std::string currentVersion;
  std::string currentBuild;
  std::shared_ptr<MacAgentManualDeliveryCoordinating> manualDeliveryCoordinator;
  // The install instruction and the log hint of the gate texts.
  ManualRecoveryTexts texts;

  // The reply to a check (`install` false) or an install request.
  MacAgentUpdateServiceResponse response(const MacAgentManualDeliveryDiscovery& discovery, bool install) const;
  // Why delivery is blocked, ending with the recovery log hint.
  std::string gateMessage(const MacAgentManualDeliveryGate& gate) const;
};

// The running agent's service: its release from `bundleInfo`, the given
// coordinator, the texts of the updater's log at `updateLogPath`.
MacAgentUpdateService makeUpdateServices(const JSONObject& bundleInfo,
                                         std::shared_ptr<MacAgentManualDeliveryCoordinating> coordinator,
                                         const std::string& updateLogPath);

}  // namespace vantrel
