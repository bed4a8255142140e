#include "agent/local/LocalHTTPListener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <thread>

#include "agent/local/LocalHTTPFrontDoor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/NewStrand.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

using test::waitUntil;

using namespace std::chrono_literals;
using asio::ip::tcp;

asio::awaitable<LocalRouteReply> echoPeer(const LocalHTTPRequest& request, const LocalRouteMatch&) {
  co_return LocalRouteReply::of(200, request.remotePeer);
}

asio::awaitable<LocalRouteReply> echoBodySize(const LocalHTTPRequest& request, const LocalRouteMatch&) {
  co_return LocalRouteReply::of(201, static_cast<std::int64_t>(request.body.size()));
}

// Holds its request until the gate is cancelled.
asio::awaitable<LocalRouteReply> waitAtGate(asio::steady_timer& gate, std::atomic<int>& waiting) {
  ++waiting;
  std::error_code ignored;
  co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return LocalRouteReply::of(200, std::string("done"));
}

// One io_context thread for the network side, one standing in for the main
// actor; the idle timeout runs on a manual clock.
class LocalHTTPListenerTest : public ::testing::Test {
 protected:
  LocalHTTPListenerTest() {
    dispatcher.setHandler(LocalRoute::createSession, echoBodySize);
    dispatcher.setHandler(LocalRoute::localDevice, echoPeer);
    LocalHTTPFrontDoor::Options doorOptions;
    doorOptions.consolePage = "console";
    doorOptions.blockedPeers.activeBlock = [this](std::string_view client) -> std::optional<SecurityBlock> {
      if (!blockLoopback || client != "127.0.0.1") return std::nullopt;
      return SecurityBlock{std::string(client), "2026-01-01T00:00:00.000Z", std::nullopt, std::nullopt};
    };
    door = std::make_unique<LocalHTTPFrontDoor>(dispatcher, std::move(doorOptions));

    LocalHTTPListenerOptions options;
    options.port = 0;
    options.limits = localHTTPLimits(1024, 4096);
    options.limits.idleTimeout = 30s;
    listener = std::make_unique<LocalHTTPListener>(newStrand(network), main.get_executor(), clock, clock, options,
                                                   door->asHandler());
    auto port = listener->start();
    EXPECT_TRUE(port.ok());
    port_ = port.ok() ? port.value() : 0;
    threads.emplace_back([this] { network.run(); });
    threads.emplace_back([this] { main.run(); });
  }

  ~LocalHTTPListenerTest() override {
    listener.reset();
    networkWork.reset();
    mainWork.reset();
    network.stop();
    main.stop();
    for (auto& t : threads) t.join();
  }

  tcp::socket connect(std::string_view address = "127.0.0.1", std::uint16_t port = 0) {
    tcp::socket socket(client);
    socket.connect(tcp::endpoint(asio::ip::make_address(address), port ? port : port_));
    timeval timeout{5, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
  }

  static std::string readAll(tcp::socket& socket) {
    std::string out;
    asio::error_code error;
    char buffer[4096];
    while (!error) {
      std::size_t n = socket.read_some(asio::buffer(buffer), error);
      out.append(buffer, n);
    }
    return out;
  }

  // Sends `bytes`, optionally says it is done sending, and reads to the close.
  std::string exchange(std::string_view bytes, bool finishSending = false) {
    auto socket = connect();
    asio::write(socket, asio::buffer(bytes));
    if (finishSending) socket.shutdown(tcp::socket::shutdown_send);
    return readAll(socket);
  }

  static std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
  static std::string body(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

  void expectStillServing() {
    std::string reply = exchange("POST /v1/controllers/sessions HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 201 Created");
    EXPECT_EQ(body(reply), "2");
  }

  asio::io_context network;
  asio::io_context main;
  asio::io_context client;
  asio::executor_work_guard<asio::io_context::executor_type> networkWork = asio::make_work_guard(network);
  asio::executor_work_guard<asio::io_context::executor_type> mainWork = asio::make_work_guard(main);
  ManualClock clock;
  LocalRouteDispatcher dispatcher;
  std::unique_ptr<LocalHTTPFrontDoor> door;
  std::unique_ptr<LocalHTTPListener> listener;
  std::atomic<bool> blockLoopback{false};
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads;
};

TEST_F(LocalHTTPListenerTest, AnswersOneRequestPerConnectionAndCloses) {
  std::string page = exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
  EXPECT_EQ(body(page), "console");
  EXPECT_NE(page.find("X-Frame-Options: DENY\r\n"), std::string::npos);

  // A second request on the same connection is never read.
  std::string two = exchange("OPTIONS /x HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusLine(two), "HTTP/1.1 204 No Content");
  EXPECT_EQ(two.find("HTTP/1.1", 5), std::string::npos);
  expectStillServing();
}

TEST_F(LocalHTTPListenerTest, AssemblesARequestSentInPieces) {
  auto socket = connect();
  for (std::string_view piece :
       {"POST /v1/controllers/ses", "sions HTTP/1.1\r\nContent-Le", "ngth: 5\r\n\r", "\nab", "cde"}) {
    asio::write(socket, asio::buffer(piece));
    // Apart in time, so the server reads each piece on its own.
    std::this_thread::sleep_for(20ms);
  }
  std::string reply = readAll(socket);
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 201 Created");
  EXPECT_EQ(body(reply), "5");
}

struct BadInputCase {
  std::string_view name;
  std::string bytes;
  bool finishSending;
};

const BadInputCase kBadInputs[] = {
    {"OversizedHead", std::string(3000, 'A'), false},
    {"OversizedHeadWithTerminator", "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n", false},
    {"OversizedContentLength", "POST /v1/controllers/sessions HTTP/1.1\r\nContent-Length: 4097\r\n\r\n", false},
    {"OverflowingContentLength", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", false},
    {"ContentLengthLongerThanBody", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true},
    {"GarbageBytes", std::string("\x00\xff\x16\x03\x01 garbage\r\n\r\n", 17), true},
    {"OnlyAMethod", "GET\r\n\r\n", true},
    {"NothingAtAll", "", true},
};

TEST_F(LocalHTTPListenerTest, BadInputGetsBadRequestAndTheServerCarriesOn) {
  for (const auto& c : kBadInputs) {
    std::string reply = exchange(c.bytes, c.finishSending);
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 400 Bad Request") << c.name;
    EXPECT_EQ(body(reply), "") << c.name;
    EXPECT_NE(reply.find("Content-Length: 0\r\n"), std::string::npos) << c.name;
  }
  expectStillServing();
}

TEST_F(LocalHTTPListenerTest, AClientThatStopsSendingIsAnsweredAtTheIdleTimeout) {
  auto socket = connect();
  asio::write(socket, asio::buffer(std::string_view("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc")));
  // The server accepts, reads and waits again, all before the clock moves:
  // deadlines armed after the move would fall past the end of the test.
  ASSERT_TRUE(waitUntil("the connection to be accepted", [&] { return listener->openConnections() == 1; }));
  // Reading and arming its deadline leave nothing to watch from here.
  std::this_thread::sleep_for(100ms);
  clock.advance(29s);
  // Nothing may answer before the idle time: only time shows it.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(socket.available(), 0u);
  EXPECT_EQ(listener->openConnections(), 1u);

  clock.advance(1s);
  std::string reply = readAll(socket);
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 400 Bad Request");
  expectStillServing();
}

TEST_F(LocalHTTPListenerTest, BlockedPeerIsRefused) {
  blockLoopback = true;
  std::string reply = exchange("OPTIONS / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(body(reply), R"({"error":"remote_peer_blocked"})");
  blockLoopback = false;
  expectStillServing();
}

TEST_F(LocalHTTPListenerTest, APeerWithTooManyRequestsInTheHandlerIsToldItIsBusy) {
  asio::steady_timer gate(main, asio::steady_timer::time_point::max());
  std::atomic<int> waiting{0};
  dispatcher.setHandler(LocalRoute::controllerDevices,
                        [&](const LocalHTTPRequest&, const LocalRouteMatch&) { return waitAtGate(gate, waiting); });
  LocalHTTPListenerOptions options;
  options.port = 0;
  options.limits = localHTTPLimits(1024, 4096);
  options.limits.admission.maximumRouteWorkPerPeer = 1;
  LocalHTTPListener tight(newStrand(network), main.get_executor(), clock, clock, options, door->asHandler());
  auto port = tight.start();
  ASSERT_TRUE(port.ok());
  constexpr std::string_view kRequest = "GET /v1/controllers/devices HTTP/1.1\r\n\r\n";
  auto first = connect("127.0.0.1", port.value());
  asio::write(first, asio::buffer(kRequest));
  ASSERT_TRUE(waitUntil("the first request in the handler", [&] { return waiting == 1; }));

  auto second = connect("127.0.0.1", port.value());
  asio::write(second, asio::buffer(kRequest));
  std::string busy = readAll(second);
  EXPECT_EQ(statusLine(busy), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(body(busy), R"({"error":"busy"})");
  EXPECT_NE(busy.find("Content-Length: 16\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n"),
            std::string::npos)
      << busy;

  asio::post(main, [&] { gate.cancel(); });
  std::string done = readAll(first);
  EXPECT_EQ(statusLine(done), "HTTP/1.1 200 OK");
  EXPECT_EQ(body(done), R"("done")");
  // Its slot is free again.
  waiting = 0;
  auto third = connect("127.0.0.1", port.value());
  asio::write(third, asio::buffer(std::string_view("OPTIONS / HTTP/1.1\r\n\r\n")));
  EXPECT_EQ(statusLine(readAll(third)), "HTTP/1.1 204 No Content");
}

TEST_F(LocalHTTPListenerTest, LoopbackPeersOfBothFamiliesAreLocal) {
  std::string reply = exchange("GET /v1/local/device HTTP/1.1\r\n\r\n");
  EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(body(reply).starts_with("\"127.0.0.1:")) << reply;

  LocalHTTPListenerOptions options;
  options.address = "::1";
  options.port = 0;
  LocalHTTPListener v6(newStrand(network), main.get_executor(), clock, clock, options, door->asHandler());
  auto port = v6.start();
  if (!port.ok()) GTEST_SKIP() << "no IPv6 loopback: " << port.error();
  auto socket = connect("::1", port.value());
  asio::write(socket, asio::buffer(std::string_view("GET /v1/local/device HTTP/1.1\r\n\r\n")));
  std::string v6Reply = readAll(socket);
  EXPECT_EQ(statusLine(v6Reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(body(v6Reply).starts_with("\"[::1]:")) << v6Reply;
}

TEST_F(LocalHTTPListenerTest, StopClosesOpenConnections) {
  auto socket = connect();
  asio::write(socket, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
  ASSERT_TRUE(waitUntil("the connection to be accepted", [&] { return listener->openConnections() == 1; }));
  listener->stop();
  EXPECT_EQ(readAll(socket), "");
  tcp::socket late(client);
  asio::error_code error;
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), error);
  EXPECT_TRUE(error);
}

struct PortCase {
  std::optional<std::string> value;
  std::uint16_t port;
};

const PortCase kPortCases[] = {
    {std::nullopt, 57852}, {"", 57852},      {"57999", 57999}, {"+57999", 57999}, {" 57999", 57852},
    {"abc", 57852},        {"70000", 57852}, {"-1", 57852},    {"0", 0},          {"99999999999999999999", 57852},
};

TEST(LocalPortTest, ConfiguredLocalPort) {
  for (const auto& c : kPortCases) {
    std::map<std::string, std::string, std::less<>> env;
    if (c.value) env.emplace("VANTREL_LOCAL_PORT", *c.value);
    EXPECT_EQ(configuredLocalPort(environmentFrom(env)), c.port) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace vantrel
