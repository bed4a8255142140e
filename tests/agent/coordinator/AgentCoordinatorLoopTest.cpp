// The coordinator loop against the fake hosted control plane on virtual time:
// enrolment, heartbeats, cadence, back-off, stop and cancellation.

#include <gtest/gtest.h>
#include "agent/snapshot/MacSnapshotProvider.h"

#include "agent/host/HostCapabilities.h"
#include "core/json/Json.h"
#include "core/settings/SettingsStore.h"
#include "tests/agent/coordinator/CoordinatorHarness.h"
#include "tests/support/JsonBody.h"
#include "tests/support/platform/permissions/FakePermissionSystem.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHeartbeat = "/v1/agent/heartbeat";
constexpr std::string_view kActive = "/v1/agent/sessions/active";
constexpr std::string_view kEnroll = "/v1/agents/enrollment-requests";

TEST(AgentCoordinatorLoop, EnrolsShowsThePairingCodeAndClaimsTheTokenAfterApproval) {
  CoordinatorHarness h;
  h.make();
  h.start();
  h.settle();

  ASSERT_EQ(h.count("POST", kEnroll), 1u);
  const auto* pairing = h.coordinator->status().connection.asPairing();
  ASSERT_NE(pairing, nullptr);
  EXPECT_FALSE(pairing->code.empty());
  EXPECT_FALSE(pairing->expiresAt.empty());
  auto body = test::jsonBody(h.plane.requestsTo("POST", kEnroll).front().body);
  EXPECT_EQ(test::jsonText(body, "publicKey"), DeviceIdentity::loadOrCreate(h.tokens)->publicKeyBase64URL());

  // Nothing is claimed before 4 s; the approved claim delivers the token.
  h.advance(3900ms);
  EXPECT_EQ(h.plane.requests().size(), 1u);
  ASSERT_TRUE(h.plane.approveEnrollment(pairing->code));
  h.advance(100ms);

  auto token = h.tokens.read(VantrelTokenKey::agentToken);
  ASSERT_TRUE(token && token->has_value());
  EXPECT_TRUE((*token)->starts_with("agent_token_"));
  EXPECT_EQ(h.count("POST", kHeartbeat), 1u);  // the same cycle goes on
  const auto* online = h.coordinator->status().connection.asOnline();
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(online->deviceName, "Test Host");  // the name the control plane returned
}

TEST(AgentCoordinatorLoop, AnEmptyStoredTokenIsNoTokenAndStartsPairing) {
  CoordinatorHarness h;
  (void)h.tokens.write("", VantrelTokenKey::agentToken);
  h.make();
  h.start();
  h.settle();
  EXPECT_EQ(h.count("POST", kEnroll), 1u);
  EXPECT_EQ(h.count("POST", kHeartbeat), 0u);
  EXPECT_NE(h.coordinator->status().connection.asPairing(), nullptr);
}

TEST(AgentCoordinatorLoop, ADeniedEnrollmentIsShownAndPairingStartsAgainAfterTheBackOff) {
  CoordinatorHarness h;
  h.make();
  h.start();
  h.settle();
  const std::string code = h.coordinator->status().connection.asPairing()->code;
  ASSERT_TRUE(h.plane.closeEnrollment(code, "denied"));
  h.advance(4s);

  const auto* degraded = h.coordinator->status().connection.asDegraded();
  ASSERT_NE(degraded, nullptr);
  EXPECT_EQ(degraded->message, "Enrollment is denied. Start pairing again.");
  EXPECT_EQ(h.coordinator->status().lastError, degraded->message);

  h.advance(4900ms);
  EXPECT_EQ(h.count("POST", kEnroll), 1u);
  h.advance(100ms);
  EXPECT_EQ(h.count("POST", kEnroll), 2u);
  EXPECT_NE(h.coordinator->status().connection.asPairing()->code, code);
}

TEST(AgentCoordinatorLoop, ACaseVariantOfDeniedKeepsPolling) {
  CoordinatorHarness h;
  h.make();
  h.start();
  h.settle();
  ASSERT_TRUE(h.plane.closeEnrollment(h.coordinator->status().connection.asPairing()->code, "Denied"));
  h.advance(8s);
  EXPECT_NE(h.coordinator->status().connection.asPairing(), nullptr);
  EXPECT_EQ(h.count("POST", kEnroll), 1u);
}

TEST(AgentCoordinatorLoop, SendsAHeartbeatEvery15SecondsWithTheCapabilityMap) {
  CoordinatorHarness h;
  FakePermissionSystem system;
  system.trusted = false;
  ScreenCapturePermissionCache cache;
  ScreenCapturePermissionRequestGate gate;
  PermissionEnvironment env{system, h.clock, cache, gate};
  MemorySettingsStore defaults;
  MacSnapshotProvider::Sources sources;
  sources.rawWindows = [] { return std::vector<RawWindow>{}; };
  sources.runningApplications = [] { return std::vector<RunningApplication>{}; };
  sources.localizedHostName = [] { return std::optional<std::string>("Test Host"); };
  sources.processHostName = [] { return std::string("test-host"); };
  sources.operatingSystemVersionString = [] { return std::string("macOS 9.9.9"); };
  sources.agentVersion = [] { return std::string("9.9.9"); };
  sources.environment = environmentFrom({});
  sources.hostCapabilities = liveHostCapabilities(env, defaults, environmentFrom({}), [] { return false; });
  MacSnapshotProvider source(std::move(sources));
  h.snapshotSource = &source;
  h.startWithToken();
  ASSERT_EQ(h.count("POST", kHeartbeat), 1u);
  const auto firstAt = h.coordinator->status().lastHeartbeatAt;

  h.advance(14900ms);
  EXPECT_EQ(h.count("POST", kHeartbeat), 1u);
  h.advance(30100ms);  // 45 s after the first
  const auto heartbeats = h.plane.requestsTo("POST", kHeartbeat);
  ASSERT_EQ(heartbeats.size(), 4u);  // the first, then exactly three more
  for (const auto& request : heartbeats) {
    EXPECT_EQ(request.header("authorization") ? *request.header("authorization") : "", "Bearer agent-token");
    const JSONValue capabilities = test::jsonBody(request.body)["capabilities"];
    ASSERT_NE(capabilities.asObject(), nullptr);
    EXPECT_EQ(capabilities.asObject()->size(), 29u);
    EXPECT_EQ(capabilities.asObject()->at("screenCapture"), JSONValue::boolean(true));
    EXPECT_EQ(capabilities.asObject()->at("accessibility"), JSONValue::boolean(false));
  }
  ASSERT_TRUE(firstAt && h.coordinator->status().lastHeartbeatAt);
  EXPECT_EQ(*h.coordinator->status().lastHeartbeatAt - *firstAt, 45s);
}

TEST(AgentCoordinatorLoop, PausesA250MillisecondsIdleAnd100WithASession) {
  CoordinatorHarness h;
  h.startWithToken();
  h.plane.clearRequests();
  h.advance(1s);
  EXPECT_EQ(h.count("GET", kActive), 4u);

  h.missingPermissions = {};
  h.plane.addActiveSession(
      {{"controllerPublicKey", JSONValue::string(DeviceIdentity::generate().publicKeyBase64URL())}},
      "2026-01-01T00:00:00.000Z");
  h.advance(250ms);  // the cycle that finds it
  h.plane.clearRequests();
  h.advance(1s);
  EXPECT_EQ(h.count("GET", kActive), 10u);
  EXPECT_EQ(h.coordinator->status().activeSessions, 1);
}

TEST(AgentCoordinatorLoop, AFailedHeartbeatShowsTheErrorTwiceThenRetriesAfterFiveSeconds) {
  CoordinatorHarness h;
  h.plane.enqueue("POST", std::string(kHeartbeat), CannedReply::json(500, R"({"error":"boom"})"));
  h.startWithToken();

  ASSERT_GE(h.statuses.size(), 2u);
  const auto& first = h.statuses[h.statuses.size() - 2];
  const auto& second = h.statuses.back();
  ASSERT_TRUE(first.lastError.has_value());
  EXPECT_TRUE(first.connection.isStarting());  // the error alone first
  ASSERT_NE(second.connection.asDegraded(), nullptr);
  EXPECT_EQ(second.connection.asDegraded()->message, *first.lastError);
  EXPECT_EQ(h.count("GET", kActive), 0u);  // the cycle stopped at the heartbeat

  h.advance(4900ms);
  EXPECT_EQ(h.count("POST", kHeartbeat), 1u);
  h.advance(100ms);
  EXPECT_EQ(h.count("POST", kHeartbeat), 2u);
  EXPECT_NE(h.coordinator->status().connection.asOnline(), nullptr);
  EXPECT_FALSE(h.coordinator->status().lastError.has_value());
}

TEST(AgentCoordinatorLoop, WithTheCloudAgentOffShowsOnlineUnderTheHostNameAndEnds) {
  CoordinatorHarness h(false);
  h.make();
  h.start();
  h.settle();
  EXPECT_FALSE(h.coordinator->isRunning());
  EXPECT_TRUE(h.plane.requests().empty());
  ASSERT_NE(h.coordinator->status().connection.asOnline(), nullptr);
  EXPECT_EQ(h.coordinator->status().connection.asOnline()->deviceName, "test-host");
}

TEST(AgentCoordinatorLoop, StartTwiceRunsOneLoopAndStopThenStartRunsANewOne) {
  CoordinatorHarness h;
  h.startWithToken();
  h.start();
  h.settle();
  h.plane.clearRequests();
  h.advance(250ms);
  EXPECT_EQ(h.count("GET", kActive), 1u);

  h.stop();
  h.settle();
  EXPECT_FALSE(h.coordinator->isRunning());
  EXPECT_TRUE(h.coordinator->status().connection.isStopped());
  h.start();
  h.settle();
  EXPECT_TRUE(h.coordinator->isRunning());
  EXPECT_NE(h.coordinator->status().connection.asOnline(), nullptr);

  // Started again before the stopped loop has wound down.
  h.onMain([&] {
    h.coordinator->stop();
    h.coordinator->start();
  });
  h.settle();
  EXPECT_TRUE(h.coordinator->isRunning());
  h.plane.clearRequests();
  h.advance(250ms);
  EXPECT_EQ(h.count("GET", kActive), 1u);  // one loop, not two
}

TEST(AgentCoordinatorLoop, StopWhileARequestIsInFlightEndsTheLoopWithoutAnotherStatus) {
  CoordinatorHarness h;
  CannedReply slow = CannedReply::json(200, R"({"sessions":[]})");
  slow.delay = 3s;
  h.plane.enqueue("GET", "/v1/agent/sessions/pending", slow);
  (void)h.tokens.write("agent-token", VantrelTokenKey::agentToken);
  h.make();
  h.start();
  ASSERT_TRUE(h.pumpUntil([&] { return h.count("GET", "/v1/agent/sessions/pending") == 1; }));

  h.stop();
  const std::size_t statusesAtStop = h.statuses.size();
  ASSERT_TRUE(h.pumpUntil([&] { return !h.coordinator->isRunning(); }, 2s));  // well before the reply
  EXPECT_TRUE(h.coordinator->status().connection.isStopped());
  EXPECT_EQ(h.statuses.size(), statusesAtStop);
  EXPECT_EQ(h.clock.pendingSleepers(), 0u);
}

TEST(AgentCoordinatorLoop, StopWhilePairingEndsThePollSilently) {
  CoordinatorHarness h;
  h.make();
  h.start();
  h.settle();
  h.stop();
  h.settle();
  EXPECT_FALSE(h.coordinator->isRunning());
  EXPECT_TRUE(h.coordinator->status().connection.isStopped());
  h.advance(10s);
  EXPECT_EQ(h.plane.requests().size(), 1u);  // no claim after the stop
}

TEST(AgentCoordinatorLoop, StopReleasesInputHeldByCloudSessionsAndStopsPublishers) {
  CoordinatorHarness h;
  h.startWithToken();
  auto session = h.plane.addActiveSession(
      {{"controllerPublicKey", JSONValue::string(DeviceIdentity::generate().publicKeyBase64URL())}},
      "2026-01-01T00:00:00.000Z");
  h.advance(250ms);
  ASSERT_EQ(h.coordinator->webRTCSessionIds(), std::vector<std::string>{session.id});
  ASSERT_TRUE(h.holds.postKey("shift", true, session.id));
  ASSERT_TRUE(h.holds.bookMouseButton("left", true, {10, 20}, false, session.id));
  h.handlers.upkeep.clear();

  h.stop();
  h.settle();

  EXPECT_TRUE(h.holds.heldKeys().empty());
  EXPECT_TRUE(h.holds.heldButtons().empty());
  ASSERT_GE(h.holdSender.events.size(), 2u);
  EXPECT_EQ(h.holdSender.events.back(), "key_up:shift");
  EXPECT_TRUE(h.holds.isReleased(session.id));  // a late press from it is refused
  EXPECT_FALSE(h.holds.postKey("shift", true, session.id));
  EXPECT_EQ(h.handlers.upkeep, std::vector<std::string>{"resetGamepadState"});
  ASSERT_EQ(h.publishers.made.size(), 1u);
  EXPECT_EQ(h.publishers.made[0]->stops, 1);
  EXPECT_TRUE(h.coordinator->webRTCSessionIds().empty());
  EXPECT_TRUE(h.coordinator->status().connection.isStopped());
}

TEST(AgentCoordinatorLoop, EmergencyStopEndsEveryActiveSessionAtTheControlPlane) {
  CoordinatorHarness h;
  h.startWithToken();
  const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  auto a = h.plane.addActiveSession({{"controllerPublicKey", JSONValue::string(key)}}, "2026-01-01T00:00:00.000Z");
  h.emergencyStop();
  ASSERT_TRUE(h.pumpUntil([&] { return h.plane.session(a.id)->status == "ended"; }));
  auto ends = h.plane.requestsTo("POST", "/v1/agent/sessions/" + a.id + "/end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(test::jsonText(test::jsonBody(ends[0].body), "reason"), "emergency_stop");
  EXPECT_TRUE(h.coordinator->status().connection.isStopped());
}

TEST(AgentCoordinatorLoop, EmergencyStopWithoutATokenMakesNoRequest) {
  CoordinatorHarness h;
  h.make();
  h.emergencyStop();
  h.pumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(h.plane.requests().empty());
  EXPECT_TRUE(h.coordinator->status().connection.isStopped());
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// The loop's cancellation travels through the main actor's queue. A reply
// queued before it resumes the loop once more; that turn must not start a
// publisher nobody will stop, nor show the host online again.
TEST(AgentCoordinatorLoop, AReplyQueuedBeforeTheCancellationDoesNotActForAStoppedCoordinator) {
  CoordinatorHarness h;
  h.startWithToken();
  SessionsResponse listed;
  listed.sessions.push_back(h.plane.addActiveSession(
      {{"controllerPublicKey", JSONValue::string(DeviceIdentity::generate().publicKeyBase64URL())}},
      "2026-01-01T00:00:00.000Z"));
  CannedReply slow = CannedReply::json(200, json::encode(listed).value());
  slow.delay = 100ms;
  h.plane.enqueue("GET", "/v1/agent/sessions/active", slow);
  h.plane.clearRequests();
  h.clock.advance(250ms);  // wake the loop without settling
  ASSERT_TRUE(h.pumpUntil([&] { return h.count("GET", "/v1/agent/sessions/active") == 1; }));
  // The stop is queued first; the active list's reply lands behind it.
  h.main.post([&] { h.coordinator->stop(); });
  // The reply is queued behind the stop while the main actor does not run;
  // nothing shows it has been but time.
  std::this_thread::sleep_for(300ms);
  h.pumpUntil([&] { return !h.coordinator->isRunning(); });

  EXPECT_TRUE(h.publishers.made.empty());
  EXPECT_TRUE(h.coordinator->webRTCSessionIds().empty());
  EXPECT_TRUE(h.coordinator->status().connection.isStopped());
}

}  // namespace
}  // namespace vantrel::test
