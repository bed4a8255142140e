#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/model/SecurityAudit.h"
#include "core/util/ISO8601.h"
#include "tests/core/model/RecordCodingSupport.h"

namespace vantrel {
namespace {

using namespace recordtest;

constexpr const char* kEvent =
    R"({"id":"security_event_8F1C","occurredAt":"2025-03-14T09:26:53.589Z","remoteAddress":"203.0.113.9",)"
    R"("route":"direct-internet","method":"POST","path":"/v1/controllers/sessions","outcome":"auth_failed",)"
    R"x("detail":"invalid_direct_access_token (attempt 2)","controllerId":"c1","sessionId":"s1"})x";
constexpr const char* kBareEvent =
    R"({"id":"e","occurredAt":"t","remoteAddress":"unknown","route":"mac-agent","method":"POST","path":"/p",)"
    R"("outcome":"controller_key_approved"})";

// ---- good JSON: each re-encodes to the second text ----

const GoodRecord kGoodEvents[] = {
    {kEvent, kEvent, "all ten fields"},
    {kBareEvent, kBareEvent, "without detail, controller and session"},
    {R"({"id":"e","occurredAt":"t","remoteAddress":"unknown","route":"mac-agent","method":"POST","path":"/p",)"
     R"("outcome":"o","detail":null,"controllerId":null,"sessionId":null,"extra":1})",
     R"({"id":"e","occurredAt":"t","remoteAddress":"unknown","route":"mac-agent","method":"POST","path":"/p",)"
     R"("outcome":"o"})",
     "nulls read as absent, unknown keys dropped"},
};

const BadRecord kBadEvents[] = {
    {R"({"id":"e","occurredAt":"t","remoteAddress":"a","route":"r","method":"m","path":"p"})", "outcome",
     Kind::keyNotFound, "outcome missing"},
    {R"({"id":"e","occurredAt":"t","remoteAddress":null,"route":"r","method":"m","path":"p","outcome":"o"})",
     "remoteAddress", Kind::valueNotFound, "address null"},
    {R"({"id":"e","occurredAt":"t","remoteAddress":"a","route":"r","method":"m","path":"p","outcome":"o","detail":3})",
     "detail", Kind::typeMismatch, "detail a number"},
};

TEST(SecurityAuditEventTest, GoodAndBadRecords) {
  for (const auto& c : kGoodEvents) EXPECT_EQ(reencoded<SecurityAuditEvent>(c.text), c.reencoded) << c.reason;
  for (const auto& c : kBadEvents) expectRefused<SecurityAuditEvent>(c);
}

const GoodRecord kGoodOthers[] = {
    {R"({"ipAddress":"203.0.113.9","blockedAt":"t","expiresAt":"u","reason":"Blocked from iPhone forever"})",
     R"({"ipAddress":"203.0.113.9","blockedAt":"t","expiresAt":"u","reason":"Blocked from iPhone forever"})",
     "SecurityBlock"},
    {R"({"ipAddress":"a","blockedAt":"t","expiresAt":null})", R"({"ipAddress":"a","blockedAt":"t"})",
     "SecurityBlock without end"},
};

TEST(SecurityBlockTest, GoodAndBadRecords) {
  for (const auto& c : kGoodOthers) EXPECT_EQ(reencoded<SecurityBlock>(c.text), c.reencoded) << c.reason;
  expectRefused<SecurityBlock>({R"({"ipAddress":"a"})", "blockedAt", Kind::keyNotFound, "blockedAt missing"});
  expectRefused<SecurityBlock>(
      {R"({"ipAddress":"a","blockedAt":"t","expiresAt":1})", "expiresAt", Kind::typeMismatch, "expiry a number"});
}

TEST(SecurityAuditResponseTest, OptionalPartsAndWholeSnapshotFailure) {
  std::string bare = std::string(R"({"generatedAt":"g","events":[)") + kBareEvent + R"(],"blocks":[]})";
  auto decoded = json::decode<SecurityAuditResponse>(bare);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  EXPECT_FALSE(decoded->logPath);
  EXPECT_FALSE(decoded->retention);
  EXPECT_EQ(*json::encode(*decoded), bare);

  std::string full = std::string(R"({"generatedAt":"g","events":[)") + kEvent + "," + kBareEvent +
                     R"(],"blocks":[{"ipAddress":"a","blockedAt":"t"}],"logPath":"/var/log/audit.json",)"
                     R"("retention":{"maxEvents":800,"retentionDays":90}})";
  EXPECT_EQ(reencoded<SecurityAuditResponse>(full), full);
  EXPECT_EQ(json::decode<SecurityAuditResponse>(full)->retention, (SecurityRetentionPolicy{800, 90}));

  // An event without an outcome fails the whole snapshot.
  std::string broken = std::string(R"({"generatedAt":"g","events":[)") + kEvent +
                       R"(,{"id":"e","occurredAt":"t","remoteAddress":"a","route":"r","method":"m","path":"p"}],)"
                       R"("blocks":[]})";
  expectRefused<SecurityAuditResponse>({broken.c_str(), "events[1].outcome", Kind::keyNotFound, "event[1]"});
  expectRefused<SecurityAuditResponse>({R"({"generatedAt":"g","events":[]})", "blocks", Kind::keyNotFound, "blocks"});
  expectRefused<SecurityAuditResponse>({R"({"generatedAt":"g","events":[],"blocks":[],"retention":{"maxEvents":8}})",
                                        "retention.retentionDays", Kind::keyNotFound, "half a policy"});
  expectRefused<SecurityAuditResponse>(
      {R"({"generatedAt":"g","events":[],"blocks":[],"retention":{"maxEvents":8.5,"retentionDays":1}})",
       "retention.maxEvents", Kind::typeMismatch, "fractional limit"});
}

TEST(SecurityPayloadsTest, EncodeOnlyWhatIsGiven) {
  EXPECT_EQ(*json::encode(SecurityRetentionPayload{}), "{}");
  EXPECT_EQ(*json::encode(SecurityRetentionPayload{std::nullopt, 90}), R"({"retentionDays":90})");
  EXPECT_EQ(*json::encode(SecurityEmergencyStopPayload{false, true, std::nullopt}),
            R"({"revokeDirectAccess":false,"endActiveSessions":true})");
  EXPECT_EQ(*json::encode(SecurityBlockPayload{"203.0.113.9", 3600, "Blocked from Mac menu for 1 hour"}),
            R"({"ipAddress":"203.0.113.9","durationSeconds":3600,"reason":"Blocked from Mac menu for 1 hour"})");
  EXPECT_EQ(*json::encode(SecurityUnblockPayload{"a"}), R"({"ipAddress":"a"})");
}

TEST(SecurityPayloadsTest, ConditionalRetentionNeedsExpected) {
  expectRefused<ConditionalSecurityRetentionPayload>(
      {R"({"maxEvents":2000,"retentionDays":180})", "expected", Kind::keyNotFound, "expected missing"});
  auto onlyExpected =
      json::decode<ConditionalSecurityRetentionPayload>(R"({"expected":{"maxEvents":800,"retentionDays":90}})");
  ASSERT_TRUE(onlyExpected.ok());
  EXPECT_EQ(*onlyExpected, (ConditionalSecurityRetentionPayload{std::nullopt, std::nullopt, {800, 90}}));
  EXPECT_EQ(*json::encode(ConditionalSecurityRetentionPayload{2000, std::nullopt, {800, 90}}),
            R"({"maxEvents":2000,"expected":{"maxEvents":800,"retentionDays":90}})");
}

TEST(SecurityPayloadsTest, EmergencyStopRoundTrips) {
  std::string response = std::string(R"({"executedAt":"x","endedSessionIds":["s1","s2"],)") +
                         R"("directAccessTokenAvailable":false,"audit":{"generatedAt":"g","events":[],"blocks":[]}})";
  EXPECT_EQ(reencoded<SecurityEmergencyStopResponse>(response), response);
  expectRefused<SecurityEmergencyStopResponse>(
      {R"({"executedAt":"x","endedSessionIds":["s1",2],"directAccessTokenAvailable":false,"audit":{}})",
       "endedSessionIds[1]", Kind::typeMismatch, "session id a number"});
  expectRefused<SecurityEmergencyStopPayload>({R"({"revokeDirectAccess":"true","endActiveSessions":true})",
                                               "revokeDirectAccess", Kind::typeMismatch, "flag as text"});
}

// ---- blocks in force ----

TEST(SecurityBlockTest, IsActiveRule) {
  auto expiry = *VantrelISO8601::parse("2025-03-14T10:00:00.000Z");
  using std::chrono::milliseconds;
  SecurityBlock forever{"a", "t", std::nullopt, std::nullopt};
  EXPECT_TRUE(forever.isActive(expiry));
  EXPECT_TRUE(forever.isActive(expiry + std::chrono::hours(24 * 365 * 30)));

  SecurityBlock unreadable{"a", "t", "next tuesday", std::nullopt};
  EXPECT_TRUE(unreadable.isActive(expiry + std::chrono::hours(24 * 365)));

  SecurityBlock fractional{"a", "t", "2025-03-14T10:00:00.000Z", std::nullopt};
  EXPECT_TRUE(fractional.isActive(expiry - milliseconds(1)));
  EXPECT_FALSE(fractional.isActive(expiry));
  EXPECT_FALSE(fractional.isActive(expiry + milliseconds(1)));

  SecurityBlock plain{"a", "t", "2025-03-14T10:00:00Z", std::nullopt};
  EXPECT_TRUE(plain.isActive(expiry - milliseconds(1)));
  EXPECT_FALSE(plain.isActive(expiry));
}

// ---- address normalisation ----

struct AddressCase {
  const char* given;
  const char* normalized;
  const char* reason;
};

const AddressCase kAddresses[] = {
    {"203.0.113.9", "203.0.113.9", "plain IPv4"},
    {"  203.0.113.9\n", "203.0.113.9", "trimmed"},
    {"203.0.113.9, 10.0.0.1, 10.0.0.2", "203.0.113.9", "first of a forwarding list"},
    {" , 10.0.0.1", "unknown", "empty first entry"},
    {"", "unknown", "empty"},
    {" \t", "unknown", "blank"},
    {"203.0.113.9:51234", "203.0.113.9", "port dropped"},
    {"::ffff:192.168.1.20", "192.168.1.20", "IPv4-mapped IPv6"},
    {"[::FFFF:10.1.2.3]:443", "10.1.2.3", "IPv4 inside brackets"},
    {"[FE80::1]:443", "fe80::1", "bracketed IPv6 with a port"},
    {"[2001:DB8::1]", "2001:db8::1", "bracketed IPv6"},
    {"2001:DB8::1", "2001:db8::1", "bare IPv6 lower-cased"},
    {"Proxy-Host", "proxy-host", "a name is kept, lower-cased"},
    {",10.0.0.1", "10.0.0.1", "empty pieces before the first address are skipped"},
    {",,,", ",,,", "commas alone are kept whole"},
    {"1234.5.6.7", "1234.5.6.7", "no dotted quad inside a longer run of digits"},
    {"v1.2.3.40000", "v1.2.3.40000", "nor one whose last group runs on in digits"},
    {"9991.2.3.4 or 5.6.7.8", "5.6.7.8", "the first quad that stands alone"},
    {"x1.2.3.4y", "1.2.3.4", "a quad between letters"},
    {"1.2.3.4.5", "1.2.3.4", "the first four groups of a longer dotted run"},
    {"1..2.3.4.5", "2.3.4.5", "an empty group starts the quad again after it"},
    {"FE80::1%EN0", "fe80::1", "IPv6 zone dropped"},
    {"::1.57852", "::1", "IPv6 address-dot-port form"},
    {"Host.Local:57852", "host.local", "a name's port dropped"},
    {"mac-agent", "mac-agent", "the host's own fixed address"},
    {"a:b:5", "a:b:5", "two colons and no address: kept"},
};

TEST(SecurityAuditAddressTest, NormalizedAddress) {
  for (const auto& c : kAddresses)
    EXPECT_EQ(securityAudit::normalizedAddress(c.given), c.normalized) << c.given << ": " << c.reason;
}

// ---- vocabulary ----

TEST(SecurityAuditVocabularyTest, DetailsAndClassification) {
  EXPECT_EQ(securityAudit::blockAddedDetail(std::nullopt), "Blocked forever");
  EXPECT_EQ(securityAudit::blockAddedDetail("2025-03-14T10:00:00.000Z"), "Blocked until 2025-03-14T10:00:00.000Z");
  EXPECT_EQ(securityAudit::reasonDetail(securityAudit::reason::kInvalidLocalPairingCode, 3),
            "invalid_local_pairing_code (attempt 3)");
  EXPECT_EQ(securityAudit::reasonDetail(securityAudit::reason::kTooManyAuthFailures), "too_many_auth_failures");

  using securityAudit::OutcomeClass;
  for (const char* alarm : {"blocked", "auth_failed", "rate_limited", "public_access_denied"})
    EXPECT_EQ(securityAudit::classifyOutcome(alarm), OutcomeClass::alarm) << alarm;
  for (const char* success : {"authorized", "session_started"})
    EXPECT_EQ(securityAudit::classifyOutcome(success), OutcomeClass::success) << success;
  for (const char* neutral : {"block_added", "public_access_seen", "Auth_Failed", ""})
    EXPECT_EQ(securityAudit::classifyOutcome(neutral), OutcomeClass::neutral) << neutral;

  auto event = *json::decode<SecurityAuditEvent>(kEvent);
  EXPECT_TRUE(securityAudit::isBlockablePeer(event));
  event.route = "private-mesh";
  EXPECT_TRUE(securityAudit::isBlockablePeer(event));
  event.remoteAddress = "unknown";
  EXPECT_FALSE(securityAudit::isBlockablePeer(event));
  event.remoteAddress = "203.0.113.9";
  event.route = "local-network";
  EXPECT_FALSE(securityAudit::isBlockablePeer(event));
}

}  // namespace
}  // namespace vantrel
