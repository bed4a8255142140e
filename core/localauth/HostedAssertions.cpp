#include "core/localauth/HostedAssertions.h"

#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

std::chrono::system_clock::time_point readDate(const json::ObjectReader& r, std::string_view key) {
  const json::ValueReader value = r.at(key);
  auto date = VantrelISO8601::parseWholeSeconds(value.string());
  if (!date) value.corrupted("Expected a whole-second ISO 8601 date.");
  return *date;
}

void writeDate(const json::ObjectWriter& w, std::string_view key, std::chrono::system_clock::time_point date) {
  w.put(key, VantrelISO8601::formatWholeSeconds(date));
}

}  // namespace

VantrelLocalAuthorizationAssertionIssueRequest VantrelLocalAuthorizationAssertionIssueRequest::fromJSON(
    const json::ObjectReader& r) {
  return {r.required<std::int64_t>("protocolVersion"), r.required<std::string>("purpose"),
          r.required<std::string>("hostId"),           r.required<std::string>("hostIdentityKey"),
          r.required<std::string>("controllerId"),     r.required<std::string>("controllerIdentityKey"),
          r.required<std::string>("controllerProof"),  r.required<std::string>("ceremonyId"),
          r.required<std::string>("challenge")};
}

void VantrelLocalAuthorizationAssertionIssueRequest::toJSON(const json::ObjectWriter& w) const {
  w.put("protocolVersion", protocolVersion);
  w.put("purpose", purpose);
  w.put("hostId", hostId);
  w.put("hostIdentityKey", hostIdentityKey);
  w.put("controllerId", controllerId);
  w.put("controllerIdentityKey", controllerIdentityKey);
  w.put("controllerProof", controllerProof);
  w.put("ceremonyId", ceremonyId);
  w.put("challenge", challenge);
}

VantrelLocalAuthorizationAssertionIssueResponse VantrelLocalAuthorizationAssertionIssueResponse::fromJSON(
    const json::ObjectReader& r) {
  return {r.required<std::string>("assertion"), r.required<std::string>("assertionId"), readDate(r, "expiresAt"),
          r.required<std::string>("redemptionWitness")};
}

void VantrelLocalAuthorizationAssertionIssueResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("assertion", assertion);
  w.put("assertionId", assertionId);
  writeDate(w, "expiresAt", expiresAt);
  w.put("redemptionWitness", redemptionWitness);
}

VantrelLocalAuthorizationAssertionRedemptionRequest VantrelLocalAuthorizationAssertionRedemptionRequest::fromJSON(
    const json::ObjectReader& r) {
  std::string assertion = r.required<std::string>("assertion");
  return {std::move(assertion), VantrelLocalAuthorizationAssertionClaims::fromHostedJSON(r.at("claims").object())};
}

void VantrelLocalAuthorizationAssertionRedemptionRequest::toJSON(const json::ObjectWriter& w) const {
  w.put("assertion", assertion);
  claims.toHostedJSON(w.field("claims").setObject());
}

VantrelLocalAuthorizationAssertionRedemptionResponse VantrelLocalAuthorizationAssertionRedemptionResponse::fromJSON(
    const json::ObjectReader& r) {
  return {r.required<bool>("authorized"), r.required<std::string>("assertionId"), r.required<std::string>("ownerId"),
          r.required<std::string>("redemptionWitness")};
}

void VantrelLocalAuthorizationAssertionRedemptionResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("authorized", authorized);
  w.put("assertionId", assertionId);
  w.put("ownerId", ownerId);
  w.put("redemptionWitness", redemptionWitness);
}

}  // namespace vantrel
