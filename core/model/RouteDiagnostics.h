#pragma once
// What a controller reports to the hosted control plane about a route it
// tried to one of its hosts, and the report as the control plane stored it.
// Dates stay text.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/Json.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

struct RouteDiagnosticReportPayload {
  std::optional<std::string> deviceId;
  std::optional<std::string> deviceName;
  std::optional<std::string> devicePlatform;
  std::string routeKind;
  std::optional<std::string> routeScheme;
  std::optional<std::string> routeHost;
  std::optional<std::string> routePath;
  std::string title;
  std::string detail;
  std::optional<std::string> errorCode;
  std::optional<std::int64_t> httpStatus;
  std::optional<std::string> appPlatform;
  std::optional<std::string> appVersion;
  std::optional<std::string> osVersion;
  JSONObject context;
  std::string occurredAt;

  static RouteDiagnosticReportPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const RouteDiagnosticReportPayload&, const RouteDiagnosticReportPayload&) = default;
};

struct RouteDiagnosticReport {
  std::string id;
  std::string ownerId;
  std::string controllerId;
  std::optional<std::string> deviceId;
  std::optional<std::string> deviceName;
  std::optional<std::string> devicePlatform;
  std::string routeKind;
  std::optional<std::string> routeScheme;
  std::optional<std::string> routeHost;
  std::optional<std::string> routePath;
  std::string title;
  std::string detail;
  std::optional<std::string> errorCode;
  std::optional<std::int64_t> httpStatus;
  std::optional<std::string> appPlatform;
  std::optional<std::string> appVersion;
  std::optional<std::string> osVersion;
  JSONObject context;
  std::string occurredAt;
  std::string receivedAt;

  static RouteDiagnosticReport fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const RouteDiagnosticReport&, const RouteDiagnosticReport&) = default;
};

struct RouteDiagnosticReportResponse {
  RouteDiagnosticReport report;

  static RouteDiagnosticReportResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const RouteDiagnosticReportResponse&, const RouteDiagnosticReportResponse&) = default;
};

}  // namespace vantrel
