// Coming back to the controller: the live session is read again from the
// local Mac, the preview restarts while it is active, a session the Mac
// ended because this controller stopped answering is replaced by a fresh
// one, and any other end shows its end state.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/identity/DeviceIdentity.h"
#include "core/json/Json.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/FakeControlPlane.h"

namespace vantrel::test {
namespace {

RemoteSession sessionRecord(std::string id, std::string deviceId, std::string status,
                            std::optional<std::string> endedReason = std::nullopt) {
  RemoteSession session;
  session.id = std::move(id);
  session.ownerId = "local-owner";
  session.controllerId = "controller-1";
  session.deviceId = std::move(deviceId);
  session.status = std::move(status);
  session.transportMode = "webrtc";
  session.createdAt = "2026-01-01T00:00:00Z";
  if (endedReason) session.metadata["endedReason"] = JSONValue::string(*endedReason);
  return session;
}

CannedReply sessionReply(const RemoteSession& session) {
  return CannedReply::json(200, *json::encode(SessionResponse{session}));
}

class SessionRefreshTest : public ::testing::Test {
 protected:
  SessionRefreshTest() {
    const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
    // The Mac's id is bound to its key, as a local Mac's answers are checked.
    mac_.device.id = localMacDeviceId(key);
    mac_.device.name = "Studio";
    mac_.device.platform = "macos";
    mac_.device.publicKey = key;
    mac_.baseURL = host_.baseURL();
    mac_.legacyProofState = VantrelLegacyHostProofState::proven;
  }

  // The local Mac is selected, paired by its code, with session s-1 live.
  VantrelAppModel& liveModel() {
    auto& model = h_.make();
    EXPECT_TRUE(
        model.localPairingCodes().setValue(std::string(VantrelAppModel::kLocalPairingCodePrefix) + id(), "12345678"));
    model.selectedLocalMac.set(mac_);
    model.selectedDevice.set(mac_.device);
    model.sessions().activeSession.set(sessionRecord("s-1", id(), "active"));
    return model;
  }

  const std::string& id() const { return mac_.device.id; }

  FakeControlPlane host_;
  ControllerHarness h_;
  LocalNetworkMac mac_;
};

TEST_F(SessionRefreshTest, WithoutASessionNothingIsAsked) {
  auto& model = h_.make();
  h_.await(model.refreshActiveSession());
  EXPECT_TRUE(host_.requests().empty());
  EXPECT_FALSE(model.lastMessage());
  EXPECT_FALSE(model.screenPreviewLoopRunning());
}

TEST_F(SessionRefreshTest, AnActiveSessionRestartsThePreview) {
  auto& model = liveModel();
  // The refresh's read, then the preview's immediate round and its loop's
  // first round; the Mac has no frame yet.
  for (int i = 0; i < 3; ++i)
    host_.enqueue("GET", "/v1/controllers/sessions/s-1", sessionReply(sessionRecord("s-1", id(), "active")));
  for (int i = 0; i < 2; ++i)
    host_.enqueue("GET", "/v1/controllers/sessions/s-1/screen/latest", CannedReply::json(503, R"({"error":"busy"})"));
  h_.await(model.refreshActiveSession());
  EXPECT_TRUE(model.screenPreviewLoopRunning());
  EXPECT_TRUE(h_.runUntil([&] { return host_.requestsTo("GET", "/v1/controllers/sessions/s-1").size() == 3; }));
  EXPECT_EQ(model.sessions().activeSession()->status, "active");
  EXPECT_TRUE(host_.requestsTo("POST", "/v1/controllers/sessions").empty());
}

TEST_F(SessionRefreshTest, AnyOtherEndShowsItsEndStateAndStopsThePreview) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<std::string> endedReason;
    bool anotherMacSelected;
    const char* message;
  };
  const Case cases[] = {
      {"ended by the user", "ended", "user_ended", false, "Session disconnected"},
      {"ended without a reason", "ended", std::nullopt, false, "Session disconnected"},
      {"failed", "failed", std::nullopt, false, "Session failed"},
      {"cancelled", "cancelled", std::nullopt, false, "Session cancelled"},
      {"some other status", "paused", std::nullopt, false, "Session paused"},
      {"dead client while another Mac is selected", "ended", "native_dead_client_timeout", true,
       "Session disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& model = liveModel();
    if (c.anotherMacSelected) {
      Device other = mac_.device;
      other.id = "mac-2";
      model.selectedDevice.set(other);
    }
    host_.enqueue("GET", "/v1/controllers/sessions/s-1",
                  sessionReply(sessionRecord("s-1", id(), c.status, c.endedReason)));
    h_.await(model.refreshActiveSession());
    EXPECT_EQ(model.lastMessage(), c.message);
    EXPECT_FALSE(model.screenPreviewLoopRunning());
    EXPECT_EQ(model.sessions().activeSession()->status, c.status);
    EXPECT_TRUE(host_.requestsTo("POST", "/v1/controllers/sessions").empty());
    EXPECT_FALSE(model.cachedCommandCryptoContextKey());
  }
}

TEST_F(SessionRefreshTest, ASessionEndedAsADeadClientIsReplacedByAFreshOne) {
  auto& model = liveModel();
  // Upper case and spaces around the reason count the same.
  host_.enqueue("GET", "/v1/controllers/sessions/s-1",
                sessionReply(sessionRecord("s-1", id(), "ended", "  NATIVE_DEAD_CLIENT_timeout ")));
  host_.enqueue("POST", "/v1/controllers/sessions", sessionReply(sessionRecord("s-2", id(), "pending")));
  // The Mac agent's confirmation, then the preview's first two rounds.
  for (int i = 0; i < 3; ++i)
    host_.enqueue("GET", "/v1/controllers/sessions/s-2", sessionReply(sessionRecord("s-2", id(), "active")));
  for (int i = 0; i < 2; ++i)
    host_.enqueue("GET", "/v1/controllers/sessions/s-2/screen/latest", CannedReply::json(503, R"({"error":"busy"})"));
  std::vector<std::optional<std::string>> messages;
  auto token = model.registrar().observe([&](std::string_view key, ObservationRegistrar::Phase phase) {
    if (key == "lastMessage" && phase == ObservationRegistrar::Phase::didChange)
      messages.push_back(model.lastMessage.peek());
  });
  h_.await(model.refreshActiveSession());
  EXPECT_EQ(host_.requestsTo("POST", "/v1/controllers/sessions").size(), 1u);
  ASSERT_TRUE(model.sessions().activeSession());
  EXPECT_EQ(model.sessions().activeSession()->id, "s-2");
  EXPECT_EQ(model.sessions().activeSession()->status, "active");
  // The restore says what it does, and its success clears the line.
  const auto restoring = std::find(messages.begin(), messages.end(), "Restoring session after iPhone sleep...");
  ASSERT_NE(restoring, messages.end());
  ASSERT_NE(restoring + 1, messages.end());
  EXPECT_EQ(*(restoring + 1), std::nullopt);
  EXPECT_TRUE(model.screenPreviewLoopRunning());
}

TEST_F(SessionRefreshTest, AFailedReadKeepsThePreviewWatchingAndSaysWhy) {
  auto& model = liveModel();
  host_.enqueue("GET", "/v1/controllers/sessions/s-1", CannedReply::dropped());
  // What the failed read left, read as the refresh ends: the preview it
  // restarts reads the session again on its own, and the fake host knows no
  // s-1 to answer it with.
  struct Left {
    bool previewRunning = false;
    std::optional<std::string> message;
    std::optional<std::string> status;
  } left;
  h_.await([](VantrelAppModel& model, Left& left) -> asio::awaitable<void> {
    co_await model.refreshActiveSession();
    left.previewRunning = model.screenPreviewLoopRunning();
    left.message = model.lastMessage();
    if (const auto& session = model.sessions().activeSession()) left.status = session->status;
  }(model, left));
  EXPECT_TRUE(left.previewRunning);
  ASSERT_TRUE(left.message);
  EXPECT_FALSE(left.message->empty());
  EXPECT_EQ(left.status, "active");
}

}  // namespace
}  // namespace vantrel::test
