#include "core/model/Account.h"

namespace vantrel {

BootstrapOwnerPayload BootstrapOwnerPayload::fromJSON(const json::ObjectReader& r) {
  return BootstrapOwnerPayload{
      r.required<std::string>("displayName"),
      r.optional<std::string>("email"),
      r.required<std::string>("credentialLabel"),
  };
}

void BootstrapOwnerPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("displayName", displayName);
  w.put("email", email);
  w.put("credentialLabel", credentialLabel);
}

BootstrapOwnerResponse BootstrapOwnerResponse::fromJSON(const json::ObjectReader& r) {
  return BootstrapOwnerResponse{r.required<Owner>("owner"), r.required<std::string>("ownerToken")};
}

void BootstrapOwnerResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("owner", owner);
  w.put("ownerToken", ownerToken);
}

CreateControllerPayload CreateControllerPayload::fromJSON(const json::ObjectReader& r) {
  return CreateControllerPayload{
      r.required<std::string>("name"),
      r.required<std::string>("platform"),
      r.optional<std::string>("publicKey"),
  };
}

void CreateControllerPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("name", name);
  w.put("platform", platform);
  w.put("publicKey", publicKey);
}

CreateControllerResponse CreateControllerResponse::fromJSON(const json::ObjectReader& r) {
  return CreateControllerResponse{r.required<Controller>("controller"), r.required<std::string>("controllerToken")};
}

void CreateControllerResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("controller", controller);
  w.put("controllerToken", controllerToken);
}

VantrelAccountUser VantrelAccountUser::fromJSON(const json::ObjectReader& r) {
  return VantrelAccountUser{
      r.required<std::string>("id"),
      r.optional<std::string>("email"),
      r.optional<std::string>("name"),
  };
}

void VantrelAccountUser::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("email", email);
  w.put("name", name);
}

VantrelAccountMeResponse VantrelAccountMeResponse::fromJSON(const json::ObjectReader& r) {
  return VantrelAccountMeResponse{
      r.required<VantrelAccountUser>("user"),
      r.optional<Owner>("owner"),
      r.required<std::vector<Controller>>("controllers"),
      r.required<std::vector<Device>>("devices"),
  };
}

void VantrelAccountMeResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("user", user);
  w.put("owner", owner);
  w.put("controllers", controllers);
  w.put("devices", devices);
}

AccountOwnerPayload AccountOwnerPayload::fromJSON(const json::ObjectReader& r) {
  return AccountOwnerPayload{r.optional<std::string>("displayName")};
}

void AccountOwnerPayload::toJSON(const json::ObjectWriter& w) const { w.put("displayName", displayName); }

VantrelAccountOwnerResponse VantrelAccountOwnerResponse::fromJSON(const json::ObjectReader& r) {
  return VantrelAccountOwnerResponse{r.required<Owner>("owner")};
}

void VantrelAccountOwnerResponse::toJSON(const json::ObjectWriter& w) const { w.put("owner", owner); }

VantrelAccountOwnerIdentityResponse VantrelAccountOwnerIdentityResponse::fromJSON(const json::ObjectReader& r) {
  return VantrelAccountOwnerIdentityResponse{r.required<std::string>("ownerId")};
}

void VantrelAccountOwnerIdentityResponse::toJSON(const json::ObjectWriter& w) const { w.put("ownerId", ownerId); }

ReportFirstSessionPayload ReportFirstSessionPayload::fromJSON(const json::ObjectReader& r) {
  return ReportFirstSessionPayload{r.optional<std::string>("occurredAt")};
}

void ReportFirstSessionPayload::toJSON(const json::ObjectWriter& w) const { w.put("occurredAt", occurredAt); }

VantrelFirstSessionReportResponse VantrelFirstSessionReportResponse::fromJSON(const json::ObjectReader& r) {
  return VantrelFirstSessionReportResponse{r.required<bool>("reported"), r.optional<bool>("alreadyReported")};
}

void VantrelFirstSessionReportResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("reported", reported);
  w.put("alreadyReported", alreadyReported);
}

AccountLocalDirectAccessProofPayload AccountLocalDirectAccessProofPayload::fromJSON(const json::ObjectReader& r) {
  return AccountLocalDirectAccessProofPayload{r.required<std::string>("deviceId"),
                                              r.required<std::string>("publicKey")};
}

void AccountLocalDirectAccessProofPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("deviceId", deviceId);
  w.put("publicKey", publicKey);
}

AccountLocalDirectAccessProofResponse AccountLocalDirectAccessProofResponse::fromJSON(const json::ObjectReader& r) {
  return AccountLocalDirectAccessProofResponse{
      r.required<std::string>("proof"),
      r.required<std::string>("proofId"),
      r.required<std::string>("expiresAt"),
  };
}

void AccountLocalDirectAccessProofResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("proof", proof);
  w.put("proofId", proofId);
  w.put("expiresAt", expiresAt);
}

AccountLocalDirectAccessPayload AccountLocalDirectAccessPayload::fromJSON(const json::ObjectReader& r) {
  return AccountLocalDirectAccessPayload{
      r.required<std::string>("publicKey"),
      r.required<std::string>("proof"),
      r.required<std::string>("proofId"),
  };
}

void AccountLocalDirectAccessPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("publicKey", publicKey);
  w.put("proof", proof);
  w.put("proofId", proofId);
}

AccountLocalDirectAccessProofRedemptionPayload AccountLocalDirectAccessProofRedemptionPayload::fromJSON(
    const json::ObjectReader& r) {
  return AccountLocalDirectAccessProofRedemptionPayload{
      r.required<std::string>("deviceId"),
      r.required<std::string>("publicKey"),
      r.required<std::string>("proof"),
  };
}

void AccountLocalDirectAccessProofRedemptionPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("deviceId", deviceId);
  w.put("publicKey", publicKey);
  w.put("proof", proof);
}

AccountLocalDirectAccessProofRedemptionResponse AccountLocalDirectAccessProofRedemptionResponse::fromJSON(
    const json::ObjectReader& r) {
  return AccountLocalDirectAccessProofRedemptionResponse{
      r.required<bool>("authorized"),
      r.required<std::string>("proofId"),
      r.required<std::string>("ownerId"),
  };
}

void AccountLocalDirectAccessProofRedemptionResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("authorized", authorized);
  w.put("proofId", proofId);
  w.put("ownerId", ownerId);
}

}  // namespace vantrel
