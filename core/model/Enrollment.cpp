#include "core/model/Enrollment.h"

namespace vantrel {

EnrollmentRequestPayload EnrollmentRequestPayload::fromJSON(const json::ObjectReader& r) {
  return EnrollmentRequestPayload{
      r.required<std::string>("deviceName"),  r.optional<std::string>("hostname"),
      r.required<std::string>("platform"),    r.optional<std::string>("publicKey"),
      r.required<JSONObject>("capabilities"),
  };
}

void EnrollmentRequestPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("deviceName", deviceName);
  w.put("hostname", hostname);
  w.put("platform", platform);
  w.put("publicKey", publicKey);
  w.put("capabilities", capabilities);
}

bool EnrollmentRequest::isFinalForHost() const {
  return status == enrollmentStatus::kDenied || status == enrollmentStatus::kExpired;
}

EnrollmentRequest EnrollmentRequest::fromJSON(const json::ObjectReader& r) {
  return EnrollmentRequest{
      r.required<std::string>("id"),          r.required<std::string>("deviceName"),
      r.optional<std::string>("hostname"),    r.required<std::string>("platform"),
      r.optional<std::string>("publicKey"),   r.required<JSONObject>("capabilities"),
      r.required<std::string>("status"),      r.required<std::string>("expiresAt"),
      r.required<std::string>("createdAt"),   r.optional<std::string>("approvedAt"),
      r.optional<std::string>("deniedAt"),    r.optional<std::string>("deviceId"),
      r.optional<std::string>("deliveredAt"),
  };
}

void EnrollmentRequest::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("deviceName", deviceName);
  w.put("hostname", hostname);
  w.put("platform", platform);
  w.put("publicKey", publicKey);
  w.put("capabilities", capabilities);
  w.put("status", status);
  w.put("expiresAt", expiresAt);
  w.put("createdAt", createdAt);
  w.put("approvedAt", approvedAt);
  w.put("deniedAt", deniedAt);
  w.put("deviceId", deviceId);
  w.put("deliveredAt", deliveredAt);
}

EnrollmentRequestResponse EnrollmentRequestResponse::fromJSON(const json::ObjectReader& r) {
  return EnrollmentRequestResponse{
      r.required<EnrollmentRequest>("request"),
      r.required<std::string>("code"),
  };
}

void EnrollmentRequestResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("request", request);
  w.put("code", code);
}

EnrollmentClaimResponse EnrollmentClaimResponse::fromJSON(const json::ObjectReader& r) {
  return EnrollmentClaimResponse{
      r.required<EnrollmentRequest>("request"),
      r.optional<Device>("device"),
      r.optional<std::string>("agentToken"),
  };
}

void EnrollmentClaimResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("request", request);
  w.put("device", device);
  w.put("agentToken", agentToken);
}

ApproveEnrollmentPayload ApproveEnrollmentPayload::fromJSON(const json::ObjectReader& r) {
  return ApproveEnrollmentPayload{
      r.required<std::string>("code"),
      r.optional<std::string>("displayName"),
  };
}

void ApproveEnrollmentPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("code", code);
  w.put("displayName", displayName);
}

}  // namespace vantrel
