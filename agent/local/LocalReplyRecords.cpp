#include "agent/local/LocalReplyRecords.h"

namespace vantrel {

WebPairRequest WebPairRequest::fromJSON(const json::ObjectReader& r) {
  return WebPairRequest{r.required<std::string>("pairingCode"), r.required<std::string>("publicKey")};
}

void WebPairRequest::toJSON(const json::ObjectWriter& w) const {
  w.put("pairingCode", pairingCode);
  w.put("publicKey", publicKey);
}

void WebPairResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("device", device);
  w.put("directAccess", directAccess);
  w.put("routeName", routeName);
  w.put("pairedAt", pairedAt);
}

void LocalDiagnosticsChecks::toJSON(const json::ObjectWriter& w) const {
  w.put("requiredPermissionsReady", requiredPermissionsReady);
  w.put("screenCapture", screenCapture);
  w.put("accessibility", accessibility);
  w.put("screenControl", screenControl);
  w.put("semanticControl", semanticControl);
  w.put("localNetworkConfigured", localNetworkConfigured);
  w.put("localAccountDirectAccess", localAccountDirectAccess);
  w.put("desktopControllerPresentation", desktopControllerPresentation);
  w.put("accountSessionPresent", accountSessionPresent);
  w.put("accountOwnerPresent", accountOwnerPresent);
  w.put("missingHostPermissions", missingHostPermissions);
}

void LocalDiagnosticsAccountSessionHealth::toJSON(const json::ObjectWriter& w) const {
  w.put("status", status);
  w.put("accountAPIStatusCode", accountAPIStatusCode);
  w.put("accountAPIError", accountAPIError);
  w.put("userPresent", userPresent);
  w.put("ownerPresent", ownerPresent);
  w.put("recommendedAction", recommendedAction);
}

void LocalUserActionDiagnostic::toJSON(const json::ObjectWriter& w) const {
  w.put("phase", phase);
  w.put("detail", detail);
  w.put("updatedAt", updatedAt);
}

void LocalUserActionDiagnostics::toJSON(const json::ObjectWriter& w) const {
  w.put("account", account);
  w.put("update", update);
}

std::string LocalDiagnosticsResponse::statusFor(const std::vector<std::string>& recommendedActions) {
  return recommendedActions.empty() ? "ok" : "degraded";
}

void LocalDiagnosticsResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("service", service);
  w.put("status", status);
  w.put("device", device);
  w.put("checks", checks);
  w.put("accountStorage", accountStorage);
  w.put("accountSessionHealth", accountSessionHealth);
  w.put("userActions", userActions);
  w.put("recommendedActions", recommendedActions);
}

}  // namespace vantrel
