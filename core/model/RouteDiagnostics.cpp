#include "core/model/RouteDiagnostics.h"

namespace vantrel {

namespace {

// The stored report is the controller's payload plus the ids and receivedAt
// the control plane adds; both code the shared fields the same way.
template <class Diagnostic>
void readReportedFields(const json::ObjectReader& r, Diagnostic& d) {
  d.deviceId = r.optional<std::string>("deviceId");
  d.deviceName = r.optional<std::string>("deviceName");
  d.devicePlatform = r.optional<std::string>("devicePlatform");
  d.routeKind = r.required<std::string>("routeKind");
  d.routeScheme = r.optional<std::string>("routeScheme");
  d.routeHost = r.optional<std::string>("routeHost");
  d.routePath = r.optional<std::string>("routePath");
  d.title = r.required<std::string>("title");
  d.detail = r.required<std::string>("detail");
  d.errorCode = r.optional<std::string>("errorCode");
  d.httpStatus = r.optional<std::int64_t>("httpStatus");
  d.appPlatform = r.optional<std::string>("appPlatform");
  d.appVersion = r.optional<std::string>("appVersion");
  d.osVersion = r.optional<std::string>("osVersion");
  d.context = r.required<JSONObject>("context");
  d.occurredAt = r.required<std::string>("occurredAt");
}

template <class Diagnostic>
void writeReportedFields(const json::ObjectWriter& w, const Diagnostic& d) {
  w.put("deviceId", d.deviceId);
  w.put("deviceName", d.deviceName);
  w.put("devicePlatform", d.devicePlatform);
  w.put("routeKind", d.routeKind);
  w.put("routeScheme", d.routeScheme);
  w.put("routeHost", d.routeHost);
  w.put("routePath", d.routePath);
  w.put("title", d.title);
  w.put("detail", d.detail);
  w.put("errorCode", d.errorCode);
  w.put("httpStatus", d.httpStatus);
  w.put("appPlatform", d.appPlatform);
  w.put("appVersion", d.appVersion);
  w.put("osVersion", d.osVersion);
  w.put("context", d.context);
  w.put("occurredAt", d.occurredAt);
}

}  // namespace

RouteDiagnosticReportPayload RouteDiagnosticReportPayload::fromJSON(const json::ObjectReader& r) {
  RouteDiagnosticReportPayload payload;
  readReportedFields(r, payload);
  return payload;
}

void RouteDiagnosticReportPayload::toJSON(const json::ObjectWriter& w) const { writeReportedFields(w, *this); }

RouteDiagnosticReport RouteDiagnosticReport::fromJSON(const json::ObjectReader& r) {
  RouteDiagnosticReport report;
  report.id = r.required<std::string>("id");
  report.ownerId = r.required<std::string>("ownerId");
  report.controllerId = r.required<std::string>("controllerId");
  readReportedFields(r, report);
  report.receivedAt = r.required<std::string>("receivedAt");
  return report;
}

void RouteDiagnosticReport::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("ownerId", ownerId);
  w.put("controllerId", controllerId);
  writeReportedFields(w, *this);
  w.put("receivedAt", receivedAt);
}

RouteDiagnosticReportResponse RouteDiagnosticReportResponse::fromJSON(const json::ObjectReader& r) {
  return RouteDiagnosticReportResponse{r.required<RouteDiagnosticReport>("report")};
}

void RouteDiagnosticReportResponse::toJSON(const json::ObjectWriter& w) const { w.put("report", report); }

}  // namespace vantrel
