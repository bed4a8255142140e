#pragma once
// The bodies of the local API's browser pairing (POST "/v1/web/pair") and of
// its diagnostics reply (GET "/v1/local/diagnostics"). Controllers and the
// web console parse them, so the keys and their presence are wire format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/storage/MacAgentTokenStoreFactory.h"
#include "core/json/Json.h"
#include "core/model/Devices.h"
#include "core/model/DirectAccess.h"

namespace vantrel {

struct WebPairRequest {
  std::string pairingCode;
  std::string publicKey;

  static WebPairRequest fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const WebPairRequest&, const WebPairRequest&) = default;
};

struct WebPairResponse {
  Device device;
  std::optional<DirectAccessConfigResponse> directAccess;
  std::string routeName;
  std::string pairedAt;

  void toJSON(const json::ObjectWriter& w) const;
};

struct LocalDiagnosticsChecks {
  bool requiredPermissionsReady = false;
  bool screenCapture = false;
  bool accessibility = false;
  bool screenControl = false;
  bool semanticControl = false;
  bool localNetworkConfigured = false;
  bool localAccountDirectAccess = false;
  bool desktopControllerPresentation = false;
  bool accountSessionPresent = false;
  bool accountOwnerPresent = false;
  std::vector<std::string> missingHostPermissions;

  void toJSON(const json::ObjectWriter& w) const;
};

struct LocalDiagnosticsAccountSessionHealth {
  std::string status;
  std::optional<std::int64_t> accountAPIStatusCode;
  std::optional<std::string> accountAPIError;
  bool userPresent = false;
  std::optional<bool> ownerPresent;
  std::optional<std::string> recommendedAction;

  void toJSON(const json::ObjectWriter& w) const;
};

struct LocalUserActionDiagnostic {
  std::string phase;
  std::optional<std::string> detail;
  std::string updatedAt;

  void toJSON(const json::ObjectWriter& w) const;
};

struct LocalUserActionDiagnostics {
  std::optional<LocalUserActionDiagnostic> account;
  std::optional<LocalUserActionDiagnostic> update;

  void toJSON(const json::ObjectWriter& w) const;
};

struct LocalDiagnosticsResponse {
  static constexpr std::string_view kService = "vantrel-mac-agent";

  std::string service{kService};
  std::string status;
  Device device;
  LocalDiagnosticsChecks checks;
  MacAccountSessionStorageStatus accountStorage;
  LocalDiagnosticsAccountSessionHealth accountSessionHealth;
  LocalUserActionDiagnostics userActions;
  std::vector<std::string> recommendedActions;

  // "ok" with no recommended action, "degraded" otherwise.
  static std::string statusFor(const std::vector<std::string>& recommendedActions);

  void toJSON(const json::ObjectWriter& w) const;
};

}  // namespace vantrel
