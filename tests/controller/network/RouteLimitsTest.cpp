// Every route client's limits, on the real transport: an exchange ends when
// nothing arrives for 12 s, and when it takes 24 s in all however steadily
// it moves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>

#include "controller/model/ModelServices.h"
#include "core/concurrency/ManualClock.h"
#include "core/identity/DeviceIdentity.h"
#include "platform/http/CurlTransport.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/ServerThread.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// A loopback listener whose connections the kernel accepts and nobody
// answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(RouteLimitsTest, ASavedRouteToASilentHostFailsAfterTwelveSeconds) {
  SilentListener silent;
  ControllerHarness h;
  auto& m = h.make();
  Device device;
  device.id = "A";
  device.name = "Studio";
  device.publicKey = DeviceIdentity::generate().publicKeyBase64URL();
  const DirectInternetMac route{device,
                                silent.baseURL(),
                                std::string(43, 'T'),
                                "2026-01-01T00:00:00.000Z",
                                "2026-01-01T00:00:00.000Z",
                                DirectAccessRouteKind::integratedWireGuard,
                                DirectAccessHostProtocol::localV2};
  bool finished = false;
  const auto started = std::chrono::steady_clock::now();
  asio::co_spawn(h.main().asioExecutor(), m.checkSavedRouteAvailability(route),
                 [&](std::exception_ptr) { finished = true; });
  ASSERT_TRUE(h.runUntil([&] { return finished; }, 60s)) << "the route call never ended";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(m.lastMessage(), "Built-in Secure Tunnel route unavailable: The request timed out.");
  EXPECT_GE(took, 11500ms);
  EXPECT_LT(took, 20s);
}

TEST(RouteLimitsTest, AnExchangeThatKeepsTricklingEndsAtTwentyFourSecondsInAll) {
  // A reply that never ends: a byte every 20 ms.
  ServerThread server([](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
    co_await writer.startStream(200, {{"Content-Type", "text/plain"}});
    for (int i = 0; i < 3000; ++i) {
      if (!co_await writer.pause(20ms) || !co_await writer.writeChunk("x")) break;
    }
  });
  ManualClock clock{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  auto route = makeControllerRouteSession(
      std::make_shared<CurlTransport>(test::httpRuntime(), CurlTransportOptions{std::nullopt, &clock}));
  HttpRequest request;
  request.url = server.baseURL() + "/trickle";
  asio::io_context context;
  std::optional<Result<HttpResponse, TransferError>> outcome;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { outcome.emplace(co_await route->send(request)); }, asio::detached);
  // The manual clock runs 25 times faster than the bytes arrive: never idle
  // for 12 s, yet past 24 s in all after about a second. It stops just past
  // the limit, so a transfer thread that is late to look at it on a loaded
  // machine still sees the limit passed by half a second and no more.
  const auto start = clock.now();
  const auto realStart = std::chrono::steady_clock::now();
  while (!outcome && std::chrono::steady_clock::now() - realStart < 30s) {
    context.run_for(20ms);
    context.restart();
    if (clock.now() - start < 24500ms) clock.advance(500ms);
  }
  ASSERT_TRUE(outcome) << "the exchange never ended";
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().kind, TransferError::Kind::timedOut);
  EXPECT_EQ(outcome->error().description, "The request timed out.");
  EXPECT_GE(clock.now() - start, 24s);
  EXPECT_LT(clock.now() - start, 25s);
}

}  // namespace
}  // namespace vantrel::test
