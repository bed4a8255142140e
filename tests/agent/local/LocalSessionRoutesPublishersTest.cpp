// Streaming publishers of local sessions: which kind a session gets, the
// restart of one that stops by itself, and the stops that must not restart.
#include <gtest/gtest.h>

#include "agent/host/StreamingPublishers.h"
#include "agent/local/LocalSessionRoutes.h"
#include "core/api/APIClient.h"
#include "core/model/Sessions.h"
#include "tests/agent/local/FakeLocalSessionPublisherHost.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

class FakePublisher final : public StreamingSessionPublisher {
 public:
  void start() override { ++starts; }
  asio::awaitable<void> stop() override {
    ++stops;
    finish();
    co_return;
  }
  void setOnDidStop(std::function<void()> callback) override { onDidStop_ = std::move(callback); }
  void setOnViewportApplied(std::function<void(const ScreenRect&)> callback) override {
    onViewportApplied = std::move(callback);
  }
  // The publisher's own reaper gave up.
  void finish() {
    if (auto callback = std::exchange(onDidStop_, nullptr)) callback();
  }

  int starts = 0;
  int stops = 0;
  std::function<void(const ScreenRect&)> onViewportApplied;

 private:
  std::function<void()> onDidStop_;
};

struct Made {
  LocalSessionPublishers::Kind kind;
  std::string sessionId;
  std::string baseURL;
  std::string token;
  std::optional<VantrelConnectionPolicy> policy;
  std::optional<std::string> controllerKey;
  std::shared_ptr<FakePublisher> publisher;
};

class FakeFactory final : public StreamingPublisherFactory {
 public:
  std::shared_ptr<StreamingSessionPublisher> makeWebRTCPublisher(const VantrelAPIClient& api,
                                                                 const std::string& agentToken,
                                                                 const std::string& sessionId,
                                                                 VantrelConnectionPolicy connectionPolicy,
                                                                 const std::optional<std::string>& controllerPublicKey,
                                                                 std::function<void()>) override {
    made.push_back({LocalSessionPublishers::Kind::webRTC, sessionId, api.baseURL(), agentToken, connectionPolicy,
                    controllerPublicKey, std::make_shared<FakePublisher>()});
    return made.back().publisher;
  }
  std::shared_ptr<StreamingSessionPublisher> makeNativeVideoPublisher(const VantrelAPIClient& api,
                                                                      const std::string& agentToken,
                                                                      const RemoteSession& session,
                                                                      std::function<void()>) override {
    made.push_back({LocalSessionPublishers::Kind::nativeVideo, session.id, api.baseURL(), agentToken, std::nullopt,
                    std::nullopt, std::make_shared<FakePublisher>()});
    return made.back().publisher;
  }
  std::vector<Made> made;
};

RemoteSession activeSession(std::string id, JSONObject metadata = {}) {
  RemoteSession session;
  session.id = std::move(id);
  session.controllerId = "local-controller-ab";
  session.status = "active";
  session.metadata = std::move(metadata);
  return session;
}

class PublishersTest : public ::testing::Test {
 protected:
  PublishersTest() {
    host_->factoryInUse = &factory_;
    host_->agentToken = "launch-token";
    publishers_.emplace(sessions_, host_);
  }
  void runPending() { host_->runPending(); }
  void end(const std::string& id) {
    RemoteSession record = *sessions_.beginEnd(id).base;
    record.status = "ended";
    sessions_.finishEnd(record);
  }
  RemoteSession started(std::string id, JSONObject metadata = {}) {
    RemoteSession session = activeSession(std::move(id), std::move(metadata));
    sessions_.registerSession(session);
    publishers_->startStreamingPublisher(session);
    return session;
  }

  FakeFactory factory_;
  std::shared_ptr<testing::FakeLocalSessionPublisherHost> host_ =
      std::make_shared<testing::FakeLocalSessionPublisherHost>();
  LocalSessionTable sessions_;
  std::optional<LocalSessionPublishers> publishers_;
};

struct TransportCase {
  const char* name;
  std::optional<JSONValue> videoTransport;
  std::optional<LocalSessionPublishers::Kind> kind;
};

const TransportCase kTransportCases[] = {
    {"NativeMixedCaseSpaced", JSONValue::string(" Native_VideoToolbox\n"), LocalSessionPublishers::Kind::nativeVideo},
    {"WebRTC", JSONValue::string("webrtc"), LocalSessionPublishers::Kind::webRTC},
    {"Auto", JSONValue::string("auto"), LocalSessionPublishers::Kind::webRTC},
    {"Unknown", JSONValue::string("carrier-pigeon"), LocalSessionPublishers::Kind::webRTC},
    {"Empty", JSONValue::string(""), LocalSessionPublishers::Kind::webRTC},
    {"NotAString", JSONValue::boolean(true), LocalSessionPublishers::Kind::webRTC},
    {"Missing", std::nullopt, LocalSessionPublishers::Kind::webRTC},
    // Sealed JPEG frames only: no publisher at all.
    {"FramesOnly", JSONValue::string(" Encrypted_JPEG "), std::nullopt},
};

TEST_F(PublishersTest, VideoTransportChoosesThePublisher) {
  for (const auto& c : kTransportCases) {
    SCOPED_TRACE(c.name);
    JSONObject metadata;
    if (c.videoTransport) metadata["videoTransport"] = *c.videoTransport;
    const std::string id = std::string("local_session_") + c.name;
    started(id, metadata);
    EXPECT_EQ(publishers_->publisherKind(id), c.kind);
    if (c.kind) {
      ASSERT_FALSE(factory_.made.empty());
      EXPECT_EQ(factory_.made.back().sessionId, id);
      EXPECT_EQ(factory_.made.back().publisher->starts, 1);
    }
  }
  EXPECT_EQ(factory_.made.size(), 7u);
}

TEST_F(PublishersTest, WebRTCPublisherGetsTheLoopbackClientTokenPolicyAndKey) {
  started("s1", {{"connectionPolicy", JSONValue::string(" Relay-Allowed ")},
                 {"controllerPublicKey", JSONValue::string("controller-key")}});
  started("s2", {{"controllerPublicKey", JSONValue::string("")}});
  ASSERT_EQ(factory_.made.size(), 2u);
  EXPECT_EQ(factory_.made[0].baseURL, "http://127.0.0.1:57852");
  EXPECT_EQ(factory_.made[0].token, "launch-token");
  EXPECT_EQ(factory_.made[0].policy, VantrelConnectionPolicy::relayAllowed);
  EXPECT_EQ(factory_.made[0].controllerKey, "controller-key");
  EXPECT_EQ(factory_.made[1].policy, VantrelConnectionPolicy::directPreferred);
  EXPECT_EQ(factory_.made[1].controllerKey, std::nullopt);
}

TEST_F(PublishersTest, NoPortNoPublisher) {
  host_->listeningPort.reset();
  started("s1");
  EXPECT_TRUE(factory_.made.empty());
  EXPECT_EQ(publishers_->count(), 0u);
}

TEST_F(PublishersTest, PublisherThatStopsByItselfIsReplacedAfterTheDelay) {
  started("s1");
  auto first = factory_.made.at(0).publisher;
  first->finish();
  EXPECT_EQ(publishers_->publisher("s1"), nullptr);
  ASSERT_EQ(host_->delays.size(), 1u);
  EXPECT_EQ(host_->delays[0], std::chrono::milliseconds(2000));

  runPending();
  ASSERT_EQ(factory_.made.size(), 2u);
  auto second = factory_.made[1].publisher;
  EXPECT_EQ(publishers_->publisher("s1"), second);
  EXPECT_EQ(second->starts, 1);
  EXPECT_TRUE(host_->pending.empty());
}

TEST_F(PublishersTest, LateStopOfAReplacedPublisherIsIgnored) {
  RemoteSession session = started("s1");
  auto old = factory_.made.at(0).publisher;
  // The session gets a new publisher while the old one is still winding down.
  publishers_->startStreamingPublisher(session);
  auto current = factory_.made.at(1).publisher;
  old->finish();
  EXPECT_EQ(publishers_->publisher("s1"), current);
  EXPECT_TRUE(host_->pending.empty());
}

TEST_F(PublishersTest, NoRestartForASessionEndedMeanwhileOrStoppedByItsEnd) {
  started("s1");
  factory_.made.at(0).publisher->finish();
  end("s1");
  runPending();
  EXPECT_EQ(factory_.made.size(), 1u);
  EXPECT_EQ(publishers_->count(), 0u);

  started("s2");
  auto publisher = factory_.made.at(1).publisher;
  test::runAsync([](LocalSessionPublishers& p) -> asio::awaitable<bool> {
    co_await p.stopPublishers("s2");
    co_return true;
  }(*publishers_));
  EXPECT_EQ(publisher->stops, 1);
  EXPECT_EQ(publishers_->count(), 0u);
  EXPECT_TRUE(host_->pending.empty());
}

TEST_F(PublishersTest, LowLatencyInputMarksOnlyALiveSessionOnTheMainExecutor) {
  started("s1");
  started("s2");
  auto live = publishers_->lowLatencyInputAppliedCallback("s1");
  auto gone = publishers_->lowLatencyInputAppliedCallback("s2");
  end("s2");
  live();
  gone();
  EXPECT_FALSE(sessions_.inputApplied("s1"));  // not before the hop
  runPending();
  EXPECT_TRUE(sessions_.inputApplied("s1"));
  EXPECT_FALSE(sessions_.inputApplied("s2"));
}

// The viewport a session's capture follows is read with the session; a
// restarted publisher starts on the whole screen again.
TEST_F(PublishersTest, TheAppliedViewportShowsInTheSessionUntilAPublisherStartsAfresh) {
  started("s1");
  started("s2");
  auto viewportOf = [&](const std::string& id) -> std::optional<JSONValue> {
    auto session = sessions_.lookup(id);
    if (!session) return std::nullopt;
    auto member = session->metadata.find(std::string(LocalSessionPublishers::kCaptureViewportKey));
    if (member == session->metadata.end()) return std::nullopt;
    return member->second;
  };
  EXPECT_FALSE(viewportOf("s1"));
  auto first = factory_.made.at(0).publisher;
  ASSERT_TRUE(first->onViewportApplied);
  first->onViewportApplied({0.25, 0.125, 0.5, 0.625});
  const JSONValue zoomed = JSONValue::object({{"x", JSONValue::number(0.25)},
                                              {"y", JSONValue::number(0.125)},
                                              {"width", JSONValue::number(0.5)},
                                              {"height", JSONValue::number(0.625)}});
  EXPECT_EQ(viewportOf("s1"), zoomed);
  EXPECT_FALSE(viewportOf("s2")) << "another session's capture is its own";

  first->finish();
  runPending();
  ASSERT_EQ(factory_.made.size(), 3u);
  EXPECT_FALSE(viewportOf("s1")) << "the new publisher's capture follows the whole screen";

  // An ended session keeps what it last showed; a late call changes nothing.
  auto second = factory_.made.at(2).publisher;
  second->onViewportApplied({0, 0, 1, 1});
  end("s1");
  second->onViewportApplied({0.5, 0.5, 0.5, 0.5});
  EXPECT_EQ(viewportOf("s1"), JSONValue::object({{"x", JSONValue::number(0)},
                                                 {"y", JSONValue::number(0)},
                                                 {"width", JSONValue::number(1)},
                                                 {"height", JSONValue::number(1)}}));
}

}  // namespace
}  // namespace vantrel
