#pragma once
// A host joining an owner's account: it asks for enrollment and gets a code,
// the owner approves the code from a controller, and the host claims its
// agent token with the request id and the code.
//
// The code and the agent token are opaque: shown, sent back or stored, never
// parsed. Dates stay text exactly as received.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/Json.h"
#include "core/model/Devices.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

// Request states after which a host stops claiming; compared exactly.
namespace enrollmentStatus {
inline constexpr std::string_view kDenied = "denied";
inline constexpr std::string_view kExpired = "expired";
}  // namespace enrollmentStatus

// The host's request.
struct EnrollmentRequestPayload {
  std::string deviceName;
  std::optional<std::string> hostname;
  std::string platform;
  std::optional<std::string> publicKey;
  JSONObject capabilities;

  static EnrollmentRequestPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// The control plane's record of a request.
struct EnrollmentRequest {
  std::string id;
  std::string deviceName;
  std::optional<std::string> hostname;
  std::string platform;
  std::optional<std::string> publicKey;
  JSONObject capabilities;
  std::string status;
  std::string expiresAt;
  std::string createdAt;
  std::optional<std::string> approvedAt;
  std::optional<std::string> deniedAt;
  std::optional<std::string> deviceId;
  std::optional<std::string> deliveredAt;

  // "denied" or "expired", exactly: the host stops claiming. Any other status,
  // "Denied" included, keeps it claiming.
  bool isFinalForHost() const;

  static EnrollmentRequest fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const EnrollmentRequest&, const EnrollmentRequest&) = default;
};

struct EnrollmentRequestResponse {
  EnrollmentRequest request;
  std::string code;  // shown as the pairing code, sent with every claim

  static EnrollmentRequestResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// One claim's answer. Status and token are not tied together here: a token
// ends claiming whatever the status says.
struct EnrollmentClaimResponse {
  EnrollmentRequest request;
  std::optional<Device> device;
  std::optional<std::string> agentToken;  // a secret

  static EnrollmentClaimResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// The approving controller's body.
struct ApproveEnrollmentPayload {
  std::string code;
  std::optional<std::string> displayName;

  static ApproveEnrollmentPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

}  // namespace vantrel
