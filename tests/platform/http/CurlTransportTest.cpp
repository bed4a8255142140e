// The libcurl transport against our own server on 127.0.0.1: whole replies,
// byte bounds, idle limits, cancellation, and what it refuses to do.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/concurrency/ManualClock.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/ServerThread.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

using test::waitUntil;

using namespace std::chrono_literals;
using test::runAsync;
using test::ServerThread;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

// What the server saw of the last request.
struct Seen {
  std::mutex mutex;
  std::vector<HttpServerRequest> requests;
  void add(const HttpServerRequest& r) {
    std::lock_guard lock(mutex);
    requests.push_back(r);
  }
  std::vector<HttpServerRequest> all() {
    std::lock_guard lock(mutex);
    return requests;
  }
};

std::string binaryBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "\xff\xfe\xc3\x28 not utf-8 \x80";
  return bytes;
}

TEST(CurlTransportTest, SendsRequestAndReturnsReplyBytesUnchanged) {
  Seen seen;
  ServerThread server([&](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    seen.add(request);
    // GCC 12 miscompiles braced lists inside co_await operands; build first.
    HttpServerResponse response{201, {{"Content-Type", "application/octet-stream"}, {"X-Reply", "yes"}}, binaryBytes()};
    co_await writer.send(std::move(response));
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.method = "POST";
  request.url = server.baseURL() + "/v1/things/a%2Fb?after=3&x=%20y";
  request.headers = {{"Authorization", "Bearer t0ken"}, {"Content-Type", "application/json"}, {"X-Empty", ""}};
  request.body = binaryBytes();
  auto result = runAsync(transport.send(request));
  ASSERT_TRUE(result.ok()) << result.error().description;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, binaryBytes());
  ASSERT_NE(result->header("x-reply"), nullptr);
  EXPECT_EQ(*result->header("X-REPLY"), "yes");
  EXPECT_EQ(result->contentLength, static_cast<std::int64_t>(binaryBytes().size()));

  auto requests = seen.all();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/things/a%2Fb");
  EXPECT_EQ(r.query, "after=3&x=%20y");
  EXPECT_EQ(r.queryItem("x"), " y");
  EXPECT_EQ(r.body, binaryBytes());
  ASSERT_NE(r.header("authorization"), nullptr);
  EXPECT_EQ(*r.header("authorization"), "Bearer t0ken");
  ASSERT_NE(r.header("x-empty"), nullptr);
  EXPECT_EQ(*r.header("x-empty"), "");
  EXPECT_EQ(r.header("expect"), nullptr);
}

TEST(CurlTransportTest, BodylessPostSendsNoFormContentType) {
  Seen seen;
  ServerThread server([&](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    seen.add(request);
    co_await writer.send(HttpServerResponse::json(200, "{}"));
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.method = "POST";
  request.url = server.baseURL() + "/x";
  auto result = runAsync(transport.send(request));
  ASSERT_TRUE(result.ok()) << result.error().description;
  auto requests = seen.all();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-type"), nullptr);
  EXPECT_EQ(requests[0].body, "");
}

struct BoundCase {
  const char* name;
  std::size_t bodyBytes;
  bool chunked;
  bool accepted;
};
const BoundCase kBoundCases[] = {
    {"ExactlyAtLimit", kMiB, false, true},
    {"OnePastLimit", kMiB + 1, false, false},
    {"ChunkedExactlyAtLimit", kMiB, true, true},
    {"ChunkedOnePastLimit", kMiB + 1, true, false},
    {"EmptyBody", 0, false, true},
};

class CurlTransportBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(CurlTransportBoundTest, RefusesReplyPastMaxBodyBytes) {
  const BoundCase& c = GetParam();
  ServerThread server([&](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
    std::string body(c.bodyBytes, 'x');
    if (!c.chunked) {
      co_await writer.send(HttpServerResponse::text(200, std::move(body)));
      co_return;
    }
    co_await writer.startStream(200, {});
    for (std::size_t at = 0; at < body.size(); at += 100'000) {
      if (!co_await writer.writeChunk(std::string_view(body).substr(at, 100'000))) co_return;
    }
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/big";
  request.maxBodyBytes = kMiB;
  auto result = runAsync(transport.send(request));
  if (c.accepted) {
    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_EQ(result->body.size(), c.bodyBytes);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, TransferError::Kind::tooLarge);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, CurlTransportBoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedURL {
  const char* url;
  const char* reason;
};
const RefusedURL kRefusedURLs[] = {
    {"ftp://127.0.0.1/file", "ftp scheme"},
    {"file:///etc/passwd", "file scheme"},
    {"gopher://127.0.0.1/", "gopher scheme"},
    {"127.0.0.1/v1/x", "no scheme"},
    {"", "empty"},
};

TEST(CurlTransportTest, RefusesSchemesOtherThanHttpAndHttps) {
  CurlTransport transport(test::httpRuntime());
  for (const auto& c : kRefusedURLs) {
    HttpRequest request;
    request.url = c.url;
    auto result = runAsync(transport.send(request));
    ASSERT_FALSE(result.ok()) << c.reason;
    EXPECT_EQ(result.error().kind, TransferError::Kind::unsupportedURL) << c.reason;
  }
}

TEST(CurlTransportTest, DoesNotFollowRedirects) {
  Seen seen;
  ServerThread server([&](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    seen.add(request);
    HttpServerResponse response{302, {{"Location", "/elsewhere"}}, ""};
    co_await writer.send(std::move(response));
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/start";
  request.headers = {{"Authorization", "Bearer secret"}};
  auto result = runAsync(transport.send(request));
  ASSERT_TRUE(result.ok()) << result.error().description;
  EXPECT_EQ(result->status, 302);
  ASSERT_EQ(seen.all().size(), 1u);
  EXPECT_EQ(seen.all()[0].path, "/start");
}

TEST(CurlTransportTest, ReportsRefusedConnection) {
  std::uint16_t port;
  {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto result = runAsync(transport.send(request));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransferError::Kind::cannotConnect);
  // Our own words, not the library's (which name the port and the time taken).
  EXPECT_EQ(result.error().description, "Could not connect to the server.");
}

TEST(CurlTransportTest, HttpsToAPlainServerFailsTheHandshake) {
  // A server that answers plain HTTP at once, whatever it is sent.
  asio::io_context serverContext;
  asio::ip::tcp::acceptor acceptor(serverContext, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread serverThread([&] {
    std::error_code ec;
    asio::ip::tcp::socket socket(serverContext);
    acceptor.accept(socket, ec);
    if (ec) return;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    asio::write(socket, asio::buffer(reply), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    char sink[4096];
    while (!ec) socket.read_some(asio::buffer(sink), ec);
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  request.idleTimeout = 2s;
  auto result = runAsync(transport.send(request));
  serverThread.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransferError::Kind::secureConnection) << result.error().description;
  EXPECT_EQ(result.error().description, "A secure connection to the server could not be made.");
}

// ---- streams ----

// Sends `chunks` pieces `gap` apart, then holds the connection open for
// `holdAfter` (or until the peer goes); records when the peer went.
struct PacedStream {
  int chunks = 3;
  std::chrono::milliseconds gap{50};
  std::chrono::milliseconds holdAfter{0};
  std::atomic<bool> peerClosed{false};
  std::atomic<SteadyClock::rep> peerClosedAt{0};

  HttpHandler handler() {
    return [this](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
      std::vector<HttpHeader> headers{{"Content-Type", "text/event-stream"}};
      co_await writer.startStream(200, std::move(headers));
      for (int i = 0; i < chunks; ++i) {
        if (i > 0 && !co_await writer.pause(gap)) break;
        if (!co_await writer.writeChunk("data: " + std::to_string(i) + "\n\n")) break;
      }
      if (holdAfter.count() > 0) co_await writer.pause(holdAfter);
      if (writer.peerClosed()) {
        peerClosedAt = SteadyClock::now().time_since_epoch().count();
        peerClosed = true;
      }
    };
  }
};

TEST(CurlTransportTest, StreamDeliversHeadThenChunksAndOutlivesTheIdleLimit) {
  PacedStream paced;
  paced.chunks = 6;
  paced.gap = 100ms;
  ServerThread server(paced.handler());
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/events";
  request.idleTimeout = 300ms;  // the whole stream takes longer than this
  int heads = 0;
  std::string received;
  auto status = runAsync(transport.stream(
      request,
      [&](const HttpResponse& head) {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_TRUE(received.empty());
        ASSERT_NE(head.header("content-type"), nullptr);
      },
      [&](std::string_view chunk) {
        received += chunk;
        return true;
      }));
  ASSERT_TRUE(status.ok()) << status.error().description;
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(received, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\ndata: 5\n\n");
}

TEST(CurlTransportTest, StalledStreamTimesOutByTheIdleLimit) {
  PacedStream paced;
  paced.chunks = 1;
  paced.holdAfter = 5s;
  ServerThread server(paced.handler());
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/events";
  request.idleTimeout = 250ms;
  std::string received;
  const auto started = SteadyClock::now();
  auto status = runAsync(transport.stream(request, {}, [&](std::string_view chunk) {
    received += chunk;
    return true;
  }));
  const auto elapsed = SteadyClock::now() - started;
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, TransferError::Kind::timedOut);
  EXPECT_EQ(received, "data: 0\n\n");
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 900ms);
}

TEST(CurlTransportTest, IdleLimitIsMeasuredOnTheInjectedClockAndNeverBoundsTheWholeStream) {
  PacedStream paced;
  paced.chunks = 3;
  paced.gap = 50ms;
  paced.holdAfter = 5s;
  ServerThread server(paced.handler());
  ManualClock clock;
  CurlTransport transport(test::httpRuntime(), CurlTransportOptions{std::nullopt, &clock});
  HttpRequest request;
  request.url = server.baseURL() + "/events";
  request.idleTimeout = 60s;

  asio::io_context context;
  int chunks = 0;
  std::optional<Status<TransferError>> outcome;
  asio::steady_timer stall(context);
  asio::co_spawn(context,
                 transport.stream(request, {},
                                  [&](std::string_view) {
                                    // 50 s between pieces: 150 s in all, yet never 60 s without data.
                                    clock.advance(50s);
                                    if (++chunks == 3) {
                                      stall.expires_after(150ms);
                                      stall.async_wait([&](std::error_code) { clock.advance(61s); });
                                    }
                                    return true;
                                  }),
                 [&](std::exception_ptr, Status<TransferError> s) { outcome = s; });
  const auto started = SteadyClock::now();
  context.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(chunks, 3);
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().kind, TransferError::Kind::timedOut);
  EXPECT_LT(SteadyClock::now() - started, 900ms);
}

TEST(CurlTransportTest, StalledWholeReplyTimesOutToo) {
  ServerThread server([](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
    co_await writer.pause(5s);  // never answers
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/slow";
  request.idleTimeout = 200ms;
  auto result = runAsync(transport.send(request));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransferError::Kind::timedOut);
}

TEST(CurlTransportTest, CancellingMidStreamClosesTheSocketWithinASecond) {
  PacedStream paced;
  paced.chunks = 1;
  paced.holdAfter = 10s;
  ServerThread server(paced.handler());
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/events";

  asio::io_context context;
  asio::cancellation_signal cancel;
  std::optional<Status<TransferError>> outcome;
  SteadyClock::time_point cancelledAt;
  asio::co_spawn(context,
                 transport.stream(request, {},
                                  [&](std::string_view) {
                                    // Cancel from the consumer's executor once data flows.
                                    asio::post(context, [&] {
                                      cancelledAt = SteadyClock::now();
                                      cancel.emit(asio::cancellation_type::terminal);
                                    });
                                    return true;
                                  }),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, Status<TransferError> s) {
                   ASSERT_FALSE(e);
                   outcome = s;
                 }));
  context.run();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().kind, TransferError::Kind::cancelled);

  ASSERT_TRUE(waitUntil(
      "the server to see the connection close", [&] { return paced.peerClosed.load(); }, 1s));
  EXPECT_LT(SteadyClock::time_point(SteadyClock::duration(paced.peerClosedAt.load())) - cancelledAt, 1s);
}

TEST(CurlTransportTest, ConsumerStoppingEndsTheStreamNormallyAndClosesTheSocket) {
  PacedStream paced;
  paced.chunks = 50;
  paced.gap = 20ms;
  ServerThread server(paced.handler());
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/events";
  int chunks = 0;
  auto status = runAsync(transport.stream(request, {}, [&](std::string_view) { return ++chunks < 2; }));
  ASSERT_TRUE(status.ok()) << status.error().description;
  EXPECT_EQ(chunks, 2);
  EXPECT_TRUE(waitUntil(
      "the server to see the connection close", [&] { return paced.peerClosed.load(); }, 1s));
}

TEST(CurlTransportTest, SlowConsumerPausesTheStreamAndLosesNothing) {
  std::string sent;
  for (int i = 0; sent.size() < 3 * kMiB; ++i) sent += std::to_string(i) + ",";
  ServerThread server([&](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
    co_await writer.startStream(200, {});
    for (std::size_t at = 0; at < sent.size(); at += 64 * 1024) {
      if (!co_await writer.writeChunk(std::string_view(sent).substr(at, 64 * 1024))) co_return;
    }
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/bulk";
  request.idleTimeout = 300ms;  // the consumer's stall must not count as idleness
  std::string received;
  auto status = runAsync(transport.stream(request, {}, [&](std::string_view chunk) {
    // Hold up the consumer's executor while the server keeps sending.
    if (received.empty()) std::this_thread::sleep_for(400ms);
    received += chunk;
    return true;
  }));
  ASSERT_TRUE(status.ok()) << status.error().description;
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size();
}

TEST(CurlTransportTest, StreamReportsErrorStatusHeadAndBody) {
  ServerThread server([](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
    co_await writer.send(HttpServerResponse::json(503, "{\"error\":\"busy\"}"));
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/events";
  int status = 0;
  std::string body;
  auto result = runAsync(transport.stream(
      request, [&](const HttpResponse& head) { status = head.status; },
      [&](std::string_view chunk) {
        body += chunk;
        return true;
      }));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body, "{\"error\":\"busy\"}");
}

TEST(CurlTransportTest, DroppedConnectionIsReportedAsLost) {
  ServerThread server([](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
    writer.drop();
    co_return;
  });
  CurlTransport transport(test::httpRuntime());
  HttpRequest request;
  request.url = server.baseURL() + "/drop";
  auto result = runAsync(transport.send(request));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransferError::Kind::connectionLost) << result.error().description;
  EXPECT_EQ(result.error().description, "The network connection was lost.");
}

TEST(CurlTransportTest, ManyConcurrentRequestsShareOneTransport) {
  ServerThread server([](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    co_await writer.send(HttpServerResponse::text(200, request.path));
  });
  CurlTransport transport(test::httpRuntime());
  asio::io_context context;
  int done = 0;
  for (int i = 0; i < 20; ++i) {
    asio::co_spawn(
        context,
        [&, i]() -> asio::awaitable<void> {
          HttpRequest request;
          request.url = server.baseURL() + "/n" + std::to_string(i);
          auto result = co_await transport.send(request);
          EXPECT_TRUE(result.ok());
          if (result.ok()) {
            EXPECT_EQ(result->body, "/n" + std::to_string(i));
          }
          ++done;
        },
        asio::detached);
  }
  context.run();
  EXPECT_EQ(done, 20);
}

// In the agent and the controller the transport runs on the process's
// network runtime, the thread that also runs the coroutines awaiting it:
// whole replies and streams complete there, concurrently, and the transport
// starts no thread of its own.
TEST(CurlTransportTest, OnAGivenRuntimeTransfersRunBesideTheirCallersWithNoThreadOfTheirOwn) {
  ServerThread server([](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    if (request.path == "/stream") {
      co_await writer.startStream(200, {});
      for (int i = 0; i < 5; ++i) {
        if (!co_await writer.writeChunk(std::string(64 * 1024, static_cast<char>('a' + i)))) co_return;
      }
      co_await writer.endStream();
      co_return;
    }
    co_await writer.send(HttpServerResponse::text(200, request.path));
  });
  IoRuntime network(1, "test-network");
  network.start();
  const std::size_t threadsBefore = test::threadCount();
  {
    auto transport = std::make_shared<CurlTransport>(network);
    std::atomic<int> sent{0};
    std::atomic<std::size_t> streamed{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 10; ++i) {
      asio::co_spawn(
          network.executor(),
          [&, i]() -> asio::awaitable<void> {
            HttpRequest request;
            // One by name: the resolver's answer comes back through the runtime too.
            const std::string base = i == 0 ? "http://localhost:" + std::to_string(server.port()) : server.baseURL();
            request.url = base + "/n" + std::to_string(i);
            auto result = co_await transport->send(request);
            if (result.ok() && result->body == "/n" + std::to_string(i)) ++sent;
            request.url = server.baseURL() + "/stream";
            auto status = co_await transport->stream(request, {}, [&](std::string_view chunk) {
              streamed += chunk.size();
              return true;
            });
            EXPECT_TRUE(status.ok());
            ++finished;
          },
          asio::detached);
    }
    ASSERT_TRUE(waitUntil(
        "every request answered", [&] { return finished.load() == 10; }, 30s));
    EXPECT_EQ(sent.load(), 10);
    EXPECT_EQ(streamed.load(), 10u * 5 * 64 * 1024);
    EXPECT_EQ(test::threadCount(), threadsBefore) << test::threadNames();
  }
  network.shutdown();
}

// Holds its own share of the transport, as a fire-and-forget API call's
// copy of the client does.
asio::awaitable<void> requestHoldingTheTransport(std::shared_ptr<CurlTransport> transport, HttpRequest request,
                                                 bool streaming) {
  if (streaming) {
    (void)co_await transport->stream(request, {}, [](std::string_view) { return true; });
  } else {
    (void)co_await transport->send(request);
  }
}

// A context destroyed while one of its coroutines waits on a held request:
// the wait goes with the context, and the transport with it, so the late
// reply is never delivered into the executor that is gone.
TEST(CurlTransportTest, AContextGoneMidRequestDropsTheWaitAndLetsGoOfTheTransport) {
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "stream" : "send");
    std::atomic<bool> arrived{false};
    std::atomic<bool> release{false};
    std::atomic<bool> handled{false};
    ServerThread server([&](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
      arrived = true;
      bool open = true;
      while (open && !release) open = co_await writer.pause(10ms);
      if (open) co_await writer.send(HttpServerResponse::json(200, "{}"));
      handled = true;
    });
    auto transport = std::make_shared<CurlTransport>(test::httpRuntime());
    std::weak_ptr<CurlTransport> watched = transport;
    HttpRequest request;
    request.url = server.baseURL() + "/held";
    request.idleTimeout = 60s;
    {
      asio::io_context context;
      asio::co_spawn(context, requestHoldingTheTransport(std::move(transport), request, streaming), asio::detached);
      const auto end = SteadyClock::now() + 30s;
      while (!arrived && SteadyClock::now() < end) context.run_for(10ms);
      ASSERT_TRUE(arrived) << "the request never reached the server";
    }
    EXPECT_TRUE(watched.expired()) << "the waiting coroutine still holds the transport, its context gone";
    release = true;
    EXPECT_TRUE(waitUntil(
        "the server to finish the held request", [&] { return handled.load(); }, 30s));
  }
}

}  // namespace
}  // namespace vantrel
