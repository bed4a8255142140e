// A session's signals over real sockets: the event-stream reader on the curl
// transport against the fake control plane's stream, its byte budget, how a
// stopping or cancelled reader lets go of the connection, the idle limit on
// a stalled stream, and a snapshot collected through the live page reads.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/APIClient.h"
#include "core/api/SignalEventStream.h"
#include "core/api/SignalReplay.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/ServerThread.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::CannedReply;
using test::FakeControlPlane;
using test::runAsync;
using EventKind = VantrelSignalEvent::Kind;
using SteadyClock = std::chrono::steady_clock;
using StreamStatus = Status<VantrelSignalEventStreamFailure>;

constexpr const char* kAgentToken = "agent-token";

// What a consumer saw: kind and sequence (the signal's, or afterSequence).
struct SeenEvent {
  EventKind kind;
  std::int64_t sequence;
  friend bool operator==(const SeenEvent&, const SeenEvent&) = default;
};

std::ostream& operator<<(std::ostream& out, const SeenEvent& seen) {
  return out << static_cast<int>(seen.kind) << "@" << seen.sequence;
}

SeenEvent seen(const VantrelSignalEvent& event) {
  return SeenEvent{event.kind, event.kind == EventKind::signal ? event.signal->sequence : event.afterSequence};
}

FakeControlPlane::Options withHeartbeat(std::chrono::milliseconds interval) {
  FakeControlPlane::Options options;
  options.heartbeatInterval = interval;
  return options;
}

class SignalStreamLiveTest : public ::testing::Test {
 protected:
  explicit SignalStreamLiveTest(FakeControlPlane::Options options = {}) : fake(options) {}

  HttpRequest eventsRequest(const std::string& sessionId, std::int64_t after) {
    auto request = client.agentSignalEventsRequest(kAgentToken, sessionId, after);
    EXPECT_TRUE(request.ok());
    return *request;
  }

  StreamStatus read(HttpRequest request, VantrelSignalEventStream::Consumer consumer) {
    return runAsync(VantrelSignalEventStream::read(transport, std::move(request), std::move(consumer)));
  }

  FakeControlPlane fake;
  std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>(test::httpRuntime());
  VantrelAPIClient client{fake.baseURL(), transport};
};

class SignalStreamHeartbeatTest : public SignalStreamLiveTest {
 protected:
  SignalStreamHeartbeatTest() : SignalStreamLiveTest(withHeartbeat(120ms)) {}
};

TEST_F(SignalStreamHeartbeatTest, DeliversReadySignalsHeartbeatsAndCloseAndOutlivesItsIdleLimit) {
  const RemoteSession session = fake.addPendingSession();
  fake.addSignal(session.id, "controller", "offer", {{"sdp", JSONValue::string("v=0")}});
  HttpRequest request = eventsRequest(session.id, 0);
  // Heartbeats keep a stream that lasts longer than this alive.
  request.idleTimeout = 400ms;

  std::vector<VantrelSignalEvent> events;
  int heartbeats = 0;
  const auto started = SteadyClock::now();
  auto status = read(request, [&](VantrelSignalEvent event) {
    if (event.kind == EventKind::signal && event.signal->sequence == 1) {
      // Posted while the stream is open: it arrives on the same stream.
      fake.addSignal(session.id, "agent", "answer", {});
    }
    if (event.kind == EventKind::heartbeat && ++heartbeats == 5) fake.closeEventStreams("session_ended");
    events.push_back(std::move(event));
    return true;
  });
  ASSERT_TRUE(status.ok()) << status.error().description();
  EXPECT_GT(SteadyClock::now() - started, 400ms);

  std::vector<SeenEvent> kinds;
  for (const auto& event : events) kinds.push_back(seen(event));
  const std::vector<SeenEvent> expected = {
      {EventKind::ready, 0},     {EventKind::signal, 1},    {EventKind::signal, 2},
      {EventKind::heartbeat, 2}, {EventKind::heartbeat, 2}, {EventKind::heartbeat, 2},
      {EventKind::heartbeat, 2}, {EventKind::heartbeat, 2}, {EventKind::close, 2}};
  EXPECT_EQ(kinds, expected);
  ASSERT_EQ(events.size(), expected.size());
  EXPECT_EQ(*events[1].signal, fake.signals(session.id)[0]);
  EXPECT_EQ(events[2].signal->sender, "agent");
  EXPECT_TRUE(events[0].sentAt && events[3].sentAt && events.back().sentAt);
  EXPECT_EQ(events.back().reason, "session_ended");

  auto requests = fake.requestsTo("GET", "/v1/agent/sessions/" + session.id + "/signals/events");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "after=0");
  EXPECT_EQ(*requests[0].header("accept"), "text/event-stream");
  EXPECT_EQ(*requests[0].header("authorization"), std::string("Bearer ") + kAgentToken);
  EXPECT_TRUE(fake.waitForOpenEventStreams(0, 1s));
}

TEST_F(SignalStreamLiveTest, ResumesAfterItsCursor) {
  const RemoteSession session = fake.addPendingSession();
  for (int i = 0; i < 3; ++i) fake.addSignal(session.id, "controller", "ice", {});
  std::vector<SeenEvent> kinds;
  auto status =
      read(client.controllerSignalEventsRequest(kAgentToken, session.id, 2).value(), [&](VantrelSignalEvent e) {
        kinds.push_back(seen(e));
        return e.kind != EventKind::signal;  // stop at the first signal
      });
  ASSERT_TRUE(status.ok()) << status.error().description();
  EXPECT_EQ(kinds, (std::vector<SeenEvent>{{EventKind::ready, 2}, {EventKind::signal, 3}}));
}

TEST_F(SignalStreamLiveTest, RefusedStreamFailsWithItsStatusAndDeliversNothing) {
  std::vector<VantrelSignalEvent> events;
  auto status = read(eventsRequest("no_such_session", 0), [&](VantrelSignalEvent e) {
    events.push_back(std::move(e));
    return true;
  });
  ASSERT_FALSE(status.ok());
  ASSERT_TRUE(status.error().streamError());
  EXPECT_EQ(*status.error().streamError(), VantrelSignalEventStreamError::httpStatus(404));
  EXPECT_EQ(status.error().description(), "The signal event stream returned HTTP 404.");
  EXPECT_TRUE(events.empty());
}

// ---- the 4 MiB stream budget ----

// Comment lines and blank lines of exactly `bytes` bytes, within the line and
// event budgets.
std::string commentFiller(std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (bytes >= 3) {
    const std::size_t block = std::min<std::size_t>(bytes, 60'002);
    out += ':';
    out.append(block - 3, 'x');
    out += "\n\n";
    bytes -= block;
  }
  out.append(bytes, '\n');
  return out;
}

struct BudgetRow {
  std::size_t totalBytes;
  bool lastEventDelivered;
  const char* reason;
};

const BudgetRow kBudgetRows[] = {
    {VantrelSignalTransportPolicy::maxStreamBytes, true, "exactly 4 MiB: the last line feed completes the event"},
    {VantrelSignalTransportPolicy::maxStreamBytes + 1, false, "4 MiB + 1: that line feed is over the budget"},
};

TEST_F(SignalStreamLiveTest, StreamOfFourMebibytesPassesOneByteMoreIsRefused) {
  const std::string path = "/v1/agent/sessions/ses_big/signals/events";
  const std::string ready = "event: ready\ndata: {\"afterSequence\":0}\n\n";
  const std::string last = "event: heartbeat\ndata: {\"afterSequence\":7}\n\n";
  for (const auto& row : kBudgetRows) {
    SCOPED_TRACE(row.reason);
    const std::string body = ready + commentFiller(row.totalBytes - ready.size() - last.size()) + last;
    ASSERT_EQ(body.size(), row.totalBytes);
    std::vector<CannedReply::Chunk> chunks;
    for (std::size_t at = 0; at < body.size(); at += 256 * 1024) chunks.push_back({0ms, body.substr(at, 256 * 1024)});
    fake.enqueue("GET", path, CannedReply::eventStream(std::move(chunks)));

    std::vector<SeenEvent> kinds;
    auto status = read(eventsRequest("ses_big", 0), [&](VantrelSignalEvent e) {
      kinds.push_back(seen(e));
      return true;
    });
    if (row.lastEventDelivered) {
      ASSERT_TRUE(status.ok()) << status.error().description();
      EXPECT_EQ(kinds, (std::vector<SeenEvent>{{EventKind::ready, 0}, {EventKind::heartbeat, 7}}));
    } else {
      ASSERT_FALSE(status.ok());
      ASSERT_TRUE(status.error().streamError()) << status.error().description();
      EXPECT_EQ(status.error().streamError()->kind(), VantrelSignalEventStreamError::Kind::streamTooLarge);
      EXPECT_EQ(status.error().description(), "The signal event stream exceeded its byte budget.");
      // What came before the budget ran out stays delivered.
      EXPECT_EQ(kinds, (std::vector<SeenEvent>{{EventKind::ready, 0}}));
    }
  }
}

// ---- letting go of the connection ----

TEST_F(SignalStreamLiveTest, ConsumerStoppingClosesTheFakesStreamWithinASecond) {
  const RemoteSession session = fake.addPendingSession();
  fake.addSignal(session.id, "controller", "offer", {});
  SteadyClock::time_point stoppedAt;
  std::vector<SeenEvent> kinds;
  auto status = read(eventsRequest(session.id, 0), [&](VantrelSignalEvent e) {
    kinds.push_back(seen(e));
    if (e.kind != EventKind::signal) return true;
    stoppedAt = SteadyClock::now();
    return false;
  });
  ASSERT_TRUE(status.ok()) << status.error().description();
  EXPECT_EQ(kinds, (std::vector<SeenEvent>{{EventKind::ready, 0}, {EventKind::signal, 1}}));
  ASSERT_TRUE(fake.waitForOpenEventStreams(0, 1s)) << "the fake still streams to a reader that stopped";
  EXPECT_LT(SteadyClock::now() - stoppedAt, 1s);
}

TEST_F(SignalStreamLiveTest, CancellingTheReaderMidStreamEndsItAndClosesTheSocketWithinASecond) {
  const RemoteSession session = fake.addPendingSession();
  fake.addSignal(session.id, "controller", "offer", {});

  asio::io_context context;
  asio::cancellation_signal cancel;
  std::vector<SeenEvent> kinds;
  std::optional<StreamStatus> outcome;
  SteadyClock::time_point cancelledAt;
  asio::co_spawn(context,
                 VantrelSignalEventStream::read(transport, eventsRequest(session.id, 0),
                                                [&](VantrelSignalEvent e) {
                                                  kinds.push_back(seen(e));
                                                  if (e.kind == EventKind::signal) {
                                                    asio::post(context, [&] {
                                                      cancelledAt = SteadyClock::now();
                                                      cancel.emit(asio::cancellation_type::terminal);
                                                    });
                                                  }
                                                  return true;
                                                }),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, StreamStatus status) {
                   EXPECT_FALSE(e);
                   outcome = std::move(status);
                 }));
  context.run();

  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok()) << outcome->error().description();
  EXPECT_EQ(kinds, (std::vector<SeenEvent>{{EventKind::ready, 0}, {EventKind::signal, 1}}));
  ASSERT_TRUE(fake.waitForOpenEventStreams(0, 1s)) << "the fake still streams to a cancelled reader";
  EXPECT_LT(SteadyClock::now() - cancelledAt, 1s);
}

TEST_F(SignalStreamLiveTest, StalledStreamTimesOutByItsIdleLimit) {
  const RemoteSession session = fake.addPendingSession();
  // The fake's heartbeats are 15 s apart: after "ready" the stream goes quiet.
  HttpRequest request = eventsRequest(session.id, 0);
  EXPECT_EQ(request.idleTimeout, VantrelAPIClient::requestIdleTimeout);
  request.idleTimeout = 300ms;

  std::vector<SeenEvent> kinds;
  const auto started = SteadyClock::now();
  auto status = read(request, [&](VantrelSignalEvent e) {
    kinds.push_back(seen(e));
    return true;
  });
  const auto elapsed = SteadyClock::now() - started;
  ASSERT_FALSE(status.ok());
  ASSERT_TRUE(status.error().transferError()) << status.error().description();
  EXPECT_EQ(status.error().transferError()->kind, TransferError::Kind::timedOut);
  EXPECT_EQ(kinds, (std::vector<SeenEvent>{{EventKind::ready, 0}}));
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 1500ms);
  EXPECT_TRUE(fake.waitForOpenEventStreams(0, 1s));
}

TEST_F(SignalStreamLiveTest, StreamCutOffMidEventIsALostConnectionNotAnEnd) {
  // The fake ends its streams cleanly; a server that goes away mid-body is a
  // plain server that drops the connection before the closing chunk.
  test::ServerThread server([](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
    std::vector<HttpHeader> headers{{"Content-Type", "text/event-stream"}};
    if (!co_await writer.startStream(200, std::move(headers))) co_return;
    co_await writer.writeChunk("event: ready\ndata: {}\n\nevent: heartbeat\ndata: {\"afterSequence\":3}");
    co_await writer.pause(50ms);
    writer.drop();
  });
  VantrelAPIClient direct(server.baseURL(), transport);
  std::vector<SeenEvent> kinds;
  auto status = read(direct.agentSignalEventsRequest(kAgentToken, "ses_1", 0).value(), [&](VantrelSignalEvent e) {
    kinds.push_back(seen(e));
    return true;
  });
  ASSERT_FALSE(status.ok()) << "a truncated stream ended as if complete";
  ASSERT_TRUE(status.error().transferError()) << status.error().description();
  EXPECT_EQ(status.error().transferError()->kind, TransferError::Kind::connectionLost);
  // The half-read event is not completed on the way out.
  EXPECT_EQ(kinds, (std::vector<SeenEvent>{{EventKind::ready, 0}}));
}

// ---- a snapshot through the live page reads ----

asio::awaitable<Result<std::vector<VantrelSignal>, ControlPlaneError>> agentPage(VantrelAPIClient* client,
                                                                                 std::string sessionId,
                                                                                 std::int64_t cursor) {
  co_return co_await client->agentSignals(kAgentToken, std::move(sessionId), cursor);
}

TEST_F(SignalStreamLiveTest, SnapshotCollectsEveryPageOfTheFakesHistory) {
  const RemoteSession session = fake.addPendingSession();
  for (int i = 1; i <= 250; ++i) {
    const char* type = (i == 40 || i == 180) ? "offer" : (i == 200 ? "answer" : "ice");
    fake.addSignal(session.id, i % 2 ? "controller" : "agent", type, {});
  }
  using Policy = VantrelSignalReplayPolicy;
  const Policy::Fetch fetch = [this, id = session.id](std::int64_t cursor) { return agentPage(&client, id, cursor); };
  const std::string path = "/v1/agent/sessions/" + session.id + "/signals";

  auto snapshot = runAsync(Policy::collectSnapshot(Policy::defaultMaxPages, Policy::defaultMaxSignals, fetch));
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(*snapshot, fake.signals(session.id));
  std::vector<std::string> cursors;
  for (const auto& request : fake.requestsTo("GET", path)) {
    cursors.push_back(request.queryItem("after").value_or("-"));
    EXPECT_EQ(request.queryItem("limit"), "100");
  }
  EXPECT_EQ(cursors, (std::vector<std::string>{"0", "100", "200", "250"}));

  auto offer =
      runAsync(Policy::snapshotCursorBeforeLatestOffer(Policy::defaultMaxPages, Policy::defaultMaxSignals, fetch));
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(*offer, 179);

  // Two pages are not enough for this history.
  auto bounded = runAsync(Policy::collectSnapshot(2, Policy::defaultMaxSignals, fetch));
  ASSERT_FALSE(bounded.ok());
  ASSERT_TRUE(bounded.error().boundsExceeded());
  EXPECT_EQ(bounded.error().boundsExceeded()->resumeCursor, 200);

  // A failing page read ends the snapshot with that error.
  fake.enqueue("GET", path, CannedReply::json(503, R"({"error":"maintenance"})"));
  auto failed = runAsync(Policy::collectSnapshot(Policy::defaultMaxPages, Policy::defaultMaxSignals, fetch));
  ASSERT_FALSE(failed.ok());
  ASSERT_TRUE(failed.error().fetchError() && failed.error().fetchError()->apiError());
  EXPECT_EQ(failed.error().fetchError()->apiError()->serverMessage(), "maintenance");
}

}  // namespace
}  // namespace vantrel
