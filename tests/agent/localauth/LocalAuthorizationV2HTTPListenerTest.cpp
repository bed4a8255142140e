#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Tasks.h"
#include "tests/agent/localauth/LoopbackClient.h"
#include "tests/agent/localauth/ScriptedListenerBackend.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

using test::waitUntil;

using test::ScriptedBackend;

using namespace std::chrono_literals;
using test::LoopbackClient;
using Response = LocalAuthorizationV2HTTPResponse;

// The manual clock as the deadline sleeper, counting how often the handlers
// armed a deadline so a test knows its bytes were taken in. A handler arms
// relative to its own reading of the clock, so a test moves the clock only
// once the count says the arming is done.
class CountingSleeper final : public Sleeper {
 public:
  explicit CountingSleeper(ManualClock& clock) : clock_(clock) {}
  SleepHandle schedule(Duration delay, Wake wake) override {
    SleepHandle handle = clock_.schedule(delay, std::move(wake));
    ++scheduled;
    return handle;
  }
  std::atomic<int> scheduled{0};

 private:
  ManualClock& clock_;
};

// What the test route saw and how it behaves.
struct RouteScript {
  Sleeper* gate = nullptr;  // when set, each route waits an hour on it
  std::atomic<int> started{0};
  std::atomic<int> cancelled{0};
  std::mutex mutex;
  std::vector<LocalAuthorizationV2HTTPRequest> requests;
};

asio::awaitable<Response> scriptedRoute(RouteScript* script, LocalAuthorizationV2HTTPRequest request) {
  {
    std::lock_guard lock(script->mutex);
    script->requests.push_back(request);
  }
  ++script->started;
  if (script->gate) {
    try {
      co_await sleepFor(*script->gate, 1h);
    } catch (...) {
      ++script->cancelled;
      throw;
    }
  }
  co_return Response{200, bytesFromString(request.method + " " + request.path + " from " + request.firstSeenAddress),
                     "text/plain"};
}

const std::string kDiscovery = "GET /v2/authorization/discovery HTTP/1.1\r\nHost: localhost\r\n\r\n";

class LocalAuthorizationV2HTTPListenerTest : public ::testing::Test {
 protected:
  LocalAuthorizationV2HTTPListenerTest() : sleeper_(clock_) { runtime_.start(); }

  ~LocalAuthorizationV2HTTPListenerTest() override {
    if (listener_) {
      listener_->stop();
      listener_.reset();
    }
    runtime_.stop();
    runtime_.join();
  }

  void start(LocalAuthorizationV2HTTPAdmission::Limits limits = {}) {
    LocalAuthorizationV2HTTPListenerOptions options;
    options.port = 0;
    options.address = "127.0.0.1";
    options.clock = &clock_;
    options.sleeper = &sleeper_;
    options.limits.admission = limits;
    auto* script = &script_;
    listener_ = std::make_unique<LocalAuthorizationV2HTTPListener>(
        main_, runtime_, [script](LocalAuthorizationV2HTTPRequest r) { return scriptedRoute(script, std::move(r)); },
        std::make_shared<LocalAuthorizationV2HTTPPortBox>(), options);
    listener_->setOnStateChange([this](const LocalAuthorizationV2HTTPListenerState& s) { states_.push_back(s.kind); });
    ASSERT_TRUE(listener_->start().ok());
    ASSERT_TRUE(waitForState(LocalAuthorizationV2HTTPListenerState::Kind::ready));
  }

  bool waitForState(LocalAuthorizationV2HTTPListenerState::Kind kind) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
      main_.runFor(5ms);
      if (!states_.empty() && states_.back() == kind) return true;
    }
    return false;
  }

  std::uint16_t port() const { return listener_->portBox()->value(); }
  LocalAuthorizationV2HTTPAdmission& admission() { return *listener_->admission(); }

  // Connects and waits until the server has taken the connection in.
  std::unique_ptr<LoopbackClient> admitted(const char* from = "127.0.0.1") {
    const auto before = admission().activeConnections();
    const int armed = sleeper_.scheduled;
    auto client = std::make_unique<LoopbackClient>(port(), from);
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(waitUntil(
        "admission().activeConnections() == before + 1 && sleeper_.scheduled > armed",
        [&] { return admission().activeConnections() == before + 1 && sleeper_.scheduled > armed; },
        std::chrono::seconds(2)));
    return client;
  }

  void advance(Sleeper::Duration delta) { clock_.advance(delta); }

  IoRuntime runtime_{2};
  IoContextMainExecutor main_;
  ManualClock clock_;
  CountingSleeper sleeper_;
  RouteScript script_;
  std::vector<LocalAuthorizationV2HTTPListenerState::Kind> states_;
  std::unique_ptr<LocalAuthorizationV2HTTPListener> listener_;
};

std::string statusLineOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST_F(LocalAuthorizationV2HTTPListenerTest, AnswersOneRequestAndCloses) {
  start();
  EXPECT_NE(port(), kLocalAuthorizationV2Port);
  LoopbackClient client(port());
  ASSERT_TRUE(client.send(kDiscovery));
  auto reply = client.read();
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 46\r\nConnection: close\r\n"
            "Cache-Control: no-store\r\n\r\nGET /v2/authorization/discovery from 127.0.0.1");
  EXPECT_TRUE(waitUntil(
      "admission().activeConnections() == 0 && admission().activeRoutes() == 0",
      [&] { return admission().activeConnections() == 0 && admission().activeRoutes() == 0; },
      std::chrono::seconds(2)));
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, RefusesBadInputWith400AndStaysUp) {
  start();
  static const char kTLSHello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n";
  const std::string cases[] = {
      std::string(kTLSHello, sizeof kTLSHello - 1),
      "POST /v2/authorization/attempt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 262145\r\n\r\n",
      "GET /v2/authorization/discovery HTTP/1.1\r\nHost: example.com\r\n\r\n",
      std::string(9'000, 'A'),
  };
  for (const auto& bytes : cases) {
    LoopbackClient client(port());
    ASSERT_TRUE(client.send(bytes));
    auto reply = client.read();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(statusLineOf(reply.bytes), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(reply.bytes.ends_with(R"({"error":"authorization_failed"})"));
  }
  EXPECT_EQ(script_.started, 0);
  LoopbackClient after(port());
  ASSERT_TRUE(after.send(kDiscovery));
  EXPECT_EQ(statusLineOf(after.read().bytes), "HTTP/1.1 200 OK");
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, AStreamEndingEarlyGets400) {
  start();
  LoopbackClient client(port());
  ASSERT_TRUE(
      client.send("POST /v2/authorization/exchange HTTP/1.1\r\nHost: localhost\r\nContent-Length: 9\r\n\r\nabc"));
  client.finishSending();
  auto reply = client.read();
  EXPECT_EQ(statusLineOf(reply.bytes), "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(reply.closed);
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, LimitsConnectionsPerPeerAndOverall) {
  start();
  std::vector<std::unique_ptr<LoopbackClient>> open;
  for (int i = 0; i < 4; ++i) open.push_back(admitted("127.0.0.1"));
  // The fifth from the same peer is closed without a reply...
  LoopbackClient fifth(port(), "127.0.0.1");
  auto refused = fifth.read();
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  // ...while other peers are still let in, up to sixteen in all.
  const char* peers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const char* peer : peers) {
    for (int i = 0; i < 4; ++i) open.push_back(admitted(peer));
  }
  EXPECT_EQ(admission().activeConnections(), 16u);
  LoopbackClient seventeenth(port(), "127.0.0.5");
  auto overall = seventeenth.read();
  EXPECT_TRUE(overall.closed);
  EXPECT_EQ(overall.bytes, "");
  // Those admitted are still served.
  ASSERT_TRUE(open.front()->send(kDiscovery));
  EXPECT_EQ(statusLineOf(open.front()->read().bytes), "HTTP/1.1 200 OK");
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, AThirdRoutedRequestFromOnePeerGets503) {
  ManualClock gate;
  script_.gate = &gate;
  start();
  LoopbackClient first(port());
  LoopbackClient second(port());
  ASSERT_TRUE(first.send(kDiscovery));
  ASSERT_TRUE(second.send(kDiscovery));
  ASSERT_TRUE(waitUntil(
      "script_.started == 2", [&] { return script_.started == 2; }, std::chrono::seconds(2)));
  LoopbackClient third(port());
  ASSERT_TRUE(third.send(kDiscovery));
  auto refused = third.read();
  EXPECT_EQ(statusLineOf(refused.bytes), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(refused.closed);
  // Another peer still gets route work.
  LoopbackClient elsewhere(port(), "127.0.0.2");
  ASSERT_TRUE(elsewhere.send(kDiscovery));
  // Each route counts itself started just before it waits on the gate.
  ASSERT_TRUE(waitUntil(
      "script_.started == 3 && gate.pendingSleepers() == 3",
      [&] { return script_.started == 3 && gate.pendingSleepers() == 3; }, std::chrono::seconds(2)));

  gate.advance(1h);
  EXPECT_EQ(statusLineOf(first.read().bytes), "HTTP/1.1 200 OK");
  EXPECT_EQ(statusLineOf(second.read().bytes), "HTTP/1.1 200 OK");
  EXPECT_EQ(statusLineOf(elsewhere.read().bytes), "HTTP/1.1 200 OK");
  EXPECT_TRUE(waitUntil(
      "admission().activeRoutes() == 0", [&] { return admission().activeRoutes() == 0; }, std::chrono::seconds(2)));
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, ASilentClientGets408AtFiveSeconds) {
  start();
  auto client = admitted();
  advance(4'999ms);
  EXPECT_TRUE(client->quietFor(100ms));
  advance(1ms);
  auto reply = client->read();
  EXPECT_EQ(statusLineOf(reply.bytes), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(reply.bytes.ends_with(R"({"error":"authorization_failed"})"));
  EXPECT_TRUE(reply.closed);
  EXPECT_TRUE(waitUntil(
      "admission().activeConnections() == 0", [&] { return admission().activeConnections() == 0; },
      std::chrono::seconds(2)));
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, ABodyThatStallsGets408TenSecondsAfterTheHead) {
  start();
  auto client = admitted();
  advance(3s);
  int armed = sleeper_.scheduled;
  ASSERT_TRUE(
      client->send("POST /v2/authorization/exchange HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nab"));
  ASSERT_TRUE(waitUntil(
      "sleeper_.scheduled > armed", [&] { return sleeper_.scheduled > armed; }, std::chrono::seconds(2)));
  // Past the head deadline, but the head is in: the body has until 13 s.
  advance(9'900ms);
  EXPECT_TRUE(client->quietFor(100ms));
  advance(100ms);
  EXPECT_EQ(statusLineOf(client->read().bytes), "HTTP/1.1 408 Request Timeout");
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, SegmentsDoNotExtendTheWholeRequestDeadline) {
  start();
  auto client = admitted();
  const std::string head = "POST /v2/authorization/exchange HTTP/1.1\r\nHost: localhost\r\nContent-Length: 40\r\n\r\n";
  // The head dribbles in over 4.5 s, then the body one byte a second.
  for (std::size_t i = 0; i < head.size(); i += 10) {
    int armed = sleeper_.scheduled;
    ASSERT_TRUE(client->send(head.substr(i, 10)));
    ASSERT_TRUE(waitUntil(
        "sleeper_.scheduled > armed", [&] { return sleeper_.scheduled > armed; }, std::chrono::seconds(2)));
    advance(500ms);
  }
  bool answered = false;
  for (int second = 0; second < 20 && !answered; ++second) {
    int armed = sleeper_.scheduled;
    if (!client->send("x")) break;
    if (!waitUntil(
            "sleeper_.scheduled > armed", [&] { return sleeper_.scheduled > armed; }, std::chrono::seconds(2)))
      break;
    advance(1s);
    answered = !client->quietFor(50ms);
  }
  // The body deadline (head + 10 s) comes before the whole-request one.
  auto reply = client->read();
  EXPECT_EQ(statusLineOf(reply.bytes), "HTTP/1.1 408 Request Timeout");
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, ARouteStillRunningAtTwentySecondsIsAnswered408AndCancelled) {
  ManualClock gate;
  script_.gate = &gate;
  start();
  auto client = admitted();
  advance(4s);
  const int armed = sleeper_.scheduled;
  ASSERT_TRUE(client->send(kDiscovery));
  ASSERT_TRUE(waitUntil(
      "script_.started == 1 && sleeper_.scheduled > armed",
      [&] { return script_.started == 1 && sleeper_.scheduled > armed; }, std::chrono::seconds(2)));
  advance(15'900ms);
  EXPECT_TRUE(client->quietFor(100ms));
  advance(100ms);
  auto reply = client->read();
  EXPECT_EQ(statusLineOf(reply.bytes), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(reply.closed);
  EXPECT_TRUE(waitUntil(
      "script_.cancelled == 1", [&] { return script_.cancelled == 1; }, std::chrono::seconds(2)));
  EXPECT_TRUE(waitUntil(
      "admission().activeRoutes() == 0 && admission().activeConnections() == 0",
      [&] { return admission().activeRoutes() == 0 && admission().activeConnections() == 0; },
      std::chrono::seconds(2)));
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, StopClosesConnectionsWithoutRepliesAndStartMakesANewSocket) {
  start();
  auto client = admitted();
  const auto firstPort = port();
  listener_->stop();
  auto reply = client->read();
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(admission().stopped());
  LoopbackClient late(firstPort);
  EXPECT_FALSE(late.connected() && late.send(kDiscovery) && !late.read().bytes.empty());

  states_.clear();
  ASSERT_TRUE(listener_->start().ok());
  ASSERT_TRUE(waitForState(LocalAuthorizationV2HTTPListenerState::Kind::ready));
  LoopbackClient again(port());
  ASSERT_TRUE(again.send(kDiscovery));
  EXPECT_EQ(statusLineOf(again.read().bytes), "HTTP/1.1 200 OK");
}

TEST_F(LocalAuthorizationV2HTTPListenerTest, StartFailsWhenThePortIsTaken) {
  start();
  LocalAuthorizationV2HTTPListenerOptions options;
  options.port = port();
  options.address = "127.0.0.1";
  LocalAuthorizationV2HTTPListener second(
      main_, runtime_, [](LocalAuthorizationV2HTTPRequest) -> asio::awaitable<Response> { co_return Response{}; },
      nullptr, options);
  auto started = second.start();
  EXPECT_FALSE(started.ok());
  EXPECT_FALSE(second.started());
  EXPECT_TRUE(second.admission()->stopped());
}

class ScriptedConnection final : public LocalAuthorizationV2HTTPConnection {
 public:
  std::string peerHost() const override { return "10.0.0.9"; }
  void start() override {}
  void receive(std::size_t, std::size_t, ReceiveCompletion completion) override {
    std::lock_guard lock(mutex);
    pending = std::move(completion);
    ++receives;
  }
  void send(Bytes data, bool, SendCompletion completion) override {
    sent = true;
    completion({});
  }
  void cancel() override {
    std::lock_guard lock(mutex);
    pending = nullptr;  // the handler is no longer waiting
    cancelled = true;
  }

  std::mutex mutex;
  ReceiveCompletion pending;
  std::atomic<int> receives{0};
  std::atomic<bool> sent{false};
  std::atomic<bool> cancelled{false};
};

TEST_F(LocalAuthorizationV2HTTPListenerTest, AdmitsConnectionsOnlyWhileTheSocketIsReady) {
  auto backend = std::make_shared<ScriptedBackend>();
  LocalAuthorizationV2HTTPListenerOptions options;
  options.port = 0;
  options.clock = &clock_;
  options.sleeper = &sleeper_;
  options.backendFactory =
      [backend](std::uint16_t) -> Result<std::shared_ptr<LocalAuthorizationV2HTTPListenerBackend>, std::string> {
    return std::shared_ptr<LocalAuthorizationV2HTTPListenerBackend>(backend);
  };
  auto* script = &script_;
  listener_ = std::make_unique<LocalAuthorizationV2HTTPListener>(
      main_, runtime_, [script](LocalAuthorizationV2HTTPRequest r) { return scriptedRoute(script, std::move(r)); },
      nullptr, options);
  listener_->setOnStateChange([this](const LocalAuthorizationV2HTTPListenerState& s) { states_.push_back(s.kind); });
  ASSERT_TRUE(listener_->start().ok());

  // Before ready: cancelled at once, nothing read or written.
  auto early = std::make_shared<ScriptedConnection>();
  backend->deliver(early);
  EXPECT_TRUE(early->cancelled);
  EXPECT_EQ(early->receives, 0);

  backend->report(LocalAuthorizationV2HTTPListenerState::Kind::ready);
  ASSERT_TRUE(waitForState(LocalAuthorizationV2HTTPListenerState::Kind::ready));
  EXPECT_EQ(listener_->portBox()->value(), 4242);
  auto admittedConnection = std::make_shared<ScriptedConnection>();
  backend->deliver(admittedConnection);
  EXPECT_EQ(admittedConnection->receives, 1);
  EXPECT_FALSE(admittedConnection->cancelled);

  // A failing socket closes what it admitted, without a reply, and refuses
  // more until it is ready again.
  backend->report(LocalAuthorizationV2HTTPListenerState::Kind::failed);
  EXPECT_TRUE(waitUntil(
      "admittedConnection->cancelled.load()", [&] { return admittedConnection->cancelled.load(); },
      std::chrono::seconds(2)));
  EXPECT_FALSE(admittedConnection->sent);
  auto late = std::make_shared<ScriptedConnection>();
  backend->deliver(late);
  EXPECT_TRUE(late->cancelled);
  backend->report(LocalAuthorizationV2HTTPListenerState::Kind::ready);
  auto again = std::make_shared<ScriptedConnection>();
  backend->deliver(again);
  EXPECT_FALSE(again->cancelled);

  listener_->stop();
  EXPECT_TRUE(backend->cancelled);
  EXPECT_TRUE(waitUntil(
      "again->cancelled.load()", [&] { return again->cancelled.load(); }, std::chrono::seconds(2)));
  EXPECT_FALSE(again->sent);
}

// The admission on its own: closed until opened, limits counted per peer
// key, and stop cancels what it admitted.
TEST(LocalAuthorizationV2HTTPAdmissionTest, CountsPermitsAndCancelsOnStop) {
  LocalAuthorizationV2HTTPAdmission admission;
  EXPECT_FALSE(admission.admitConnection("a", {}, [] {}));
  EXPECT_FALSE(admission.admitRoute("a"));
  admission.open();

  int cancelled = 0;
  std::vector<LocalAuthorizationV2HTTPAdmission::ConnectionPermit> permits;
  for (int i = 0; i < 4; ++i) permits.push_back(*admission.admitConnection("a", {}, [&] { ++cancelled; }));
  EXPECT_FALSE(admission.admitConnection("a", {}, [] {}));
  admission.releaseConnection(permits.back());
  admission.releaseConnection(permits.back());  // twice is harmless
  EXPECT_TRUE(admission.admitConnection("a", {}, [&] { ++cancelled; }));

  auto r1 = admission.admitRoute("a");
  auto r2 = admission.admitRoute("a");
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(admission.admitRoute("a"));
  EXPECT_TRUE(admission.admitRoute("b"));
  admission.releaseRoute(*r1);
  EXPECT_TRUE(admission.admitRoute("a"));

  admission.stop();
  EXPECT_EQ(cancelled, 4);
  EXPECT_EQ(admission.activeConnections(), 0u);
  EXPECT_EQ(admission.activeRoutes(), 3u) << "route permits are released by their work";
  admission.stop();
  EXPECT_EQ(cancelled, 4);
  EXPECT_FALSE(admission.replaceCancel(permits.front(), [] {}));
}

TEST(LocalAuthorizationV2PortTest, ReadsTheOverrideVariable) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
  };
  const Case cases[] = {{std::nullopt, 57952}, {"0", 0},      {"61000", 61000}, {" 8080\n", 8080},
                        {"65536", 57952},      {"-1", 57952}, {"", 57952},      {"http", 57952}};
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> values;
    if (c.value) values.emplace(std::string(kLocalAuthorizationPortVariable), *c.value);
    EXPECT_EQ(localAuthorizationV2PortFromEnvironment(environmentFrom(values)), c.port) << c.value.value_or("unset");
  }
}

}  // namespace
}  // namespace vantrel
