#include "core/localauth/AssertionClaims.h"

#include "core/api/NativeAccountRecords.h"
#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

// Seconds since 2001 that the wall clock can hold (it stops in 1677 and 2262).
constexpr double kEarliestReferenceSeconds = -9.0e9;
constexpr double kLatestReferenceSeconds = 8.0e9;

using Claims = VantrelLocalAuthorizationAssertionClaims;

template <class ReadDate>
Claims readClaims(const json::ObjectReader& r, ReadDate readDate) {
  Claims c;
  c.protocolVersion = r.required<std::int64_t>("protocolVersion");
  c.purpose = r.required<std::string>("purpose");
  c.hostId = r.required<std::string>("hostId");
  c.hostIdentityKey = r.required<std::string>("hostIdentityKey");
  c.controllerId = r.required<std::string>("controllerId");
  c.controllerIdentityKey = r.required<std::string>("controllerIdentityKey");
  c.controllerProof = r.required<std::string>("controllerProof");
  c.ceremonyId = r.required<std::string>("ceremonyId");
  c.challenge = r.required<std::string>("challenge");
  c.assertionId = r.required<std::string>("assertionId");
  c.expiresAt = readDate(r.at("expiresAt"));
  return c;
}

void writeClaimsWithoutDate(const Claims& c, const json::ObjectWriter& w) {
  w.put("protocolVersion", c.protocolVersion);
  w.put("purpose", c.purpose);
  w.put("hostId", c.hostId);
  w.put("hostIdentityKey", c.hostIdentityKey);
  w.put("controllerId", c.controllerId);
  w.put("controllerIdentityKey", c.controllerIdentityKey);
  w.put("controllerProof", c.controllerProof);
  w.put("ceremonyId", c.ceremonyId);
  w.put("challenge", c.challenge);
  w.put("assertionId", c.assertionId);
}

}  // namespace

Claims Claims::fromJSON(const json::ObjectReader& r) {
  return readClaims(r, [](const json::ValueReader& reader) {
    const double seconds = reader.number();
    if (!(seconds >= kEarliestReferenceSeconds && seconds <= kLatestReferenceSeconds))
      reader.corrupted("date is out of range");
    return timeFromSecondsSinceReferenceDate(seconds);
  });
}

void Claims::toJSON(const json::ObjectWriter& w) const {
  writeClaimsWithoutDate(*this, w);
  w.field("expiresAt").setDouble(secondsSinceReferenceDate(expiresAt));
}

Claims Claims::fromHostedJSON(const json::ObjectReader& r) {
  return readClaims(r, [](const json::ValueReader& reader) {
    auto time = VantrelISO8601::parseWholeSeconds(reader.string());
    if (!time) reader.corrupted("Expected date string to be ISO8601-formatted.");
    return *time;
  });
}

void Claims::toHostedJSON(const json::ObjectWriter& w) const {
  writeClaimsWithoutDate(*this, w);
  w.put("expiresAt", VantrelISO8601::formatWholeSeconds(expiresAt));
}

std::vector<std::string> assertionProofTranscript(std::int64_t protocolVersion, std::string_view purpose,
                                                  std::string_view hostId, std::string_view hostIdentityKey,
                                                  std::string_view controllerId, std::string_view controllerIdentityKey,
                                                  std::string_view ceremonyId, std::string_view challenge) {
  return {std::string(VantrelLocalAuthorizationV2::domainTag),
          "assertion-proof",
          decimalText(protocolVersion),
          std::string(purpose),
          std::string(hostId),
          std::string(hostIdentityKey),
          std::string(controllerId),
          std::string(controllerIdentityKey),
          std::string(ceremonyId),
          std::string(challenge)};
}

std::vector<std::string> assertionProofTranscript(const Claims& claims) {
  return assertionProofTranscript(claims.protocolVersion, claims.purpose, claims.hostId, claims.hostIdentityKey,
                                  claims.controllerId, claims.controllerIdentityKey, claims.ceremonyId,
                                  claims.challenge);
}

}  // namespace vantrel
