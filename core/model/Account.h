#pragma once
// Bootstrap and account records of the hosted control plane: creating the
// owner and controllers, the signed-in account, the first-session report,
// and the account-based proof with which a controller gets a host's
// direct-access configuration. Tokens and proofs are opaque secrets; dates
// stay text.

#include <optional>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "core/model/Devices.h"

namespace vantrel {

// What the Mac controller's first set-up sends as the credential label.
inline constexpr std::string_view kInitialSetupCredentialLabel = "Initial Mac setup";
// The header that carries the bootstrap token.
inline constexpr std::string_view kBootstrapTokenHeader = "x-bootstrap-token";

// ---- bootstrap ----

struct BootstrapOwnerPayload {
  std::string displayName;
  std::optional<std::string> email;
  std::string credentialLabel;

  static BootstrapOwnerPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct BootstrapOwnerResponse {
  Owner owner;
  std::string ownerToken;

  static BootstrapOwnerResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct CreateControllerPayload {
  std::string name;
  std::string platform;
  std::optional<std::string> publicKey;

  static CreateControllerPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct CreateControllerResponse {
  Controller controller;
  std::string controllerToken;

  static CreateControllerResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// ---- account ----

struct VantrelAccountUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;

  static VantrelAccountUser fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelAccountUser&, const VantrelAccountUser&) = default;
};

struct VantrelAccountMeResponse {
  VantrelAccountUser user;
  std::optional<Owner> owner;  // absent while the account has none
  std::vector<Controller> controllers;
  std::vector<Device> devices;

  static VantrelAccountMeResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct AccountOwnerPayload {
  std::optional<std::string> displayName;

  static AccountOwnerPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct VantrelAccountOwnerResponse {
  Owner owner;

  static VantrelAccountOwnerResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct VantrelAccountOwnerIdentityResponse {
  std::string ownerId;

  static VantrelAccountOwnerIdentityResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelAccountOwnerIdentityResponse&,
                         const VantrelAccountOwnerIdentityResponse&) = default;
};

struct ReportFirstSessionPayload {
  std::optional<std::string> occurredAt;

  static ReportFirstSessionPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct VantrelFirstSessionReportResponse {
  bool reported = false;
  // Absent is not the same as false.
  std::optional<bool> alreadyReported;

  static VantrelFirstSessionReportResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelFirstSessionReportResponse&, const VantrelFirstSessionReportResponse&) = default;
};

// ---- account-based local direct access ----

// Controller to hosted control plane.
struct AccountLocalDirectAccessProofPayload {
  std::string deviceId;
  std::string publicKey;

  static AccountLocalDirectAccessProofPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct AccountLocalDirectAccessProofResponse {
  std::string proof;
  std::string proofId;
  std::string expiresAt;

  static AccountLocalDirectAccessProofResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const AccountLocalDirectAccessProofResponse&,
                         const AccountLocalDirectAccessProofResponse&) = default;
};

// Controller to the host's local API. The host seals its answer for
// `publicKey` with `proofId` as the salt.
struct AccountLocalDirectAccessPayload {
  std::string publicKey;
  std::string proof;
  std::string proofId;

  static AccountLocalDirectAccessPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// Host to hosted control plane.
struct AccountLocalDirectAccessProofRedemptionPayload {
  std::string deviceId;
  std::string publicKey;
  std::string proof;

  static AccountLocalDirectAccessProofRedemptionPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct AccountLocalDirectAccessProofRedemptionResponse {
  bool authorized = false;
  std::string proofId;
  std::string ownerId;

  static AccountLocalDirectAccessProofRedemptionResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const AccountLocalDirectAccessProofRedemptionResponse&,
                         const AccountLocalDirectAccessProofRedemptionResponse&) = default;
};

}  // namespace vantrel
