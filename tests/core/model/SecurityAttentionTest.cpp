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

}  // namespace
}  // namespace vantrel
