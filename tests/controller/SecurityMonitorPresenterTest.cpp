#include <gtest/gtest.h>

#include "controller/screens/SecurityMonitorPresenter.h"

namespace vantrel {
namespace {

SecurityAuditEvent event(std::string id, std::string outcome, std::string address = "192.0.2.7") {
  SecurityAuditEvent e;
  e.id = std::move(id);
  e.occurredAt = "2026-03-04T05:06:07Z";
  e.remoteAddress = std::move(address);
  e.method = "POST";
  e.path = "/v1/sessions";
  e.outcome = std::move(outcome);
  return e;
}

SecurityBlock block(std::string address, std::optional<std::string> expiresAt) {
  SecurityBlock b;
  b.ipAddress = std::move(address);
  b.expiresAt = std::move(expiresAt);
  return b;
}

TEST(SecurityMonitorPresenterTest, OutcomesHaveTheirSymbolAndColourFromTwoLookups) {
  const struct {
    const char* outcome;
    const char* symbol;
    TextTone tone;
    const char* text;
  } cases[] = {
      {"blocked", "nosign", TextTone::red, "blocked"},
      {"auth_failed", "exclamationmark.shield", TextTone::red, "auth failed"},
      {"rate_limited", "exclamationmark.shield", TextTone::red, "rate limited"},
      {"public_access_denied", "exclamationmark.shield", TextTone::red, "public access denied"},
      {"session_started", "checkmark.shield", TextTone::green, "session started"},
      // Green, but the plain shield: only the colour lookup knows it.
      {"authorized", "shield", TextTone::green, "authorized"},
      // Exact comparison: another case is another outcome.
      {"Blocked", "shield", TextTone::secondary, "Blocked"},
      {"session_ended", "shield", TextTone::secondary, "session ended"},
  };
  for (const auto& c : cases) {
    SecurityAuditResponse audit;
    audit.events = {event("e", c.outcome)};
    const auto shown = presentSecurityMonitor(audit, false, false);
    ASSERT_EQ(shown.events.size(), 1u);
    EXPECT_EQ(shown.events[0].symbol, c.symbol) << c.outcome;
    EXPECT_EQ(shown.events[0].outcomeTone, c.tone) << c.outcome;
    EXPECT_EQ(shown.events[0].outcomeText, c.text) << c.outcome;
  }
}

TEST(SecurityMonitorPresenterTest, NoAuditReadsAsAnEmptyOneWithTheUnknownRetentionLabels) {
  const auto shown = presentSecurityMonitor(std::nullopt, false, false);
  EXPECT_EQ(shown.blockCountText, "0 blocked");
  EXPECT_EQ(shown.blockCountTone, TextTone::secondary);
  EXPECT_TRUE(shown.showsEmptyNotice);
  EXPECT_TRUE(shown.blocks.empty());
  EXPECT_TRUE(shown.events.empty());
  EXPECT_FALSE(shown.retention.isRedacted);
  EXPECT_EQ(shown.retention.retentionLabel, "Retention");
  EXPECT_FALSE(shown.showsRetentionCaptions);
  EXPECT_EQ(shown.retention.maxEventsLabel, "Max Events");
  EXPECT_FALSE(shown.retention.footnote);
  EXPECT_EQ(shown.refreshTitle, "Refresh");
  EXPECT_EQ(shown.refreshSymbol, "arrow.clockwise");
  EXPECT_TRUE(shown.refreshEnabled && shown.lockDownEnabled && shown.retentionEnabled);
}

TEST(SecurityMonitorPresenterTest, ListsTheFirstEightEventsInTheOrderReceived) {
  SecurityAuditResponse audit;
  for (int i = 0; i < 12; ++i) audit.events.push_back(event("e" + std::to_string(i), "authorized"));
  const auto shown = presentSecurityMonitor(audit, false, false);
  ASSERT_EQ(shown.events.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(shown.events[i].id, "e" + std::to_string(i));
  EXPECT_FALSE(shown.showsEmptyNotice);
  EXPECT_EQ(shown.events[0].requestLine, "POST /v1/sessions");
  EXPECT_EQ(shown.events[0].occurredAt, "2026-03-04T05:06:07Z");
  EXPECT_FALSE(shown.events[0].detail);
}

TEST(SecurityMonitorPresenterTest, BlocksShowTheirExpiryVerbatimAndCountInRed) {
  SecurityAuditResponse audit;
  audit.blocks = {block("192.0.2.9", "2026-03-04T06:06:07Z"), block("198.51.100.4", std::nullopt)};
  const auto shown = presentSecurityMonitor(audit, false, false);
  // Blocks without events: their rows, no empty notice.
  EXPECT_FALSE(shown.showsEmptyNotice);
  EXPECT_TRUE(shown.events.empty());
  ASSERT_EQ(shown.blocks.size(), 2u);
  EXPECT_EQ(shown.blocks[0].expiryText, "Blocked until 2026-03-04T06:06:07Z");
  EXPECT_EQ(shown.blocks[1].expiryText, "Blocked forever");
  EXPECT_TRUE(shown.blocks[1].unblockEnabled);
  EXPECT_EQ(shown.blockCountText, "2 blocked");
  EXPECT_EQ(shown.blockCountTone, TextTone::red);
}

TEST(SecurityMonitorPresenterTest, ARunningOperationOrAnUnknownPeerDisablesTheActions) {
  SecurityAuditResponse audit;
  audit.events = {event("known", "auth_failed"), event("unknown", "auth_failed", "unknown"),
                  event("owner", "controller_key_approved", "mac-menu"), event("lan", "authorized", "192.0.2.8")};
  audit.events[2].route = "mac-agent";
  audit.events[3].route = "local-network";
  audit.blocks = {block("192.0.2.9", std::nullopt)};

  const auto idle = presentSecurityMonitor(audit, false, false);
  EXPECT_TRUE(idle.events[0].blockEnabled);
  // Nothing to block behind a peer the host could not name, even when idle.
  EXPECT_FALSE(idle.events[1].blockEnabled);
  // The owner's own approval at the host has no peer behind "mac-menu".
  EXPECT_FALSE(idle.events[2].blockEnabled);
  EXPECT_TRUE(idle.events[3].blockEnabled);

  const auto running = presentSecurityMonitor(audit, true, false);
  EXPECT_EQ(running.refreshTitle, "Refreshing");
  EXPECT_EQ(running.refreshSymbol, "hourglass");
  EXPECT_FALSE(running.refreshEnabled);
  EXPECT_FALSE(running.retentionEnabled);
  EXPECT_FALSE(running.lockDownEnabled);
  EXPECT_FALSE(running.blocks[0].unblockEnabled);
  EXPECT_FALSE(running.events[0].blockEnabled);
  EXPECT_FALSE(running.events[1].blockEnabled);
}

TEST(SecurityMonitorPresenterTest, AnUnknownOrCapturedScreenRedactsTheRetention) {
  SecurityAuditResponse audit;
  audit.retention = SecurityRetentionPolicy{800, 90};
  const struct {
    std::optional<bool> captured;
    bool redacted;
    const char* retentionLabel;
    const char* maxEventsLabel;
  } cases[] = {
      {std::nullopt, true, "Retention", "Max Events"},
      {true, true, "Retention", "Max Events"},
      {false, false, "90d", "800"},
  };
  for (const auto& c : cases) {
    const auto shown = presentSecurityMonitor(audit, false, c.captured);
    EXPECT_EQ(shown.retention.isRedacted, c.redacted);
    EXPECT_EQ(shown.retention.retentionLabel, c.retentionLabel);
    EXPECT_EQ(shown.retention.maxEventsLabel, c.maxEventsLabel);
    // Bare values get their captions; the placeholder titles need none.
    EXPECT_EQ(shown.showsRetentionCaptions, !c.redacted);
    EXPECT_EQ(shown.retention.footnote.has_value(), c.redacted);
    if (c.redacted) EXPECT_EQ(*shown.retention.footnote, "Use a trusted device to continue.");
  }
}

TEST(SecurityMonitorPresenterTest, RetentionChoicesAreFixedAndEventLimitsAreGroupedByLocale) {
  const auto shown = presentSecurityMonitor(std::nullopt, false, false, "en_US");
  ASSERT_EQ(shown.retentionDayChoices.size(), 3u);
  EXPECT_EQ(shown.retentionDayChoices[0].text, "30 days");
  EXPECT_EQ(shown.retentionDayChoices[2].value, 180);
  ASSERT_EQ(shown.maxEventChoices.size(), 4u);
  EXPECT_EQ(shown.maxEventChoices[0].text, "500 events");
  EXPECT_EQ(shown.maxEventChoices[2].text, "2,000 events");
  EXPECT_EQ(shown.maxEventChoices[3].value, 5000);
  EXPECT_EQ(securityEventCountText(5000, "de_DE"), "5.000 events");
  EXPECT_EQ(securityEventCountText(1234567, "en_US"), "1,234,567 events");
}

}  // namespace
}  // namespace vantrel
