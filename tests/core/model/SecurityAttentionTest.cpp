#include <gtest/gtest.h>

#include "core/model/SecurityAudit.h"

namespace vantrel {
namespace {

SecurityAuditEvent auditEvent(const char* outcome, std::optional<std::string> detail = std::nullopt) {
  SecurityAuditEvent e;
  e.outcome = outcome;
  e.detail = std::move(detail);
  return e;
}

TEST(SecurityAttentionTest, CountsBlocksAndFailedEventsOfAnyAge) {
  const struct {
    SecurityAuditEvent event;
    bool failure;
  } events[] = {
      {auditEvent("AUTH_FAILED"), true},      {auditEvent("blocked"), true},
      {auditEvent("emergency_stop"), true},   {auditEvent("authorized", "key mismatch"), true},
      {auditEvent("pairing_invalid"), true},  {auditEvent("session_not_allowed"), true},
      {auditEvent("session_started"), false}, {auditEvent("authorized", "ok"), false},
      {auditEvent("auth_failed_soon"), true}, {auditEvent("session_ended", "NOT_ALLOWED by host"), true},
  };
  for (const auto& e : events) EXPECT_EQ(isSecurityFailureEvent(e.event), e.failure) << e.event.outcome;

  EXPECT_FALSE(hasSecurityAttention(std::nullopt));
  SecurityAuditResponse audit;
  audit.events = {auditEvent("session_started")};
  EXPECT_FALSE(hasSecurityAttention(audit));
  audit.blocks.push_back({"127.0.0.9", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt});
  EXPECT_TRUE(hasSecurityAttention(audit));
}

// An emergency stop is the owner's own act, from the host or from a
// controller the host authorized: no failure to review. One whose revocation
// failed, and a peer's failure, still are.
TEST(SecurityAttentionTest, TheOwnersOwnStopCallsForNoAttention) {
  const struct {
    const char* outcome;
    const char* route;
    bool attention;
  } cases[] = {
      {"emergency_stop", "mac-agent", false},
      {"emergency_stop", "local-network", false},
      {"controller_key_refused_by_owner", "mac-agent", false},
      {"auth_failed", "private-mesh", true},
      {"blocked", "local-network", true},
      {"emergency_stop_controller_revocation_failed_closed", "mac-agent", true},
  };
  for (const auto& c : cases) {
    SecurityAuditResponse audit;
    SecurityAuditEvent own = auditEvent(c.outcome);
    own.route = c.route;
    own.remoteAddress = "mac-menu";
    audit.events = {auditEvent("session_started"), own};
    EXPECT_EQ(hasSecurityAttention(audit), c.attention) << c.outcome << " on " << c.route;
  }
}

}  // namespace
}  // namespace vantrel
