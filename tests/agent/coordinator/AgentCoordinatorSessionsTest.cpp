// The session pass against the fake hosted control plane: offers and their
// checks, supersession, publishers, fallback frames and cloud commands.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "agent/host/HostCapabilities.h"
#include "core/approval/KeyPinning.h"
#include "core/encoding/Base64.h"
#include "core/identity/SessionCrypto.h"
#include "platform/media/Jpeg.h"
#include "platform/x11/ScreenFrameProvider.h"
#include "tests/agent/commands/CommandSealing.h"
#include "tests/agent/coordinator/CoordinatorHarness.h"
#include "tests/support/JsonBody.h"
#include "tests/support/platform/permissions/FakePermissionSystem.h"
#include "tests/support/platform/x11/FakeScreenGrabber.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

JSONObject keyed(const std::string& key, JSONObject more = {}) {
  more["controllerPublicKey"] = JSONValue::string(key);
  return more;
}

std::optional<std::string> endReason(const CoordinatorHarness& h, const std::string& sessionId) {
  auto ends = h.plane.requestsTo("POST", "/v1/agent/sessions/" + sessionId + "/end");
  if (ends.empty()) return std::nullopt;
  return test::jsonText(test::jsonBody(ends.back().body), "reason");
}

class CoordinatorSessions : public ::testing::Test {
 protected:
  CoordinatorSessions() { h.startWithToken(); }
  // One more cycle of the loop.
  void cycle() { h.advance(250ms); }

  CoordinatorHarness h;
  DeviceIdentity controller = DeviceIdentity::generate();
  std::string controllerKey = controller.publicKeyBase64URL();
};

struct TransportCase {
  std::optional<JSONValue> requested;
  const char* requestedInMetadata;
  const char* videoTransport;
  const char* publisherKind;
};

const TransportCase kTransportCases[] = {
    {JSONValue::string(" Native_VideoToolbox \n"), "native_videotoolbox", "native_videotoolbox", "native"},
    {JSONValue::string("auto"), "auto", "webrtc", "webrtc"},
    {JSONValue::string("webrtc"), "webrtc", "webrtc", "webrtc"},
    {std::nullopt, "webrtc", "webrtc", "webrtc"},               // missing
    {JSONValue::number(3), "webrtc", "webrtc", "webrtc"},       // not a string
    {JSONValue::string(""), "webrtc", "webrtc", "webrtc"},      // empty
    {JSONValue::string("h264"), "webrtc", "webrtc", "webrtc"},  // unknown
};

TEST(CoordinatorOffers, AcceptsAnOfferWithItsTransportMetadataAndServesItWithTheMatchingPublisher) {
  const std::string controllerKey = DeviceIdentity::generate().publicKeyBase64URL();
  for (const auto& c : kTransportCases) {
    SCOPED_TRACE(c.requestedInMetadata);
    CoordinatorHarness h;
    h.startWithToken();
    JSONObject metadata = keyed(controllerKey);
    if (c.requested) metadata["requestedVideoTransport"] = *c.requested;
    auto offer = h.plane.addPendingSession(metadata);
    h.advance(250ms);  // accepted, then listed active and served in the same cycle

    auto accepts = h.plane.requestsTo("POST", "/v1/agent/sessions/" + offer.id + "/accept");
    ASSERT_EQ(accepts.size(), 1u);
    const JSONValue sentMetadata = test::jsonBody(accepts[0].body)["metadata"];
    ASSERT_NE(sentMetadata.asObject(), nullptr);
    const JSONObject& sent = *sentMetadata.asObject();
    EXPECT_EQ(sent.size(), 8u);
    EXPECT_EQ(test::jsonText(sent, "selectedTransport"), "hybrid");
    EXPECT_EQ(test::jsonText(sent, "requestedVideoTransport"), c.requestedInMetadata);
    EXPECT_EQ(test::jsonText(sent, "videoTransport"), c.videoTransport);
    EXPECT_EQ(test::jsonText(sent, "videoTransportFallback"), "webrtc");
    EXPECT_EQ(sent.at("nativeVideoToolboxAvailable"), JSONValue::boolean(true));
    EXPECT_EQ(sent.at("nativeVideoCodecs"), JSONValue::stringArray({"hevc", "h264"}));
    EXPECT_EQ(sent.at("screenFrameIntervalSeconds"), JSONValue::number(1.0));
    EXPECT_EQ(test::jsonText(sent, "agentVersion"), "9.9.9");

    ASSERT_EQ(h.publishers.made.size(), 1u);
    EXPECT_EQ(h.publishers.made[0]->sessionId, offer.id);
    EXPECT_EQ(h.publishers.made[0]->kind, c.publisherKind);
    EXPECT_EQ(h.publishers.made[0]->starts, 1);
    EXPECT_EQ(h.coordinator->status().activeSessions, 1);
  }
}

TEST_F(CoordinatorSessions, AnOfferFromAControllerWithAnotherPinnedKeyIsEndedAndThePinKept) {
  const std::string pinned = DeviceIdentity::generate().publicKeyBase64URL();
  ASSERT_TRUE(VantrelKeyPinning(h.tokens).pinControllerPublicKey(FakeControlPlane::kControllerId, pinned));
  auto offer = h.plane.addPendingSession(keyed(controllerKey));
  h.statuses.clear();
  cycle();

  EXPECT_EQ(endReason(h, offer.id), "controller_public_key_mismatch");
  EXPECT_TRUE(h.plane.requestsTo("POST", "/v1/agent/sessions/" + offer.id + "/accept").empty());
  auto pins = VantrelKeyPinning(h.tokens).loadPins(VantrelTokenKey::pinnedControllerPublicKeys);
  EXPECT_EQ(pins->at(FakeControlPlane::kControllerId), pinned);

  // The security block is shown, then cleared by the completed cycle.
  ASSERT_GE(h.statuses.size(), 3u);
  ASSERT_TRUE(h.statuses[0].lastError.has_value());
  ASSERT_NE(h.statuses[1].connection.asDegraded(), nullptr);
  EXPECT_EQ(h.statuses[1].connection.asDegraded()->message, "Security block: " + *h.statuses[0].lastError);
  EXPECT_NE(h.coordinator->status().connection.asOnline(), nullptr);
}

TEST_F(CoordinatorSessions, AnOfferWithoutAControllerKeyIsEnded) {
  auto offer = h.plane.addPendingSession({});
  cycle();
  EXPECT_EQ(endReason(h, offer.id), "controller_public_key_mismatch");
}

struct PermissionCase {
  std::vector<std::string> missing;
  const char* reason;
};

const PermissionCase kPermissionCases[] = {
    {{"screen_system_audio"}, "mac_permissions_required_screen_system_audio"},
    {{"accessibility"}, "mac_permissions_required_accessibility"},
    {{"screen_system_audio", "accessibility"}, "mac_permissions_required_screen_system_audio_accessibility"},
};

TEST_F(CoordinatorSessions, OffersAndActiveSessionsAreEndedWhilePermissionsAreMissing) {
  for (const auto& c : kPermissionCases) {
    h.missingPermissions = c.missing;
    auto offer = h.plane.addPendingSession(keyed(controllerKey));
    auto active = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:00.000Z");
    cycle();
    EXPECT_EQ(endReason(h, offer.id), c.reason);
    EXPECT_EQ(endReason(h, active.id), c.reason);
    EXPECT_TRUE(h.publishers.made.empty());
  }
}

TEST_F(CoordinatorSessions, AFailingEndOfOneRejectedOfferDoesNotStopTheNext) {
  auto first = h.plane.addPendingSession({});
  auto second = h.plane.addPendingSession(keyed(controllerKey));
  h.plane.enqueue("POST", "/v1/agent/sessions/" + first.id + "/end", CannedReply::json(500, R"({"error":"x"})"));
  cycle();
  EXPECT_EQ(h.plane.requestsTo("POST", "/v1/agent/sessions/" + second.id + "/accept").size(), 1u);
  EXPECT_NE(h.coordinator->status().connection.asOnline(), nullptr);
}

TEST_F(CoordinatorSessions, AFailingAcceptLeavesLaterOffersForTheNextCycleAndShowsDegraded) {
  auto first = h.plane.addPendingSession(keyed(controllerKey));
  auto second = h.plane.addPendingSession(keyed(controllerKey));
  h.plane.enqueue("POST", "/v1/agent/sessions/" + first.id + "/accept", CannedReply::json(500, R"({"error":"x"})"));
  cycle();
  EXPECT_TRUE(h.plane.requestsTo("POST", "/v1/agent/sessions/" + second.id + "/accept").empty());
  EXPECT_NE(h.coordinator->status().connection.asDegraded(), nullptr);
  h.advance(5s);
  EXPECT_EQ(h.plane.requestsTo("POST", "/v1/agent/sessions/" + second.id + "/accept").size(), 1u);
}

TEST_F(CoordinatorSessions, OnlyTheNewestSessionIsServedAndTheOthersEndedNewestFirst) {
  // A is oldest; B ranks by its acceptedAt above C's later createdAt.
  auto a = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  auto b = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:02.000Z", "2026-01-01T00:00:09.000Z");
  auto c = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:05.000Z");
  h.plane.enqueue("POST", "/v1/agent/sessions/" + c.id + "/end", CannedReply::json(500, R"({"error":"x"})"));
  cycle();

  EXPECT_EQ(endReason(h, c.id), "superseded_by_newer_session");
  EXPECT_EQ(endReason(h, a.id), "superseded_by_newer_session");  // after C failed
  EXPECT_FALSE(endReason(h, b.id));
  EXPECT_EQ(h.coordinator->webRTCSessionIds(), std::vector<std::string>{b.id});
  auto requests = h.plane.requests();
  std::vector<std::string> endOrder;
  for (const auto& r : requests)
    if (r.path.ends_with("/end")) endOrder.push_back(r.path);
  ASSERT_EQ(endOrder.size(), 2u);
  EXPECT_EQ(endOrder[0], "/v1/agent/sessions/" + c.id + "/end");
}

TEST(SessionRecency, EqualKeysKeepTheListOrder) {
  RemoteSession x, y;
  x.createdAt = y.createdAt = "2026-01-01T00:00:00.000Z";
  EXPECT_FALSE(AgentCoordinator::isNewerSession(x, y));
  EXPECT_FALSE(AgentCoordinator::isNewerSession(y, x));
  y.acceptedAt = "2026-01-01T00:00:00.001Z";
  EXPECT_TRUE(AgentCoordinator::isNewerSession(y, x));
}

TEST_F(CoordinatorSessions, ANewerSessionReplacesThePublisherAndAServedOneKeepsIt) {
  auto old = h.plane.addActiveSession(
      keyed(controllerKey, {{"requestedVideoTransport", JSONValue::string("native_videotoolbox")}}),
      "2026-01-01T00:00:01.000Z");
  cycle();
  cycle();
  ASSERT_EQ(h.publishers.made.size(), 1u);  // kept across cycles
  EXPECT_EQ(h.coordinator->nativeVideoSessionIds(), std::vector<std::string>{old.id});

  auto newer = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:02.000Z");
  h.publishers.log.clear();
  cycle();
  // The WebRTC table is reconciled first: the new publisher starts before the old one stops.
  EXPECT_EQ(h.publishers.log, (std::vector<std::string>{"start webrtc " + newer.id, "stop native " + old.id}));
  EXPECT_EQ(h.coordinator->webRTCSessionIds(), std::vector<std::string>{newer.id});
  EXPECT_TRUE(h.coordinator->nativeVideoSessionIds().empty());
  EXPECT_EQ(h.coordinator->status().activeWebRTCSessions, 1);
  EXPECT_EQ(h.coordinator->status().activeNativeVideoToolboxSessions, 0);
}

TEST_F(CoordinatorSessions, APublisherThatStopsByItselfLeavesItsTableAndIsRecreated) {
  auto s = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  cycle();
  ASSERT_EQ(h.publishers.made.size(), 1u);
  auto first = h.publishers.made[0];
  h.onMain([&] { asio::co_spawn(h.main.asioExecutor(), first->stop(), asio::detached); });
  h.main.poll();
  EXPECT_TRUE(h.coordinator->webRTCSessionIds().empty());
  cycle();
  ASSERT_EQ(h.publishers.made.size(), 2u);
  EXPECT_EQ(h.coordinator->webRTCSessionIds(), std::vector<std::string>{s.id});
}

// ---- fallback frames ----

ScreenFramePayload capturedJPEG(const Bytes& jpeg) {
  ScreenFramePayload frame;
  frame.format = "jpeg";
  frame.imageBase64 = base64EncodedString(jpeg);
  frame.width = 640;
  frame.height = 400;
  frame.displayWidth = 1280;
  frame.displayHeight = 800;
  frame.byteLength = static_cast<std::int64_t>(jpeg.size());
  frame.capturedAt = "2026-01-01T00:00:00.000Z";
  return frame;
}

TEST_F(CoordinatorSessions, UploadsASealedFrameThatTheControllersKeyOpensAtMostOncePerSecond) {
  const Bytes jpeg = bytesFromString("\xFF\xD8 not really a jpeg \xFF\xD9");
  int captures = 0;
  h.capture = [&] {
    ++captures;
    return Result<std::optional<ScreenFramePayload>, std::string>(std::optional(capturedJPEG(jpeg)));
  };
  auto s = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  const auto startedAt = h.clock.wallNow();
  h.advance(1100ms);  // the first cycle, without a session, took this second's turn

  auto frame = h.plane.latestFrame(s.id);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->format, "jpeg+a256gcm");
  EXPECT_EQ(frame->contentFormat, "jpeg");
  EXPECT_EQ(frame->encryption, "p256-hkdf-sha256-aes-gcm");
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->displayHeight, 800);
  auto sealed = dataFromBase64(frame->imageBase64);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(frame->byteLength, static_cast<std::int64_t>(sealed->size()));
  const std::string hostKey = DeviceIdentity::loadOrCreate(h.tokens)->publicKeyBase64URL();
  auto opened = VantrelSessionCrypto::openScreenFrame(*sealed, controller, hostKey, s.id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, jpeg);
  EXPECT_EQ(h.coordinator->status().uploadedScreenFrames, 1);
  // Cycles at 0.25 s, then every 100 ms: the one at 1.05 s is the first at or after 1 s.
  EXPECT_EQ(h.coordinator->status().lastScreenFrameUploadedAt, startedAt + 1050ms);

  // With a session the loop runs every 100 ms; a frame follows only after 1 s.
  const auto uploadedAt = h.coordinator->status().lastScreenFrameUploadedAt;
  h.advance(900ms);
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(h.coordinator->status().lastScreenFrameUploadedAt, uploadedAt);  // kept while none is sent
  h.advance(100ms);
  EXPECT_EQ(captures, 2);
}

TEST_F(CoordinatorSessions, NoFrameWithoutPermissionOrKeyAndTheCommandsStillRun) {
  h.capture = [] {
    return Result<std::optional<ScreenFramePayload>, std::string>(std::optional<ScreenFramePayload>());
  };
  auto s = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  h.plane.clearRequests();
  h.advance(1100ms);
  EXPECT_FALSE(h.plane.latestFrame(s.id));
  EXPECT_GE(h.count("GET", "/v1/agent/commands"), 4u);
  EXPECT_NE(h.coordinator->status().connection.asOnline(), nullptr);

  RemoteSession keyless;
  keyless.id = "s";
  int captures = 0;
  h.capture = [&] {
    ++captures;
    return Result<std::optional<ScreenFramePayload>, std::string>(std::optional(capturedJPEG(Bytes{1})));
  };
  auto payload = h.coordinator->makeFallbackFramePayload(keyless);
  ASSERT_TRUE(payload);
  EXPECT_FALSE(payload->has_value());
  EXPECT_EQ(captures, 0);
}

TEST_F(CoordinatorSessions, ACaptureFailureFailsTheCycleBeforeTheCommands) {
  std::size_t commandFetchesAtCapture = 0;
  h.capture = [&] {
    commandFetchesAtCapture = h.count("GET", "/v1/agent/commands");
    return Result<std::optional<ScreenFramePayload>, std::string>(
        Unexpected{std::string("Screen capture returned no image.")});
  };
  h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  h.advance(1100ms);
  ASSERT_GT(commandFetchesAtCapture, 0u);
  EXPECT_EQ(h.count("GET", "/v1/agent/commands"), commandFetchesAtCapture);
  ASSERT_NE(h.coordinator->status().connection.asDegraded(), nullptr);
  EXPECT_EQ(h.coordinator->status().connection.asDegraded()->message, "Screen capture returned no image.");
}

// ---- commands ----

class CoordinatorCommands : public CoordinatorSessions {
 protected:
  JSONObject sealed(const std::string& sessionId, const std::string& type, JSONObject payload, int n) {
    const std::string hostKey = DeviceIdentity::loadOrCreate(h.tokens)->publicKeyBase64URL();
    return testing::sealedEnvelope(
        testing::plainCommand(type, std::move(payload), sessionId, "replay-" + std::to_string(n), h.clock.wallNow()),
        controller, hostKey, sessionId);
  }
  static JSONObject completionOf(const RemoteCommand& c) { return c.result.value_or(JSONObject{}); }
};

TEST_F(CoordinatorCommands, RunsUpTo25CommandsPerCycleInOrderAndCompletesEach) {
  auto s = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    ids.push_back(h.plane
                      .addCommand(s.id, "encrypted_command",
                                  sealed(s.id, "keyboard_text", {{"text", JSONValue::string(std::to_string(i))}}, i))
                      .id);
  }
  h.plane.clearRequests();
  cycle();

  EXPECT_EQ(h.coordinator->status().pendingCommands, 25);
  ASSERT_EQ(h.handlers.calls.size(), 25u);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(*h.handlers.calls[i].payload.at("text").asString(), std::to_string(i));
  }
  std::vector<std::string> completed;
  for (const auto& r : h.plane.requests())
    if (r.path.ends_with("/complete")) completed.push_back(r.path);
  ASSERT_EQ(completed.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(completed[i], "/v1/agent/commands/" + ids[i] + "/complete");

  h.advance(100ms);
  EXPECT_EQ(h.coordinator->status().pendingCommands, 5);
  for (const auto& c : h.plane.commands()) EXPECT_EQ(c.status, "succeeded") << c.id;
}

TEST_F(CoordinatorCommands, RefusesPlainTextAndCommandsOfUnknownSessions) {
  auto s = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  auto unknown = h.plane.addPendingSession({});  // ended for its missing key, never checked
  const JSONObject text{{"text", JSONValue::string("hi")}};
  auto plain = h.plane.addCommand(s.id, "keyboard_text", text);
  auto caseVariant = h.plane.addCommand(s.id, "Encrypted_Command", sealed(s.id, "keyboard_text", text, 1));
  auto foreign = h.plane.addCommand(unknown.id, "keyboard_text", text);
  cycle();

  std::map<std::string, RemoteCommand> byId;
  for (const auto& c : h.plane.commands()) byId[c.id] = c;
  EXPECT_EQ(byId[plain.id].status, "failed");
  EXPECT_EQ(completionOf(byId[plain.id]), (JSONObject{{"type", JSONValue::string("keyboard_text")},
                                                      {"reason", JSONValue::string("plaintext_command_rejected")}}));
  EXPECT_EQ(*completionOf(byId[caseVariant.id]).at("reason").asString(), "plaintext_command_rejected");
  EXPECT_EQ(completionOf(byId[foreign.id]),
            (JSONObject{{"reason", JSONValue::string("missing_pinned_controller_public_key")}}));
  EXPECT_TRUE(h.handlers.calls.empty());  // nothing typed
}

TEST_F(CoordinatorCommands, CommandsOfASessionSupersededInThisCycleDoNotRun) {
  auto older = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  auto newer = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:02.000Z");
  auto stale = h.plane.addCommand(older.id, "encrypted_command",
                                  sealed(older.id, "keyboard_text", {{"text", JSONValue::string("old")}}, 1));
  auto fresh = h.plane.addCommand(newer.id, "encrypted_command",
                                  sealed(newer.id, "keyboard_text", {{"text", JSONValue::string("new")}}, 2));
  cycle();

  EXPECT_EQ(endReason(h, older.id), "superseded_by_newer_session");
  ASSERT_EQ(h.handlers.calls.size(), 1u);
  EXPECT_EQ(*h.handlers.calls[0].payload.at("text").asString(), "new");
  for (const auto& c : h.plane.commands()) {
    if (c.id == stale.id) {
      EXPECT_EQ(c.status, "failed");
      EXPECT_EQ(*completionOf(c).at("reason").asString(), "missing_pinned_controller_public_key");
    }
    if (c.id == fresh.id) {
      EXPECT_EQ(c.status, "succeeded");
    }
  }
}

TEST_F(CoordinatorCommands, AFailedCompletionStopsTheRestOfTheCycle) {
  auto s = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  std::vector<RemoteCommand> commands;
  for (int i = 0; i < 3; ++i)
    commands.push_back(h.plane.addCommand(s.id, "encrypted_command",
                                          sealed(s.id, "keyboard_text", {{"text", JSONValue::string("x")}}, i)));
  h.plane.enqueue("POST", "/v1/agent/commands/" + commands[1].id + "/complete",
                  CannedReply::json(500, R"({"error":"x"})"));
  cycle();

  EXPECT_EQ(h.handlers.calls.size(), 2u);  // the second ran, its completion was lost
  EXPECT_EQ(h.plane.commands()[0].status, "succeeded");
  EXPECT_EQ(h.plane.commands()[2].status, "queued");
  EXPECT_NE(h.coordinator->status().connection.asDegraded(), nullptr);
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// The frame provider itself, on a fake display: the controller opens a JPEG
// of the scaled display, and nothing is captured while capture is refused.
class CoordinatorProviderFrames : public CoordinatorSessions {
 protected:
  CoordinatorProviderFrames() {
    h.capture = fallbackFrameCapture(std::make_shared<ScreenFrameProvider>(grabber, env, h.clock));
  }
  FakePermissionSystem system;
  ScreenCapturePermissionCache cache;
  ScreenCapturePermissionRequestGate gate;
  PermissionEnvironment env{system, h.clock, cache, gate};
  std::shared_ptr<FakeScreenGrabber> grabber = std::make_shared<FakeScreenGrabber>(2560, 1600);
};

TEST_F(CoordinatorProviderFrames, TheControllerOpensAScaledJPEGOfTheDisplay) {
  auto s = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  h.advance(1100ms);
  auto frame = h.plane.latestFrame(s.id);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1280);
  EXPECT_EQ(frame->height, 800);
  auto opened =
      VantrelSessionCrypto::openScreenFrame(*dataFromBase64(frame->imageBase64), controller,
                                            DeviceIdentity::loadOrCreate(h.tokens)->publicKeyBase64URL(), s.id);
  ASSERT_TRUE(opened);
  auto image = decodeJPEG(*opened);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280);
  EXPECT_EQ(image->height, 800);
}

TEST_F(CoordinatorProviderFrames, NothingIsCapturedWhileScreenCaptureIsRefused) {
  system.screenCapture = false;
  auto s = h.plane.addActiveSession(keyed(controllerKey), "2026-01-01T00:00:01.000Z");
  h.advance(1100ms);
  EXPECT_FALSE(h.plane.latestFrame(s.id));
  EXPECT_EQ(grabber->grabs(), 0);
  EXPECT_NE(h.coordinator->status().connection.asOnline(), nullptr);
}

}  // namespace
}  // namespace vantrel::test
