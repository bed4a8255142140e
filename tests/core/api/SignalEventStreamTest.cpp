#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/APIClient.h"
#include "core/api/SignalEventStream.h"
#include "core/concurrency/ManualClock.h"
#include "tests/core/api/ScriptedHttpTransport.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHttpTransport;
using testing::StreamScript;
using testing::StreamStep;
using EventKind = VantrelSignalEventStreamError::Kind;

const std::string kSignalJSON =
    R"({"sequence":7,"id":"sig_7","sessionId":"ses_1","ownerId":"o","controllerId":"c","deviceId":"d","sender":"controller","type":"offer","payload":{"sdp":"v=0"},"createdAt":"2026-01-01T00:00:00Z"})";

VantrelSignal signal7() {
  return VantrelSignal{7,
                       "sig_7",
                       "ses_1",
                       "o",
                       "c",
                       "d",
                       "controller",
                       "offer",
                       {{"sdp", JSONValue::string("v=0")}},
                       "2026-01-01T00:00:00Z"};
}

// Feeds a whole text, byte by byte through consume() (chunkSize 0) or in
// chunks through feed(); the events, and the error that stopped it if any.
struct ParseOutcome {
  std::vector<VantrelSignalEvent> events;
  std::optional<VantrelSignalEventStreamError> error;
  std::int64_t totalBytes = 0;
};

ParseOutcome parseAll(std::string_view text, std::size_t chunkSize = 4096) {
  ParseOutcome outcome;
  SignalEventByteParser parser;
  auto done = [&] {
    outcome.totalBytes = parser.totalBytes();
    return outcome;
  };
  if (chunkSize == 0) {
    for (char c : text) {
      auto step = parser.consume(static_cast<std::uint8_t>(c));
      if (!step.ok()) {
        outcome.error = step.error();
        return done();
      }
      if (*step) outcome.events.push_back(**step);
    }
  } else {
    for (std::size_t i = 0; i < text.size(); i += chunkSize) {
      auto fed = parser.feed(text.substr(i, chunkSize), [&](VantrelSignalEvent event) {
        outcome.events.push_back(std::move(event));
        return true;
      });
      if (!fed.ok()) {
        outcome.error = fed.error();
        return done();
      }
    }
  }
  auto last = parser.finish();
  if (!last.ok())
    outcome.error = last.error();
  else if (*last)
    outcome.events.push_back(**last);
  return done();
}

struct ParseRow {
  const char* name;
  std::string text;
  std::vector<VantrelSignalEvent> events;
};

const std::vector<ParseRow>& parseRows() {
  static const std::vector<ParseRow> rows = {
      {"ready with afterSequence",
       "event: ready\ndata: {\"afterSequence\":12}\n\n",
       {VantrelSignalEvent::ready(12, std::nullopt)}},
      {"no event field reads as message and gives the signal",
       "data: {\"signal\":" + kSignalJSON + "}\n\n",
       {VantrelSignalEvent::signalEvent(signal7())}},
      {"unknown name with a signal gives the signal",
       "event: whatever\ndata: {\"signal\":" + kSignalJSON + "}\n\n",
       {VantrelSignalEvent::signalEvent(signal7())}},
      {"unknown name without a signal gives nothing", "event: whatever\ndata: {}\n\n", {}},
      {"two data lines join with a line feed for error",
       "event: error\ndata: a\ndata: b\n\n",
       {VantrelSignalEvent::error("a\nb")}},
      {"no space and one space after the colon read the same",
       "event:error\ndata:x\n\nevent: error\ndata: x\n\n",
       {VantrelSignalEvent::error("x"), VantrelSignalEvent::error("x")}},
      {"two spaces keep one", "event: error\ndata:  x\n\n", {VantrelSignalEvent::error(" x")}},
      {"comments alone deliver nothing", ": keep-alive\n: again\n\n", {}},
      {"close with empty envelope",
       "event: close\ndata: {}\n\n",
       {VantrelSignalEvent::close(0, std::nullopt, std::nullopt)}},
      {"close with everything",
       "event: close\ndata: {\"afterSequence\":3,\"sentAt\":\"t\",\"reason\":\"ended\"}\n\n",
       {VantrelSignalEvent::close(3, "t", "ended")}},
      {"heartbeat",
       "event: heartbeat\ndata: {\"afterSequence\":5,\"sentAt\":\"t\"}\n\n",
       {VantrelSignalEvent::heartbeat(5, "t")}},
      {"afterSequence -1 drops the event", "event: ready\ndata: {\"afterSequence\":-1}\n\n", {}},
      {"afterSequence 2^53 drops the event", "event: ready\ndata: {\"afterSequence\":9007199254740992}\n\n", {}},
      {"afterSequence 2^53-1 is accepted",
       "event: ready\ndata: {\"afterSequence\":9007199254740991}\n\n",
       {VantrelSignalEvent::ready(9007199254740991, std::nullopt)}},
      {"afterSequence as text drops the event", "event: ready\ndata: {\"afterSequence\":\"4\"}\n\n", {}},
      {"bad JSON drops the event and reading goes on",
       "event: ready\ndata: {nope\n\nevent: heartbeat\ndata: {}\n\n",
       {VantrelSignalEvent::heartbeat(0, std::nullopt)}},
      {"a signal with sequence 0 drops the event", "event: signal\ndata: {\"signal\":{\"sequence\":0}}\n\n", {}},
      {"empty data gives nothing", "event: error\ndata:\n\n", {}},
      {"CRLF line ends read as LF", "event: error\r\ndata: x\r\n\r\n", {VantrelSignalEvent::error("x")}},
      {"a CR elsewhere stays in the line", "event: error\ndata: a\rb\n\n", {VantrelSignalEvent::error("a\rb")}},
      {"id and retry are ignored", "id: 4\nretry: 10\nevent: error\ndata: x\n\n", {VantrelSignalEvent::error("x")}},
      {"an empty event name is not the default",
       "event:\ndata: {\"signal\":" + kSignalJSON + "}\n\n",
       {VantrelSignalEvent::signalEvent(signal7())}},
      {"the end of input completes the event", "event: error\ndata: tail", {VantrelSignalEvent::error("tail")}},
      {"the end of input after a data line completes it",
       "event: error\ndata: tail\n",
       {VantrelSignalEvent::error("tail")}},
  };
  return rows;
}

TEST(SignalEventByteParser, Events) {
  for (const auto& row : parseRows()) {
    SCOPED_TRACE(row.name);
    for (std::size_t chunkSize : {0, 1, 7, 4096}) {
      SCOPED_TRACE(chunkSize);
      auto outcome = parseAll(row.text, chunkSize);
      EXPECT_FALSE(outcome.error);
      EXPECT_EQ(outcome.events, row.events);
    }
  }
}

TEST(SignalEventByteParser, LineBudget) {
  const std::string line = "data:" + std::string(65'536 - 5, 'a');
  ASSERT_EQ(line.size(), 65'536u);
  // Byte by byte and in chunks that do and do not end at the bound.
  for (std::size_t chunkSize : {0, 1000, 65'536, 70'000}) {
    SCOPED_TRACE(chunkSize);
    EXPECT_FALSE(parseAll(line + "\n\n", chunkSize).error);
    auto withCR = parseAll(line + "\r\n\n", chunkSize);
    ASSERT_TRUE(withCR.error);
    EXPECT_EQ(withCR.error->kind(), EventKind::lineTooLarge);
    EXPECT_EQ(withCR.error->description(), "The signal event stream returned an oversized line.");
    EXPECT_EQ(withCR.totalBytes, 65'537) << "fails on the byte after the bound";
  }
}

TEST(SignalEventByteParser, EventBudget) {
  const std::string line = "data:" + std::string(65'535 - 5, 'a') + "\n";
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += line;
  EXPECT_FALSE(parseAll(eight + "\n").error) << "8 x 65,536 charges exactly 524,288";
  auto over = parseAll(eight + "x\n\n");
  ASSERT_TRUE(over.error);
  EXPECT_EQ(over.error->kind(), EventKind::eventTooLarge);
  // The charge starts again with each event.
  EXPECT_FALSE(parseAll(eight + "\n" + eight + "\n").error);
}

TEST(SignalEventByteParser, StreamBudgetCountsTheLineFeedThatWouldCompleteAnEvent) {
  // Comments (each closed by an empty line) fill the stream up to one event
  // ending exactly at 4 MiB; one more byte is over budget.
  std::string text;
  const std::string comment = ":" + std::string(1'021, 'c') + "\n\n";
  while (text.size() + comment.size() <= 4'194'304 - 16) text += comment;
  const std::string event = "event: error\ndata: x\n";
  text.append(4'194'304 - text.size() - event.size(), '\n');
  text += event;
  ASSERT_EQ(text.size(), 4'194'304u);
  auto atBudget = parseAll(text);
  EXPECT_FALSE(atBudget.error);
  EXPECT_EQ(atBudget.events, std::vector<VantrelSignalEvent>{VantrelSignalEvent::error("x")}) << "delivered at end";

  auto over = parseAll(text + "\n");
  ASSERT_TRUE(over.error);
  EXPECT_EQ(over.error->kind(), EventKind::streamTooLarge);
  EXPECT_TRUE(over.events.empty());
  // A byte that is not a line feed is refused the same way, mid-chunk.
  auto overMidLine = parseAll(text + "xyz", 3'000'000);
  ASSERT_TRUE(overMidLine.error);
  EXPECT_EQ(overMidLine.error->kind(), EventKind::streamTooLarge);
  EXPECT_EQ(over.error->description(), "The signal event stream exceeded its byte budget.");
}

TEST(SignalEventByteParser, InvalidUTF8Line) {
  auto outcome = parseAll("data: \xC3\x28\n\n");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind(), EventKind::invalidUTF8);
}

// The reader over the scripted transport, on an io_context and a manual
// clock: chunks arrive after pauses only when the test moves time.
class SignalEventStreamTest : public ::testing::Test {
 protected:
  void start(bool stopAfterFirst = false) {
    auto request = client.controllerSignalEventsRequest("tok", "ses_1", 0);
    ASSERT_TRUE(request.ok());
    asio::co_spawn(context,
                   VantrelSignalEventStream::read(transport, *request,
                                                  [this, stopAfterFirst](VantrelSignalEvent event) {
                                                    events.push_back(std::move(event));
                                                    return !stopAfterFirst;
                                                  }),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [this](std::exception_ptr e, Status<VantrelSignalEventStreamFailure> status) {
                         finished = true;
                         if (e)
                           crashed = true;
                         else if (!status.ok())
                           failure = status.error();
                       }));
    settle();
  }

  // Runs what is ready; the context stops whenever it runs out of work, so
  // restart it until a pass finds nothing to do.
  void settle() {
    do {
      context.restart();
    } while (context.poll() > 0);
  }

  void advance(std::chrono::seconds delta) {
    clock.advance(delta, [this] { settle(); });
  }

  HttpResponse head(int status) {
    HttpResponse response;
    response.status = status;
    return response;
  }

  asio::io_context context;
  ManualClock clock;
  std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
  VantrelAPIClient client{"https://api.test", transport};
  asio::cancellation_signal cancel;
  std::vector<VantrelSignalEvent> events;
  std::optional<VantrelSignalEventStreamFailure> failure;
  bool finished = false;
  bool crashed = false;
};

TEST_F(SignalEventStreamTest, DeliversReadySignalHeartbeatAndCloseAsTheyArrive) {
  transport->script(
      StreamScript{head(200),
                   {
                       {0s, "event: ready\ndata: {\"afterSequence\":0,\"sentAt\":\"t0\"}\n\n"},
                       {2s, "event: signal\ndata: {\"signal\":" + kSignalJSON.substr(0, 40)},  // split mid-line
                       {0s, kSignalJSON.substr(40) + "}\r\n\r\n"},
                       {15s, ": ping\nevent: heartbeat\ndata: {\"afterSequence\":7,\"sentAt\":\"t1\"}\n\n"},
                       {15s, "event: close\ndata: {\"afterSequence\":7,\"reason\":\"session_ended\"}\n\n"},
                   },
                   std::nullopt});
  start();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], VantrelSignalEvent::ready(0, "t0"));
  advance(2s);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], VantrelSignalEvent::signalEvent(signal7()));
  advance(14s);
  EXPECT_EQ(events.size(), 2u);
  advance(1s);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], VantrelSignalEvent::heartbeat(7, "t1"));
  advance(15s);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], VantrelSignalEvent::close(7, std::nullopt, "session_ended"));
  EXPECT_TRUE(finished);
  EXPECT_FALSE(failure);
  EXPECT_FALSE(crashed);
  EXPECT_EQ(transport->requests.at(0).url, "https://api.test/v1/controllers/sessions/ses_1/signals/events?after=0");
}

TEST_F(SignalEventStreamTest, RefusedStatusIsNotRead) {
  transport->script(StreamScript{head(401), {{0s, "event: error\ndata: x\n\n"}}, std::nullopt});
  start();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(failure && failure->streamError());
  EXPECT_EQ(failure->streamError()->status(), 401);
  EXPECT_EQ(failure->description(), "The signal event stream returned HTTP 401.");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(transport->stoppedByConsumer, 1);
}

TEST_F(SignalEventStreamTest, OverBudgetStreamFailsAfterWhatItDelivered) {
  std::vector<StreamStep> steps = {{0s, "event: error\ndata: first\n\n"}};
  // Comments closed by empty lines: no events, only bytes.
  std::string filler;
  while (filler.size() < 1'048'576) filler += ":" + std::string(1'021, 'c') + "\n\n";
  for (int i = 0; i < 4; ++i) steps.push_back({1s, filler});
  transport->script(StreamScript{head(200), steps, std::nullopt});
  start();
  advance(10s);
  ASSERT_TRUE(finished);
  ASSERT_TRUE(failure && failure->streamError());
  EXPECT_EQ(failure->streamError()->kind(), EventKind::streamTooLarge);
  EXPECT_EQ(events, std::vector<VantrelSignalEvent>{VantrelSignalEvent::error("first")});
}

TEST_F(SignalEventStreamTest, ConsumerStoppingClosesTheConnection) {
  transport->script(StreamScript{
      head(200), {{0s, "event: error\ndata: a\n\nevent: error\ndata: b\n\n"}, {1s, "data: c\n\n"}}, std::nullopt});
  start(/*stopAfterFirst=*/true);
  advance(5s);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(failure);
  EXPECT_EQ(events, std::vector<VantrelSignalEvent>{VantrelSignalEvent::error("a")});
  EXPECT_EQ(transport->stoppedByConsumer, 1);
  EXPECT_EQ(transport->chunksDelivered, 1);
}

TEST_F(SignalEventStreamTest, CancellingTheReaderEndsItNormally) {
  transport->script(StreamScript{
      head(200), {{0s, "event: ready\ndata: {}\n\nevent: error\ndata: pending"}, {60s, "\n\n"}}, std::nullopt});
  start();
  advance(10s);
  EXPECT_FALSE(finished);
  cancel.emit(asio::cancellation_type::terminal);
  settle();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(crashed);
  EXPECT_FALSE(failure);
  EXPECT_EQ(transport->cancelledStreams, 1);
  // The event being collected is completed on the way out.
  EXPECT_EQ(events, (std::vector<VantrelSignalEvent>{VantrelSignalEvent::ready(0, std::nullopt),
                                                     VantrelSignalEvent::error("pending")}));
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(SignalEventStreamTest, TransferFailuresPassThrough) {
  const TransferError lost{"connection reset", TransferError::Kind::connectionLost};
  const TransferError cancelledElsewhere{"cancelled", TransferError::Kind::cancelled};
  transport->script(StreamScript{head(200), {{0s, "event: error\ndata: a\n\n"}}, lost});
  start();
  ASSERT_TRUE(failure && failure->transferError());
  EXPECT_EQ(*failure->transferError(), lost);
  EXPECT_EQ(events.size(), 1u);

  // A transfer cancelled by someone other than the reader's owner is a failure.
  failure.reset();
  finished = false;
  transport->script(StreamScript{head(200), {}, cancelledElsewhere});
  start();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(failure && failure->transferError());
  EXPECT_EQ(failure->transferError()->kind, TransferError::Kind::cancelled);
}

}  // namespace
}  // namespace vantrel
