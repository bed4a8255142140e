// Creating and ending sessions against recording hooks on virtual time.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "agent/local/LocalSessionLifecycle.h"
#include "core/concurrency/ManualClock.h"
#include "core/util/ISO8601.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::runAsync;

struct Report {
  std::string ownerId;
  bool accepted;
  bool inputApplied;
  std::optional<std::string> reason;
  std::string endedAt;
};

class RecordingHooks final : public LocalSessionEndingHooks, public LocalSessionCreationHooks {
 public:
  // ending
  std::vector<std::string> stopped;
  std::vector<std::pair<std::string, std::string>> releases;  // id, reason
  InputHoldRelease nextRelease;
  std::optional<std::string> hostKey = std::string("host-key");
  std::vector<Report> reports;
  int statusRefreshes = 0;
  // creation
  bool directAccessValid = true;
  PermissionState permissions{true, true, true, true, false, std::nullopt, false};
  std::optional<LocalSessionFailure> registrationFailure;
  bool approved = true;
  std::vector<std::string> publishersStarted;

  asio::awaitable<void> stopPublishers(std::string sessionId) override {
    stopped.push_back(std::move(sessionId));
    co_return;
  }
  InputHoldRelease releaseHeldInput(const std::string& sessionId, const std::string& reason) override {
    releases.emplace_back(sessionId, reason);
    return std::exchange(nextRelease, InputHoldRelease{});
  }
  std::string currentOwnerId() override { return "owner-1"; }
  std::optional<std::string> hostPublicKey() override { return hostKey; }
  void scheduleFirstSessionReport(std::string ownerId, bool accepted, bool inputApplied,
                                  std::optional<std::string> reason, std::string endedAt) override {
    reports.push_back({std::move(ownerId), accepted, inputApplied, std::move(reason), std::move(endedAt)});
  }
  void refreshRuntimeStatus() override { ++statusRefreshes; }

  Status<LocalSessionFailure> checkDirectAccess() override {
    if (directAccessValid) return {};
    return Unexpected{LocalSessionFailure{401, "invalid_direct_access_token"}};
  }
  asio::awaitable<PermissionState> currentPermissions() override { co_return permissions; }
  std::string agentVersion() override { return "1.0.0"; }
  Result<bool, LocalSessionFailure> registerIfApproved(const std::function<void()>& registration) override {
    if (registrationFailure) return Unexpected{*registrationFailure};
    if (!approved) return false;
    registration();
    return true;
  }
  void startStreamingPublisher(const RemoteSession& session) override { publishersStarted.push_back(session.id); }
};

class LocalSessionLifecycleTest : public ::testing::Test {
 protected:
  Result<RemoteSession, LocalSessionFailure> create(JSONObject metadata = {}, bool directAccess = false) {
    LocalSessionRequest request{"hybrid", std::move(metadata), "controller-key",
                                directAccess ? "direct-internet" : "local-network", directAccess};
    return runAsync(createLocalSession(table, hooks, hooks, clock, std::move(request)));
  }
  RemoteSession end(const std::string& id, std::optional<std::string> reason = std::nullopt) {
    return runAsync(endLocalSession(table, hooks, clock, id, std::move(reason)));
  }

  LocalSessionTable table;
  RecordingHooks hooks;
  ManualClock clock;
};

TEST_F(LocalSessionLifecycleTest, ANewSessionSupersedesTheOldOne) {
  auto first = create();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(hooks.publishersStarted, std::vector<std::string>{first->id});
  EXPECT_EQ(table.fallbackFrameSettings(first->id), std::nullopt);
  EXPECT_EQ(first->metadata.at("videoTransport"), JSONValue::string("webrtc"));

  clock.advance(1s);
  auto second = create();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(table.activeSessionIds(), std::vector<std::string>{second->id});
  EXPECT_EQ(table.lookup(first->id)->status, "ended");
  EXPECT_EQ(hooks.stopped, std::vector<std::string>{first->id});
  ASSERT_EQ(hooks.releases.size(), 1u);
  EXPECT_EQ(hooks.releases[0].second, "superseded_by_newer_local_session");
  ASSERT_EQ(hooks.reports.size(), 1u);
  EXPECT_EQ(hooks.reports[0].reason, "superseded_by_newer_local_session");
}

TEST_F(LocalSessionLifecycleTest, RefusalsLeaveNoNewSession) {
  struct Case {
    const char* why;
    std::function<void(RecordingHooks&)> arrange;
    bool directAccess;
    LocalSessionFailure failure;
    bool supersedes;  // the refusal comes after the old session ended
  };
  const Case cases[] = {
      {"permissions missing",
       [](RecordingHooks& h) { h.permissions.accessibilityGranted = false; },
       false,
       {403, "mac_permissions_required_accessibility"},
       false},
      {"direct-access secret gone",
       [](RecordingHooks& h) { h.directAccessValid = false; },
       true,
       {401, "invalid_direct_access_token"},
       false},
      {"key not approved",
       [](RecordingHooks& h) { h.approved = false; },
       false,
       {403, "controller_key_not_approved"},
       true},
      {"admission changed",
       [](RecordingHooks& h) {
         h.registrationFailure = LocalSessionFailure{401, "controller_admission_changed"};
       },
       false,
       {401, "controller_admission_changed"},
       true},
  };
  for (const auto& c : cases) {
    table.clear();
    hooks = RecordingHooks{};
    auto old = create();
    ASSERT_TRUE(old.ok()) << c.why;
    c.arrange(hooks);
    auto refused = create({}, c.directAccess);
    ASSERT_FALSE(refused.ok()) << c.why;
    EXPECT_EQ(refused.error(), c.failure) << c.why;
    EXPECT_EQ(table.activeCount(), c.supersedes ? 0u : 1u) << c.why;
    EXPECT_EQ(hooks.publishersStarted.size(), 1u) << c.why;
  }
}

TEST_F(LocalSessionLifecycleTest, FramesOnlySessionsGetSettingsAndNoPublisher) {
  JSONObject console{{"webConsole", JSONValue::boolean(true)}};
  auto web = create(console);
  ASSERT_TRUE(web.ok());
  EXPECT_EQ(table.fallbackFrameSettings(web->id), kExplicitJPEGFrameSettings);
  EXPECT_TRUE(hooks.publishersStarted.empty());

  JSONObject mac{{"client", JSONValue::string("MacOS")}, {"quality", JSONValue::string("720p")}};
  auto desktop = create(mac);
  ASSERT_TRUE(desktop.ok());
  EXPECT_EQ(table.fallbackFrameSettings(desktop->id), (FallbackFrameSettings{1280, 0.70}));
  // The publisher is asked and starts nothing for an "encrypted_jpeg" session.
  EXPECT_EQ(hooks.publishersStarted, std::vector<std::string>{desktop->id});
  EXPECT_EQ(desktop->metadata.at("videoTransport"), JSONValue::string("encrypted_jpeg"));
}

TEST_F(LocalSessionLifecycleTest, EndingKeepsTheRecordAndReportsOnce) {
  auto session = create();
  ASSERT_TRUE(session.ok());
  table.noteInputApplied(session->id);
  hooks.nextRelease = InputHoldRelease{"session_ended", {"left"}, {"a"}, {}};
  clock.advance(5s);

  ::testing::internal::CaptureStderr();
  auto ended = end(session->id);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VANTREL_INPUT_HOLD_RELEASED buttons=1 keys=1 errors=0\n"), std::string::npos) << err;

  EXPECT_EQ(ended.status, "ended");
  EXPECT_EQ(ended.endedAt, VantrelISO8601::format(clock.wallNow()));
  EXPECT_EQ(ended.createdAt, session->createdAt);
  EXPECT_EQ(ended.acceptedAt, session->acceptedAt);
  EXPECT_EQ(ended.metadata, session->metadata);
  EXPECT_EQ(*table.lookup(session->id), ended);
  EXPECT_FALSE(table.isLive(session->id));
  EXPECT_EQ(hooks.releases.back().second, "session_ended");
  ASSERT_EQ(hooks.reports.size(), 1u);
  EXPECT_TRUE(hooks.reports[0].accepted);
  EXPECT_TRUE(hooks.reports[0].inputApplied);
  EXPECT_EQ(hooks.reports[0].reason, std::nullopt);

  clock.advance(1s);
  auto again = end(session->id, "controller_key_revoked");
  EXPECT_NE(again.endedAt, ended.endedAt);
  EXPECT_EQ(hooks.reports.size(), 1u);  // only an active session reports
}

TEST_F(LocalSessionLifecycleTest, EndingAnUnknownIdLeavesAPlaceholder) {
  auto record = end("local_session_NEVER");
  EXPECT_EQ(record.controllerId, "local-controller");
  EXPECT_EQ(record.transportMode, "hybrid");
  EXPECT_EQ(record.acceptedAt, std::nullopt);
  EXPECT_TRUE(record.metadata.empty());
  EXPECT_EQ(record.ownerId, "owner-1");
  EXPECT_EQ(record.deviceId.rfind("local-mac-", 0), 0u);
  EXPECT_EQ(record.createdAt, record.endedAt);
  EXPECT_TRUE(hooks.reports.empty());
  EXPECT_EQ(table.lookup("local_session_NEVER")->status, "ended");

  hooks.hostKey.reset();
  EXPECT_EQ(end("other").deviceId, "local-device");
}

}  // namespace
}  // namespace vantrel
