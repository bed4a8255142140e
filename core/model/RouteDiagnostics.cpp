#include "core/model/RouteDiagnostics.h"

namespace vantrel {

RouteDiagnosticReportPayload RouteDiagnosticReportPayload::fromJSON(const json::ObjectReader& r) {
  return RouteDiagnosticReportPayload{
      r.optional<std::string>("deviceId"),
      r.optional<std::string>("deviceName"),
      r.optional<std::string>("devicePlatform"),
      r.required<std::string>("routeKind"),
      r.optional<std::string>("routeScheme"),
      r.optional<std::string>("routeHost"),
      r.optional<std::string>("routePath"),
      r.required<std::string>("title"),
      r.required<std::string>("detail"),
      r.optional<std::string>("errorCode"),
      r.optional<std::int64_t>("httpStatus"),
      r.optional<std::string>("appPlatform"),
      r.optional<std::string>("appVersion"),
      r.optional<std::string>("osVersion"),
      r.required<JSONObject>("context"),
      r.required<std::string>("occurredAt"),
  };
}

void RouteDiagnosticReportPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("deviceId", deviceId);
  w.put("deviceName", deviceName);
  w.put("devicePlatform", devicePlatform);
  w.put("routeKind", routeKind);
  w.put("routeScheme", routeScheme);
  w.put("routeHost", routeHost);
  w.put("routePath", routePath);
  w.put("title", title);
  w.put("detail", detail);
  w.put("errorCode", errorCode);
  w.put("httpStatus", httpStatus);
  w.put("appPlatform", appPlatform);
  w.put("appVersion", appVersion);
  w.put("osVersion", osVersion);
  w.put("context", context);
  w.put("occurredAt", occurredAt);
}

RouteDiagnosticReport RouteDiagnosticReport::fromJSON(const json::ObjectReader& r) {
  return RouteDiagnosticReport{
      r.required<std::string>("id"),
      r.required<std::string>("ownerId"),
      r.required<std::string>("controllerId"),
      r.optional<std::string>("deviceId"),
      r.optional<std::string>("deviceName"),
      r.optional<std::string>("devicePlatform"),
      r.required<std::string>("routeKind"),
      r.optional<std::string>("routeScheme"),
      r.optional<std::string>("routeHost"),
      r.optional<std::string>("routePath"),
      r.required<std::string>("title"),
      r.required<std::string>("detail"),
      r.optional<std::string>("errorCode"),
      r.optional<std::int64_t>("httpStatus"),
      r.optional<std::string>("appPlatform"),
      r.optional<std::string>("appVersion"),
      r.optional<std::string>("osVersion"),
      r.required<JSONObject>("context"),
      r.required<std::string>("occurredAt"),
      r.required<std::string>("receivedAt"),
  };
}

void RouteDiagnosticReport::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("ownerId", ownerId);
  w.put("controllerId", controllerId);
  w.put("deviceId", deviceId);
  w.put("deviceName", deviceName);
  w.put("devicePlatform", devicePlatform);
  w.put("routeKind", routeKind);
  w.put("routeScheme", routeScheme);
  w.put("routeHost", routeHost);
  w.put("routePath", routePath);
  w.put("title", title);
  w.put("detail", detail);
  w.put("errorCode", errorCode);
  w.put("httpStatus", httpStatus);
  w.put("appPlatform", appPlatform);
  w.put("appVersion", appVersion);
  w.put("osVersion", osVersion);
  w.put("context", context);
  w.put("occurredAt", occurredAt);
  w.put("receivedAt", receivedAt);
}

RouteDiagnosticReportResponse RouteDiagnosticReportResponse::fromJSON(const json::ObjectReader& r) {
  return RouteDiagnosticReportResponse{r.required<RouteDiagnosticReport>("report")};
}

void RouteDiagnosticReportResponse::toJSON(const json::ObjectWriter& w) const { w.put("report", report); }

}  // namespace vantrel
