#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/APIClient.h"
#include "core/api/SignalReplay.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Tasks.h"
#include "tests/core/api/ScriptedHttpTransport.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::runAwaitable;
using testing::ScriptedHttpTransport;
using Policy = VantrelSignalReplayPolicy;
using Page = Result<std::vector<VantrelSignal>, ControlPlaneError>;

VantrelSignal sig(std::int64_t sequence, std::string type = "ice", std::string id = {}) {
  VantrelSignal signal;
  signal.sequence = sequence;
  signal.id = id.empty() ? "sig_" + std::to_string(sequence) : id;
  signal.type = std::move(type);
  return signal;
}

std::vector<std::int64_t> sequences(const std::vector<VantrelSignal>& signals) {
  std::vector<std::int64_t> out;
  for (const auto& s : signals) out.push_back(s.sequence);
  return out;
}

asio::awaitable<Page> immediately(Page page) { co_return page; }

// Answers fetches from a list of pages (then empty pages) and records the
// cursor of each fetch.
struct ScriptedPages {
  std::vector<std::vector<VantrelSignal>> pages;
  std::vector<std::int64_t> cursors;

  Policy::Fetch fetch() {
    return [this](std::int64_t cursor) {
      std::size_t index = cursors.size();
      cursors.push_back(cursor);
      return immediately(index < pages.size() ? pages[index] : std::vector<VantrelSignal>{});
    };
  }
};

TEST(SignalReplayPolicy, BoundsBelowOneFetchNothing) {
  for (auto [pages, signals] : {std::pair<std::int64_t, std::int64_t>{0, 2048}, {16, 0}}) {
    ScriptedPages script;
    auto result = runAwaitable(Policy::collectSnapshot(pages, signals, script.fetch()));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().boundsExceeded());
    EXPECT_EQ(result.error().boundsExceeded()->resumeCursor, 0);
    EXPECT_TRUE(script.cursors.empty());
  }
}

TEST(SignalReplayPolicy, CollectsSortedWithoutDuplicatesUntilNothingNew) {
  ScriptedPages script{{{sig(3), sig(1), sig(2), sig(1, "ice", "duplicate")}, {sig(2), sig(3)}}, {}};
  auto result = runAwaitable(Policy::collectSnapshot(16, 2048, script.fetch()));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(sequences(*result), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ((*result)[0].id, "sig_1") << "the first signal seen with a sequence wins";
  EXPECT_EQ(script.cursors, (std::vector<std::int64_t>{0, 3}));
}

TEST(SignalReplayPolicy, EmptyFirstPageAndInvalidSequences) {
  ScriptedPages empty;
  auto none = runAwaitable(Policy::collectSnapshot(16, 2048, empty.fetch()));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(empty.cursors, std::vector<std::int64_t>{0});

  ScriptedPages invalid{{{sig(0), sig(-5), sig(9007199254740992)}}, {}};
  auto skipped = runAwaitable(Policy::collectSnapshot(16, 2048, invalid.fetch()));
  ASSERT_TRUE(skipped.ok());
  EXPECT_TRUE(skipped->empty());
  EXPECT_EQ(invalid.cursors, std::vector<std::int64_t>{0}) << "the cursor never moved";
}

TEST(SignalReplayPolicy, SignalAndPageBounds) {
  ScriptedPages tooMany{{{sig(4), sig(9), sig(6)}}, {}};
  auto overSignals = runAwaitable(Policy::collectSnapshot(16, 2, tooMany.fetch()));
  ASSERT_FALSE(overSignals.ok());
  ASSERT_TRUE(overSignals.error().boundsExceeded());
  EXPECT_EQ(overSignals.error().boundsExceeded()->resumeCursor, 9);

  // Two advancing pages: maxPages 2 fails on the second, 3 succeeds after a
  // third, empty fetch.
  const std::vector<std::vector<VantrelSignal>> history = {{sig(1), sig(2)}, {sig(3)}};
  ScriptedPages two{history, {}};
  auto overPages = runAwaitable(Policy::collectSnapshot(2, 2048, two.fetch()));
  ASSERT_FALSE(overPages.ok());
  ASSERT_TRUE(overPages.error().boundsExceeded());
  EXPECT_EQ(overPages.error().boundsExceeded()->resumeCursor, 3);
  EXPECT_EQ(two.cursors.size(), 2u);

  ScriptedPages three{history, {}};
  auto fits = runAwaitable(Policy::collectSnapshot(3, 2048, three.fetch()));
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(sequences(*fits), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(three.cursors, (std::vector<std::int64_t>{0, 2, 3}));
}

TEST(SignalReplayPolicy, FetchErrorsPassThrough) {
  Policy::Fetch failing = [](std::int64_t) {
    return immediately(Unexpected{ControlPlaneError(VantrelAPIError::httpStatus(503, "down"))});
  };
  auto result = runAwaitable(Policy::collectSnapshot(16, 2048, failing));
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(result.error().fetchError());
  EXPECT_EQ(result.error().fetchError()->apiError()->statusCode(), 503);
}

TEST(SignalReplayPolicy, SnapshotThroughTheClientsPageReads) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  const std::string signal =
      R"({"id":"x","sessionId":"s","ownerId":"o","controllerId":"c","deviceId":"d","sender":"controller","payload":{},"createdAt":"t",)";
  transport->reply(200, R"({"signals":[)" + signal + R"("sequence":5,"type":"offer"},)" + signal +
                            R"("sequence":6,"type":"ice"}]})");
  transport->reply(200, R"({"signals":[]})");
  VantrelAPIClient client("https://api.test", transport);
  auto cursor = runAwaitable(Policy::snapshotCursorBeforeLatestOffer(
      Policy::defaultMaxPages, Policy::defaultMaxSignals,
      [&client](std::int64_t after) { return client.agentSignals("tok", "ses_1", after); }));
  ASSERT_TRUE(cursor.ok());
  EXPECT_EQ(*cursor, 4);
  ASSERT_EQ(transport->requests.size(), 2u);
  EXPECT_EQ(transport->requests[1].url, "https://api.test/v1/agent/sessions/ses_1/signals?after=6&limit=100");
}

TEST(SignalReplayPolicy, DerivedCursors) {
  EXPECT_EQ(Policy::cursorBeforeLatestOffer({sig(5, "offer"), sig(9, "answer"), sig(7, "offer")}), 6);
  EXPECT_EQ(Policy::cursorBeforeLatestOffer({sig(9, "answer")}), 0);
  EXPECT_EQ(Policy::cursorBeforeLatestOffer({sig(1, "offer")}), 0);
  EXPECT_EQ(Policy::cursorBeforeLatestOffer({sig(9007199254740992, "offer"), sig(3, "offer")}), 2);
  EXPECT_EQ(Policy::highestSequence({}), 0);
  EXPECT_EQ(Policy::highestSequence({sig(4, "offer"), sig(8, "ice"), sig(-1)}), 8);

  struct Row {
    std::int64_t sequence;
    std::optional<std::int64_t> previous;
    bool apply;
  };
  const Row rows[] = {{5, std::nullopt, true},
                      {5, 4, true},
                      {5, 5, false},
                      {5, 0, false},
                      {0, std::nullopt, false},
                      {9007199254740992, std::nullopt, false}};
  for (const auto& row : rows) {
    EXPECT_EQ(Policy::shouldApply(row.sequence, row.previous), row.apply)
        << row.sequence << " after " << row.previous.value_or(-99);
  }
}

// ---- cursor ----

TEST(SignalCursor, StartAndAdvance) {
  EXPECT_EQ(VantrelSignalCursor::create(-3)->current(), 0);
  EXPECT_EQ(VantrelSignalCursor::create(9007199254740992)->current(), 0);
  auto cursor = VantrelSignalCursor::create(2);
  cursor->advance(10);
  cursor->advance(4);
  cursor->advance(-1);
  cursor->advance(9007199254740992);
  EXPECT_EQ(cursor->current(), 10);
}

// Operations that take time on a manual clock, run on one io_context.
class SignalCursorTest : public ::testing::Test {
 protected:
  struct Outcome {
    bool finished = false;
    std::optional<bool> ran;
    std::string error;
  };

  asio::awaitable<void> slowOperation(std::int64_t sequence, Sleeper::Duration delay, bool fail) {
    log.push_back("start " + std::to_string(sequence));
    co_await sleepFor(clock, delay);
    log.push_back("end " + std::to_string(sequence));
    if (fail) throw std::runtime_error("boom " + std::to_string(sequence));
  }

  VantrelSignalCursor::Operation operation(Sleeper::Duration delay, bool fail = false) {
    return [this, delay, fail](VantrelSignal signal) { return slowOperation(signal.sequence, delay, fail); };
  }

  void call(std::int64_t sequence, VantrelSignalCursor::Operation op) {
    auto& outcome = outcomes.emplace_back();
    asio::co_spawn(context, cursor->serialized(sig(sequence), std::move(op)),
                   [&outcome](std::exception_ptr e, bool ran) {
                     outcome.finished = true;
                     if (!e) {
                       outcome.ran = ran;
                       return;
                     }
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& failure) {
                       outcome.error = failure.what();
                     }
                   });
  }

  void settle() {
    do {
      context.restart();
    } while (context.poll() > 0);
  }
  void advance(Sleeper::Duration delta) {
    clock.advance(delta, [this] { settle(); });
  }

  asio::io_context context;
  ManualClock clock;
  std::shared_ptr<VantrelSignalCursor> cursor = VantrelSignalCursor::create(4);
  std::deque<Outcome> outcomes;
  std::vector<std::string> log;
};

TEST_F(SignalCursorTest, OperationsRunOneAfterAnotherInCallOrder) {
  call(5, operation(3s));
  call(6, operation(1s));
  settle();
  EXPECT_EQ(log, std::vector<std::string>{"start 5"});
  advance(2s);
  EXPECT_EQ(log, std::vector<std::string>{"start 5"}) << "6 waits although its own work is shorter";
  advance(1s);
  advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"start 5", "end 5", "start 6", "end 6"}));
  ASSERT_TRUE(outcomes[0].finished && outcomes[1].finished);
  EXPECT_EQ(outcomes[0].ran, true);
  EXPECT_EQ(outcomes[1].ran, true);
  EXPECT_EQ(cursor->current(), 6);

  // Not newer than the cursor: skipped without running.
  call(6, operation(1s));
  call(3, operation(1s));
  settle();
  EXPECT_EQ(outcomes[2].ran, false);
  EXPECT_EQ(outcomes[3].ran, false);
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(SignalCursorTest, AFailureFailsEverythingQueuedBehindItThenTheChainRecovers) {
  call(5, operation(2s, /*fail=*/true));
  call(6, operation(1s));
  call(7, operation(1s));
  settle();
  advance(2s);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(outcomes[i].finished) << i;
    EXPECT_EQ(outcomes[i].error, "boom 5") << i;
  }
  EXPECT_EQ(log, (std::vector<std::string>{"start 5", "end 5"})) << "6 and 7 never ran";
  EXPECT_EQ(cursor->current(), 4);

  call(8, operation(1s));
  settle();
  advance(1s);
  EXPECT_EQ(outcomes[3].ran, true);
  EXPECT_EQ(cursor->current(), 8);
}

TEST_F(SignalCursorTest, AdvanceDuringAnOperationIsOverwrittenByItsSequence) {
  call(5, operation(2s));
  settle();
  cursor->advance(9);
  EXPECT_EQ(cursor->current(), 9);
  advance(2s);
  EXPECT_EQ(outcomes[0].ran, true);
  EXPECT_EQ(cursor->current(), 5);
}

TEST_F(SignalCursorTest, QueuedWorkDoesNotKeepADroppedCursor) {
  call(5, operation(2s));
  call(6, operation(1s));
  settle();
  std::weak_ptr<VantrelSignalCursor> weak = cursor;
  cursor.reset();
  EXPECT_TRUE(weak.expired());
  advance(2s);
  EXPECT_EQ(outcomes[0].ran, true);
  EXPECT_EQ(outcomes[1].ran, false) << "the cursor is gone";
  EXPECT_EQ(log, (std::vector<std::string>{"start 5", "end 5"}));
}

}  // namespace
}  // namespace vantrel
