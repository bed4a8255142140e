// The HTTP/1.1 server over raw loopback sockets: refused heads and bodies,
// keep-alive, idle close, admission under a full table, routing and streamed
// replies, and large bodies read beside the thread that serves small requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "core/concurrency/ManualClock.h"
#include "platform/http/HttpServer.h"
#include "tests/support/ServerThread.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::ServerThread;

constexpr std::size_t kBodyCap = 1000;

HttpServerOptions smallCaps() {
  HttpServerOptions options;
  options.limits.maxHeadBytes = 16 * 1024;
  options.limits.maxBodyBytes = kBodyCap;
  options.limits.headDeadline = 300ms;
  options.limits.bodyDeadline = 300ms;
  return options;
}

// Answers 200 with "<method> <path> <body length>".
HttpHandler echo() {
  return [](HttpServerRequest& r, HttpResponseWriter& w) -> asio::awaitable<void> {
    co_await w.send(HttpServerResponse::text(200, r.method + " " + r.path + " " + std::to_string(r.body.size())));
  };
}

// Writes `bytes`, then reads until the server closes (or 2 s pass).
std::string exchange(std::uint16_t port, const std::string& bytes, bool halfClose = false) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  struct timeval tv {
    2, 0
  };
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::error_code ec;
  asio::write(socket, asio::buffer(bytes), ec);
  if (halfClose) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string out;
  char buffer[4096];
  while (true) {
    std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec) break;
    out.append(buffer, n);
  }
  return out;
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An io_context on a thread of its own that the test can keep busy.
class HeldThread {
 public:
  HeldThread()
      : work_(context_.get_executor()), thread_([this] {
          while (context_.run_one() > 0) ++handlersRun_;
        }) {}
  ~HeldThread() { shutDown(); }
  // Ends the thread; what is queued stays.
  void stop() {
    letGo();
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Stops the thread and destroys what is still queued: a connection the
  // server moved here holds work of the server's context, which must still
  // exist, and no other thread may still queue here.
  void shutDown() {
    stop();
    context_.destroyQueued();
  }
  asio::any_io_executor executor() { return context_.get_executor(); }
  void hold() {
    asio::post(context_, [released = released_.get_future().share()] { released.wait(); });
  }
  void letGo() {
    if (!released_set_.exchange(true)) released_.set_value();
  }
  // Handlers that returned, the hold among them.
  int handlersRun() const { return handlersRun_; }

 private:
  struct Context : asio::io_context {
    void destroyQueued() { shutdown(); }
  };
  Context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::promise<void> released_;
  std::atomic<bool> released_set_{false};
  std::atomic<int> handlersRun_{0};
  std::thread thread_;
};

// As the agent shuts its runtimes down: both threads end before the bulk
// thread's queue is destroyed, and that before the server goes. The server's
// thread cancels connections onto strands of the bulk thread.
struct BulkShutDownFirst {
  HeldThread& bulk;
  ServerThread& server;
  ~BulkShutDownFirst() {
    bulk.stop();
    server.halt();
    bulk.shutDown();
  }
};

struct RefusedHead {
  const char* name;
  std::string bytes;
  int status;
};

const RefusedHead kRefusedHeads[] = {
    {"GarbageRequestLine", "HELLO\r\n\r\n", 400},
    {"MissingVersion", "GET /\r\n\r\n", 400},
    {"TargetNotAPath", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
    {"UnknownVersion", "GET / HTTP/2.0\r\n\r\n", 505},
    {"HeaderWithoutColon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
    {"FoldedHeader", "GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n", 400},
    {"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
    {"ContentLengthNotANumber", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 400},
    {"ConflictingContentLengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
    {"ChunkedUpload", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 411},
    {"BodyOnePastCap", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
    {"HeadOverSixteenKiB", "GET / HTTP/1.1\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n", 431},
};

class HttpServerRefusalTest : public ::testing::TestWithParam<RefusedHead> {};

TEST_P(HttpServerRefusalTest, AnswersWithStatusAndCloses) {
  ServerThread server(echo(), smallCaps());
  const std::string reply = exchange(server.port(), GetParam().bytes);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(GetParam().status) + " ")) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Heads, HttpServerRefusalTest, ::testing::ValuesIn(kRefusedHeads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpServerTest, AcceptsBodyExactlyAtCap) {
  ServerThread server(echo(), smallCaps());
  const std::string reply =
      exchange(server.port(),
               "POST /up HTTP/1.1\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(kBodyCap, 'b'));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("POST /up 1000")) << reply;
}

TEST(HttpServerTest, KeepsConnectionAliveAndReadsPipelinedRequests) {
  ServerThread server(echo(), smallCaps());
  const std::string reply = exchange(server.port(),
                                     "GET /one HTTP/1.1\r\n\r\n"
                                     "POST /two HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                                     "GET /three HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(count(reply, "HTTP/1.1 200 OK"), 3u) << reply;
  EXPECT_NE(reply.find("GET /one 0"), std::string::npos);
  EXPECT_NE(reply.find("POST /two 3"), std::string::npos);
  EXPECT_TRUE(reply.ends_with("GET /three 0"));
}

TEST(HttpServerTest, Http10ClosesAfterOneReply) {
  ServerThread server(echo(), smallCaps());
  const std::string reply = exchange(server.port(), "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\n\r\n");
  EXPECT_EQ(count(reply, "HTTP/1.1 200 OK"), 1u) << reply;
}

TEST(HttpServerTest, ClosesAnIdleConnection) {
  ServerThread server(echo(), smallCaps());
  const auto started = std::chrono::steady_clock::now();
  // A head that never ends: the idle limit closes the connection.
  const std::string reply = exchange(server.port(), "GET / HTTP/1.1\r\nX-Partial: 1\r\n");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(reply, "");
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 1500ms);
}

TEST(HttpServerTest, AnswersExpectContinueBeforeReadingTheBody) {
  // Also when the body is for the bulk thread: the interim answer goes out
  // from there, before the body's first read.
  for (const bool bulkRead : {false, true}) {
    HeldThread bulk;
    HttpServerOptions options = smallCaps();
    if (bulkRead) {
      options.bulkExecutor = bulk.executor();
      options.bulkBodyBytes = 1;
    }
    ServerThread server(echo(), options);
    const BulkShutDownFirst bulkFirst{bulk, server};
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(socket,
                asio::buffer(std::string(
                    "POST /x HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n")));
    std::string interim(25, '\0');
    asio::read(socket, asio::buffer(interim));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    asio::write(socket, asio::buffer(std::string("hi")));
    std::string rest;
    std::error_code ec;
    char buffer[1024];
    while (!ec) rest.append(buffer, socket.read_some(asio::buffer(buffer), ec));
    EXPECT_TRUE(rest.ends_with("POST /x 2")) << rest;
    EXPECT_EQ(bulk.handlersRun() > 0, bulkRead);
  }
}

TEST(HttpServerTest, HandlerThatThrowsOrForgetsToAnswerGets500) {
  ServerThread throwing([](HttpServerRequest&, HttpResponseWriter&) -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  });
  EXPECT_TRUE(exchange(throwing.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 500 "));
  ServerThread silent([](HttpServerRequest&, HttpResponseWriter&) -> asio::awaitable<void> { co_return; });
  EXPECT_TRUE(exchange(silent.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 500 "));
}

TEST(HttpServerTest, StreamsChunkedBodyAndCloses) {
  ServerThread server([](HttpServerRequest&, HttpResponseWriter& w) -> asio::awaitable<void> {
    std::vector<HttpHeader> headers{{"Content-Type", "text/event-stream"}};
    co_await w.startStream(200, std::move(headers));
    co_await w.writeChunk("event: a\n\n");
    co_await w.writeChunk("");  // nothing: an empty chunk would end the body early
    co_await w.writeChunk(std::string(300, 'z'));
  });
  const std::string reply = exchange(server.port(), "GET /s HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(reply.find("\r\n\r\na\r\nevent: a\n\n\r\n12c\r\n" + std::string(300, 'z') + "\r\n0\r\n\r\n"),
            std::string::npos)
      << reply;
}

TEST(HttpServerTest, StopClosesOpenConnections) {
  auto server = std::make_unique<ServerThread>(
      [](HttpServerRequest&, HttpResponseWriter& w) -> asio::awaitable<void> { co_await w.pause(10s); });
  const auto port = server->port();
  std::thread stopper([&] {
    // The request below must be in flight, blocked in its read, when the
    // server stops; from here only time can tell.
    std::this_thread::sleep_for(100ms);
    server.reset();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), "");
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// ---- admission under a full table ----

// A socket connected from `source` (a loopback address) that gives up
// reading after 2 s.
asio::ip::tcp::socket connectFrom(asio::io_context& context, const char* source, std::uint16_t port) {
  asio::ip::tcp::socket socket(context);
  socket.open(asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address(source), 0});
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  struct timeval tv {
    2, 0
  };
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return socket;
}

// Reads until the server closes; false when it did not within 2 s.
bool readToClose(asio::ip::tcp::socket& socket, std::string& out) {
  char buffer[4096];
  while (true) {
    std::error_code ec;
    std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
    if (ec) return true;
    out.append(buffer, n);
  }
}

// A socket from `source` that has sent `bytes`.
asio::ip::tcp::socket sendFrom(asio::io_context& context, const char* source, std::uint16_t port,
                               std::string_view bytes) {
  auto socket = connectFrom(context, source, port);
  asio::write(socket, asio::buffer(bytes));
  return socket;
}

// A table of `connections` (4 a peer) that allows heads 30 s, with room for
// `waiting` arrivals to wait up to 10 s.
HttpServerOptions smallTable(std::size_t connections, std::size_t waiting) {
  HttpServerOptions options = smallCaps();
  options.limits.headDeadline = 30s;
  options.limits.bodyDeadline = 30s;
  options.limits.admission.maximumConnections = connections;
  options.limits.admission.maximumConnectionsPerPeer = 4;
  options.limits.admission.maximumWaiting = waiting;
  options.limits.admission.maximumWait = 10s;
  return options;
}

// Trickling connections fill the table; an arrival finds it full while they
// are young, and once they have stalled a whole request takes the oldest
// one's place.
TEST(HttpServerAdmissionTest, ServesARequestWhileTricklingConnectionsFillTheTable) {
  ManualClock clock;
  HttpServerOptions options = smallTable(4, 0);
  // Only the admission's reading of time is the test's: deadlines stay on
  // the server's own timers (30 s away), which end with its context.
  options.clock = &clock;
  ServerThread server(echo(), options);

  asio::io_context context;
  std::vector<asio::ip::tcp::socket> trickling;
  for (int i = 0; i < 4; ++i) {
    trickling.push_back(connectFrom(context, "127.0.0.2", server.port()));
    asio::write(trickling.back(), asio::buffer(std::string_view("GET / HT")));
  }

  // Accepted in order, so its answer also says the four were let in first.
  auto early = connectFrom(context, "127.0.0.3", server.port());
  asio::write(early, asio::buffer(std::string_view("GET /early HTTP/1.1\r\n\r\n")));
  std::string refused;
  ASSERT_TRUE(readToClose(early, refused));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;

  clock.advance(1s);
  auto legit = connectFrom(context, "127.0.0.1", server.port());
  asio::write(legit, asio::buffer(std::string_view("GET /legit HTTP/1.1\r\nConnection: close\r\n\r\n")));
  std::string reply;
  ASSERT_TRUE(readToClose(legit, reply));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("GET /legit 0")) << reply;

  std::string shed;
  EXPECT_TRUE(readToClose(trickling.front(), shed)) << "the oldest stalled connection was not closed";
  EXPECT_EQ(shed, "");
}

// A table too young to shed: arrivals wait for it to stall instead of being
// refused, a full room turns away its oldest unfinished head for a ready
// request, and the ready one is let in first once a connection has stalled.
TEST(HttpServerAdmissionTest, AReadyRequestWaitsForAYoungTableToStall) {
  // Real time: the table stalls a tenth of a second after it filled.
  ServerThread server(echo(), smallTable(2, 2));
  asio::io_context context;
  std::vector<asio::ip::tcp::socket> table;
  table.push_back(sendFrom(context, "127.0.0.2", server.port(), "GET / HT"));
  table.push_back(sendFrom(context, "127.0.0.2", server.port(), "GET / HT"));
  std::vector<asio::ip::tcp::socket> waiting;
  waiting.push_back(sendFrom(context, "127.0.0.4", server.port(), "GET / HT"));
  waiting.push_back(sendFrom(context, "127.0.0.4", server.port(), "GET / HT"));

  auto legit = sendFrom(context, "127.0.0.1", server.port(), "GET /legit HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::string turnedAway;
  ASSERT_TRUE(readToClose(waiting.front(), turnedAway));
  EXPECT_TRUE(turnedAway.starts_with("HTTP/1.1 503 ")) << turnedAway;

  std::string reply;
  ASSERT_TRUE(readToClose(legit, reply));
  EXPECT_TRUE(reply.ends_with("GET /legit 0")) << reply;
  std::string shed;
  EXPECT_TRUE(readToClose(table.front(), shed)) << "the oldest stalled connection was not closed";
  EXPECT_EQ(shed, "");
}

// Arrivals wait only for a connection that may stall: behind a request past
// its head they are refused, and those waiting when the server stops are
// closed without a reply.
TEST(HttpServerAdmissionTest, WaitsOnlyForConnectionsThatMayStall) {
  HttpServerOptions options = smallTable(1, 4);
  auto server = std::make_unique<ServerThread>(
      [](HttpServerRequest& r, HttpResponseWriter& w) -> asio::awaitable<void> {
        if (r.path == "/hold") co_await w.pause(10s);
        co_await w.send(HttpServerResponse::text(200, "done"));
      },
      options);
  asio::io_context context;

  auto held = sendFrom(context, "127.0.0.2", server->port(), "GET /hold HTTP/1.1\r\n\r\n");
  // Not kept for the room's 10 s: at the latest once the server has read
  // that head, nothing is left that could make room.
  auto arrival = sendFrom(context, "127.0.0.3", server->port(), "GET / HTTP/1.1\r\n\r\n");
  std::string refused;
  ASSERT_TRUE(readToClose(arrival, refused)) << "an arrival behind a request past its head was kept waiting";
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  held.close();

  server = std::make_unique<ServerThread>(echo(), options);
  auto young = sendFrom(context, "127.0.0.2", server->port(), "GET / HT");
  auto waitingOne = sendFrom(context, "127.0.0.3", server->port(), "GET / HT");
  server.reset();
  std::string closed;
  EXPECT_TRUE(readToClose(waitingOne, closed));
  EXPECT_EQ(closed, "");
}

// ---- router ----

struct RouteCase {
  const char* request;
  const char* reply;  // expected ending of the reply
  int status;
};

const RouteCase kRouteCases[] = {
    {"GET /v1/sessions/abc HTTP/1.1", "session abc", 200},
    {"GET /v1/sessions/a%2Fb%3Fc HTTP/1.1", "session a/b?c", 200},  // one segment, decoded
    {"POST /v1/sessions/abc/end HTTP/1.1", "end abc", 200},
    {"GET /v1/sessions/abc/end HTTP/1.1", "{\"error\":\"method_not_allowed\"}", 405},
    {"GET /v1/sessions/a/b HTTP/1.1", "{\"error\":\"not_found\"}", 404},
    {"GET /v1/sessions/ HTTP/1.1", "{\"error\":\"not_found\"}", 404},
    {"GET /v1/sessions/%zz HTTP/1.1", "{\"error\":\"not_found\"}", 404},
    {"GET /v1/sessions HTTP/1.1", "list", 200},
};

constexpr std::size_t kBulkBodyBytes = 64 * 1024;
constexpr int kUploads = 4;

// Large bodies are read on the bulk executor: while that thread is busy
// (held here, as megabytes of copying would hold it), heads and small
// requests are still answered, and the large requests finish once it is free.

std::string post(const std::string& path, std::size_t bodyBytes) {
  return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(bodyBytes) +
         "\r\nConnection: close\r\n\r\n" + std::string(bodyBytes, 'b');
}

struct BulkCase {
  const char* name;
  std::size_t bodyBytes;
  // Sent on a kept connection behind a small request, so its head is read
  // from what arrived with the first.
  bool behindSmallRequest;
  bool readOnBulkThread;
};

const BulkCase kBulkCases[] = {
    {"AtLimitStaysOnServerThread", kBulkBodyBytes, false, false},
    {"AboveLimitMoves", kBulkBodyBytes + 1, false, true},
    {"LargeUploadsMove", 1024 * 1024, false, true},
    {"KeptConnectionMovesForItsLargeRequest", 1024 * 1024, true, true},
};

class HttpServerBulkBodyTest : public ::testing::TestWithParam<BulkCase> {};

TEST_P(HttpServerBulkBodyTest, SmallRequestsAreAnsweredWhileBulkThreadIsBusy) {
  const BulkCase& c = GetParam();
  HeldThread bulk;
  std::atomic<int> uploadsHandled{0};
  HttpServerOptions options;
  options.limits.maxBodyBytes = 4 * 1024 * 1024;
  options.bulkExecutor = bulk.executor();
  options.bulkBodyBytes = kBulkBodyBytes;
  ServerThread server(
      [&uploadsHandled](HttpServerRequest& r, HttpResponseWriter& w) -> asio::awaitable<void> {
        if (r.path == "/up") ++uploadsHandled;
        co_await w.send(HttpServerResponse::text(200, r.path + " " + std::to_string(r.body.size())));
      },
      options);
  const BulkShutDownFirst bulkFirst{bulk, server};

  bulk.hold();
  const std::string upload =
      c.behindSmallRequest ? "GET /first HTTP/1.1\r\n\r\n" + post("/up", c.bodyBytes) : post("/up", c.bodyBytes);
  std::vector<std::string> replies(kUploads);
  std::vector<std::thread> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.emplace_back([&, i] { replies[i] = exchange(server.port(), upload); });
  }

  const std::string small = exchange(server.port(), "GET /small HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(small.ends_with("/small 0")) << small;
  if (c.readOnBulkThread) {
    // Their bodies wait for the bulk thread; nothing of them reached the handler.
    EXPECT_EQ(uploadsHandled.load(), 0);
  } else {
    for (auto& u : uploads) u.join();
    EXPECT_EQ(uploadsHandled.load(), kUploads);
  }

  bulk.letGo();
  for (auto& u : uploads) {
    if (u.joinable()) u.join();
  }
  const std::string expected = "/up " + std::to_string(c.bodyBytes);
  for (const auto& reply : replies) {
    EXPECT_TRUE(reply.ends_with(expected)) << reply.substr(0, 200);
    if (c.behindSmallRequest) EXPECT_NE(reply.find("/first 0"), std::string::npos) << reply.substr(0, 200);
  }
  EXPECT_EQ(uploadsHandled.load(), kUploads);
  // Whether their reads ran there at all (past the hold, which may still be
  // returning).
  if (c.readOnBulkThread) {
    EXPECT_GT(bulk.handlersRun(), 1);
  } else {
    EXPECT_LE(bulk.handlersRun(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, HttpServerBulkBodyTest, ::testing::ValuesIn(kBulkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Large bodies are read and handled a slot at a time: the others wait,
// unread, while a small request beside them is answered at once; a body
// that waits past its deadline is refused and frees its place.
struct LargeBodyCase {
  const char* name;
  std::chrono::milliseconds handlerHolds;
  std::chrono::milliseconds bodyDeadline;
  std::chrono::milliseconds idleTimeout;
  // Uploads answered; the rest closed at their deadline.
  int answered;
};

const LargeBodyCase kLargeBodyCases[] = {
    {"TheOthersWaitTheirTurn", 150ms, 30s, 30s, 4},
    {"AWaitPastTheBodyDeadlineIsRefused", 1500ms, 500ms, 30s, 1},
    // Unread while it waits: the peer is not silent, the server is.
    {"AWaitIsNotIdleness", 400ms, 30s, 300ms, 4},
};

class HttpServerLargeBodyTest : public ::testing::TestWithParam<LargeBodyCase> {};

TEST_P(HttpServerLargeBodyTest, LargeBodiesAreHandledOneSlotAtATime) {
  const LargeBodyCase& c = GetParam();
  constexpr std::size_t kLarge = 1024 * 1024;
  // As the agent reads large bodies: on a thread of their own, nothing read
  // while one waits for its slot.
  HeldThread bulk;
  HttpServerOptions options;
  options.limits.maxBodyBytes = 4 * 1024 * 1024;
  options.limits.bodyDeadline = c.bodyDeadline;
  options.limits.idleTimeout = c.idleTimeout;
  options.limits.keepAlive = false;
  options.limits.admission.largeBodyBytes = 64 * 1024;
  options.limits.admission.maximumLargeBodies = 1;
  options.bulkExecutor = bulk.executor();
  options.bulkBodyBytes = 64 * 1024;
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  ServerThread server(
      [&](HttpServerRequest& r, HttpResponseWriter& w) -> asio::awaitable<void> {
        if (r.path == "/up") {
          const int now = ++active;
          most = std::max(most.load(), now);
          asio::steady_timer hold(co_await asio::this_coro::executor, c.handlerHolds);
          co_await hold.async_wait(asio::use_awaitable);
          --active;
        }
        co_await w.send(HttpServerResponse::text(200, r.path + " " + std::to_string(r.body.size())));
      },
      options);
  const BulkShutDownFirst bulkFirst{bulk, server};

  std::vector<std::string> replies(4);
  std::vector<std::thread> uploads;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    uploads.emplace_back([&, i] { replies[i] = exchange(server.port(), post("/up", kLarge)); });
  }
  const auto asked = std::chrono::steady_clock::now();
  const std::string small = exchange(server.port(), "GET /small HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(small.ends_with("/small 0")) << small;
  for (auto& upload : uploads) upload.join();

  int answered = 0;
  for (const auto& reply : replies) {
    if (reply.ends_with("/up " + std::to_string(kLarge))) {
      ++answered;
    } else {
      // The server's answer to a deadline is to close, unanswered.
      EXPECT_EQ(reply, "") << reply.substr(0, 200);
    }
  }
  EXPECT_EQ(answered, c.answered);
  EXPECT_EQ(most.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Slots, HttpServerLargeBodyTest, ::testing::ValuesIn(kLargeBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRouterTest, MatchesMethodAndSegments) {
  HttpRouter router;
  router.add("GET", "/v1/sessions", [](HttpServerRequest&, HttpResponseWriter& w) -> asio::awaitable<void> {
    co_await w.send(HttpServerResponse::text(200, "list"));
  });
  router.add("GET", "/v1/sessions/{id}", [](HttpServerRequest& r, HttpResponseWriter& w) -> asio::awaitable<void> {
    co_await w.send(HttpServerResponse::text(200, "session " + r.param("id")));
  });
  router.add("POST", "/v1/sessions/{id}/end", [](HttpServerRequest& r, HttpResponseWriter& w) -> asio::awaitable<void> {
    co_await w.send(HttpServerResponse::text(200, "end " + r.param("id")));
  });
  ServerThread server(router.handler(), smallCaps());
  for (const auto& c : kRouteCases) {
    const std::string reply = exchange(server.port(), std::string(c.request) + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.request << "\n" << reply;
    EXPECT_TRUE(reply.ends_with(c.reply)) << c.request << "\n" << reply;
  }
}

TEST(HttpServerRequestTest, ReadsQueryItemsDecoded) {
  HttpServerRequest request;
  request.query = "after=12&code=A%20B%2BC&empty=&flag&after=99";
  EXPECT_EQ(request.queryItem("after"), "12");
  EXPECT_EQ(request.queryItem("code"), "A B+C");
  EXPECT_EQ(request.queryItem("empty"), "");
  EXPECT_EQ(request.queryItem("flag"), "");
  EXPECT_EQ(request.queryItem("missing"), std::nullopt);
  EXPECT_EQ(percentDecoded("%4"), std::nullopt);
  EXPECT_EQ(percentDecoded("%g0"), std::nullopt);
  EXPECT_EQ(percentDecoded("%e2%9C%93"), "\xe2\x9c\x93");
}

}  // namespace
}  // namespace vantrel
