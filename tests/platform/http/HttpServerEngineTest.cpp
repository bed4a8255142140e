// The server stack's connection engine on a scripted connection and a manual
// clock: how much it asks to read, and when a kept connection's deadlines
// start again.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Tasks.h"
#include "platform/http/HttpServer.h"
#include "tests/agent/localauth/ScriptedListenerBackend.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A connection the test feeds by hand; it records the most bytes each read
// asked for and what the server wrote.
class ScriptedConnection final : public HttpConnection {
 public:
  std::string peerHost() const override { return "10.0.0.7"; }
  void start() override {}
  void receive(std::size_t, std::size_t maximum, ReceiveCompletion completion) override {
    asked.push_back(maximum);
    pending = std::move(completion);
  }
  void send(Bytes data, bool isComplete, SendCompletion completion) override {
    sent += stringFromBytes(data);
    finalSent = finalSent || isComplete;
    if (holdSends) {
      heldSend = std::move(completion);
      return;
    }
    completion({});
  }
  void cancel() override {
    pending = nullptr;
    cancelled = true;
  }

  // Hands the pending read `bytes` (at most what it asked for).
  void deliver(const std::string& bytes) {
    ASSERT_TRUE(pending) << "no read pending";
    ASSERT_LE(bytes.size(), asked.back());
    auto completion = std::move(pending);
    pending = nullptr;
    completion(bytesFromString(bytes), false, {});
  }

  std::vector<std::size_t> asked;
  ReceiveCompletion pending;
  std::string sent;
  bool finalSent = false;
  // Keeps the send in flight (a peer that has not taken the bytes yet).
  bool holdSends = false;
  SendCompletion heldSend;
  bool cancelled = false;
};

class HttpServerEngineTest : public ::testing::Test {
 protected:
  // Answers "<method> <path> <body length>", after `handlerDelay` on the
  // clock when set.
  void start(HttpServerLimits limits) {
    HttpServerOptions options;
    options.limits = limits;
    options.clock = &clock_;
    options.sleeper = &clock_;
    options.backendFactory =
        [backend = backend_](std::uint16_t) -> Result<std::shared_ptr<HttpListenerBackend>, std::string> {
      return std::shared_ptr<HttpListenerBackend>(backend);
    };
    auto handler = [this](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
      if (handlerDelay > Sleeper::Duration::zero()) co_await sleepFor(clock_, handlerDelay);
      auto reply = HttpServerResponse::text(
          200, request.method + " " + request.path + " " + std::to_string(request.body.size()));
      co_await writer.send(std::move(reply));
    };
    server_ = std::make_unique<HttpServer>(context_.get_executor(), std::move(options), std::move(handler));
    ASSERT_TRUE(server_->start().ok());
    backend_->report(HttpListenerState::Kind::ready);
    backend_->deliver(connection_);
    context_.poll();
  }

  ~HttpServerEngineTest() override {
    // Closes what is still open, so no read the test left pending outlives it.
    if (server_) server_->stop();
    settle();
  }

  void settle() {
    context_.restart();
    context_.poll();
  }
  void advance(Sleeper::Duration delta) {
    clock_.advance(delta, [this] { settle(); });
  }

  asio::io_context context_;
  ManualClock clock_;
  Sleeper::Duration handlerDelay{0};
  std::shared_ptr<test::ScriptedBackend> backend_ = std::make_shared<test::ScriptedBackend>();
  std::shared_ptr<ScriptedConnection> connection_ = std::make_shared<ScriptedConnection>();
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerEngineTest, ReadsGrowOnlyAsTheRequestNeeds) {
  HttpServerLimits limits;
  limits.initialReadBytes = 1024;
  limits.maxReadBytes = 8192;
  limits.maxHeadBytes = 16 * 1024;
  limits.maxBodyBytes = 64 * 1024;
  start(limits);

  const std::size_t bodyBytes = 20'000;
  std::string head = "POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\nX-Pad: ";
  head += std::string(5000 - head.size(), 'p') + "\r\n\r\n";
  std::string wire = head + std::string(bodyBytes, 'b');
  auto take = [&](std::size_t n) {
    std::string piece = wire.substr(0, n);
    wire.erase(0, n);
    return piece;
  };

  // A short read keeps the size; a full one doubles it while the head is
  // still coming.
  connection_->deliver(take(100));
  connection_->deliver(take(1024));
  connection_->deliver(take(2048));
  // The rest of the head and the first body bytes: from here the reads ask
  // for what the body still needs, within the limits.
  connection_->deliver(take(4096));
  ASSERT_EQ(wire.size(), 17'736u);
  while (!wire.empty()) connection_->deliver(take(std::min(connection_->asked.back(), wire.size())));
  settle();

  // The kept connection's next request starts small again.
  const std::vector<std::size_t> expected{1024, 1024, 2048, 4096, 8192, 8192, 1352, 1024};
  EXPECT_EQ(connection_->asked, expected);
  EXPECT_TRUE(connection_->sent.ends_with("POST /upload 20000")) << connection_->sent;
}

TEST_F(HttpServerEngineTest, AKeptConnectionsDeadlinesStartAgainAtEachRequest) {
  HttpServerLimits limits;
  limits.headDeadline = 5s;
  limits.bodyDeadline = 5s;
  limits.keepAlive = true;
  handlerDelay = 4s;
  start(limits);

  connection_->deliver("GET /one HTTP/1.1\r\n\r\n");
  settle();
  advance(4s);  // the reply goes out 4 s after the accept
  EXPECT_TRUE(connection_->sent.ends_with("GET /one 0")) << connection_->sent;
  EXPECT_FALSE(connection_->finalSent);

  // 8 s after the accept, but 4 s after the last reply: still in time.
  advance(4s);
  ASSERT_FALSE(connection_->cancelled);
  connection_->deliver("GET /two HTTP/1.1\r\nConnection: close\r\n\r\n");
  settle();
  advance(4s);
  EXPECT_TRUE(connection_->sent.ends_with("GET /two 0")) << connection_->sent;
  EXPECT_TRUE(connection_->finalSent);

  // A kept connection that sends nothing is closed once the head deadline
  // passes, without a reply (the general server answers no deadline).
  auto idle = std::make_shared<ScriptedConnection>();
  backend_->deliver(idle);
  settle();
  advance(4'999ms);
  EXPECT_FALSE(idle->cancelled);
  advance(1ms);
  EXPECT_TRUE(idle->cancelled);
  EXPECT_EQ(idle->sent, "");
}

TEST_F(HttpServerEngineTest, AReplyHandedOverFreesItsRouteSlotBeforeItHasGoneOut) {
  HttpServerLimits limits;
  limits.keepAlive = false;
  limits.admission.maximumRouteWork = 1;
  limits.admission.maximumRouteWorkPerPeer = 1;
  start(limits);
  connection_->holdSends = true;

  connection_->deliver("GET /one HTTP/1.1\r\n\r\n");
  settle();
  ASSERT_TRUE(connection_->heldSend) << connection_->sent;
  // The peer may read this reply and send its next request before the send
  // completes here: that request must not find its peer's slot still taken.
  EXPECT_EQ(server_->admission().activeRoutes(), 0u);
  auto next = std::make_shared<ScriptedConnection>();
  backend_->deliver(next);
  settle();
  next->deliver("GET /two HTTP/1.1\r\n\r\n");
  settle();
  EXPECT_TRUE(next->sent.starts_with("HTTP/1.1 200 OK")) << next->sent;
  EXPECT_TRUE(next->sent.ends_with("GET /two 0")) << next->sent;

  auto held = std::move(connection_->heldSend);
  held({});
  settle();
  EXPECT_TRUE(connection_->finalSent);
  EXPECT_EQ(server_->admission().activeRoutes(), 0u);
}

TEST_F(HttpServerEngineTest, ARequestBeyondItsPeersRouteSlotsIsAnsweredBusy) {
  HttpServerLimits limits;
  limits.keepAlive = false;
  limits.admission.maximumRouteWork = 4;
  limits.admission.maximumRouteWorkPerPeer = 1;
  handlerDelay = 1s;
  start(limits);

  connection_->deliver("GET /slow HTTP/1.1\r\n\r\n");
  settle();
  EXPECT_EQ(server_->admission().activeRoutes(), 1u);
  auto second = std::make_shared<ScriptedConnection>();
  backend_->deliver(second);
  settle();
  second->deliver("GET /two HTTP/1.1\r\n\r\n");
  settle();
  EXPECT_TRUE(second->sent.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << second->sent;
  EXPECT_TRUE(second->finalSent);

  // The slot stays taken until the slow handler has answered.
  advance(1s);
  EXPECT_TRUE(connection_->sent.ends_with("GET /slow 0")) << connection_->sent;
  EXPECT_EQ(server_->admission().activeRoutes(), 0u);
}

}  // namespace
}  // namespace vantrel
