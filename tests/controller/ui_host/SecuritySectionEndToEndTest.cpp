// The security monitor section pressed as a person would, on a controller
// model that reaches the real host over the local network: Refresh lists
// the host's audit events, and Lock Down, once confirmed, ends the host's
// sessions; a host whose audit holds more events than a page shows has every
// one reached page by page.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agent/local/SecurityAuditStore.h"
#include "tests/controller/LocalHostTest.h"
#include "tests/controller/ui/SectionView.h"

namespace vantrel::test {
namespace {

class SecuritySectionEndToEndTest : public LocalHostTest, protected SectionView {
 protected:
  ~SecuritySectionEndToEndTest() override { detach(); }
};

TEST_F(SecuritySectionEndToEndTest, RefreshListsTheHostsEventsAndLockDownEndsItsSessions) {
  ControllerHarness h;
  auto& model = liveModel(h);
  if (HasFatalFailure()) return;
  attach(h.shared());
  const QString deviceId = QString::fromStdString(model.selectedDevice()->id);
  ASSERT_TRUE(show(QStringLiteral("SecurityMonitorSection"), deviceId));
  EXPECT_TRUE(visible(QStringLiteral("security-empty-notice")));

  press(QStringLiteral("security-refresh-button"));
  ASSERT_TRUE(tickUntil(h, [&] { return !items(QStringLiteral("security-event-row")).isEmpty(); }))
      << model.lastMessage().value_or("");
  EXPECT_EQ(model.lastMessage(), std::optional<std::string>("Security monitor refreshed"));
  EXPECT_FALSE(visible(QStringLiteral("security-empty-notice")));
  // The host's own record of this controller's session.
  bool sawSession = false;
  for (QQuickItem* row : items(QStringLiteral("security-event-row"))) {
    if (itemIn(row, QStringLiteral("security-event-outcome"))->property("text") == QStringLiteral("session started")) {
      sawSession = true;
    }
  }
  EXPECT_TRUE(sawSession) << host_->output();

  window_.show();
  press(QStringLiteral("security-lock-down-button"));
  press(section_->findChild<QObject*>(QStringLiteral("security-lock-down-confirm-button")));
  ASSERT_TRUE(tickUntil(h, [&] {
    return !model.security().isSecurityMonitorRunning() && !model.sessions().activeSession();
  })) << model.lastMessage().value_or("");
  // A preview request still out when the host revoked the token reports
  // nothing over the lock-down's line.
  const std::string lockedDown = "Direct access locked down. 1 active session(s) ended and the Mac token was revoked.";
  ASSERT_TRUE(tickUntil(h, [&] { return model.lastMessage() == std::optional<std::string>(lockedDown); }))
      << model.lastMessage().value_or("");
  tickUntil(
      h, [] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(model.lastMessage(), std::optional<std::string>(lockedDown));
  expectNoWarnings();
}

// The host's log already holds forty refused attempts from as many peers;
// the section lists the first eight events the host sends and no more.
TEST_F(SecuritySectionEndToEndTest, AHostsLongAuditListsItsFirstEightEvents) {
  host_->stop();
  {
    auto store = SecurityAuditStore::open(
        {.storagePath = root_ / "host" / "data" / "Vantrel" / std::string(SecurityAuditStore::kFileName)});
    ASSERT_TRUE(store);
    for (int i = 0; i < 40; ++i) {
      store->record("192.0.2." + std::to_string(i + 1), "local", "GET", "/v1/local/status", "auth_failed");
    }
  }
  ASSERT_NO_FATAL_FAILURE(startHost({}));
  ControllerHarness h;
  auto& model = liveModel(h);
  if (HasFatalFailure()) return;
  attach(h.shared());
  ASSERT_TRUE(show(QStringLiteral("SecurityMonitorSection"), QString::fromStdString(model.selectedDevice()->id)));
  press(QStringLiteral("security-refresh-button"));
  ASSERT_TRUE(tickUntil(h, [&] { return !items(QStringLiteral("security-event-row")).isEmpty(); }))
      << model.lastMessage().value_or("");
  const std::size_t sent = model.selectedDeviceSecurityAudit()->events.size();
  ASSERT_GT(sent, 40u);

  const auto rows = items(QStringLiteral("security-event-row"));
  ASSERT_EQ(rows.size(), 8);
  std::multiset<std::string> shown, first;
  for (QQuickItem* row : rows) {
    shown.insert(itemIn(row, QStringLiteral("security-event-address"))->property("text").toString().toStdString());
  }
  const auto audit = model.selectedDeviceSecurityAudit();
  ASSERT_TRUE(audit);
  for (std::size_t i = 0; i < 8; ++i) first.insert(audit->events[i].remoteAddress);
  EXPECT_EQ(shown, first);
  expectNoWarnings();
}

}  // namespace
}  // namespace vantrel::test
