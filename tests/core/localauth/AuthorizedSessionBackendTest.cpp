// The controller's session backend against a fake host: one command at a
// time, uncertain results settled by re-posting the same bytes, and ending.
#include <gtest/gtest.h>

#include "core/concurrency/ManualClock.h"
#include "core/localauth/AuthorizedSessionBackend.h"
#include "tests/core/localauth/FakeAuthorizationHost.h"

namespace vantrel {
namespace {

using E = VantrelLocalAuthorizationError;
using Lifecycle = VantrelAuthorizedSessionBackend::Lifecycle;
using testing::HostBehaviour;
using testing::settle;
using testing::spawn;

using CommandOutcome = AuthorizedSessionResult<VantrelAuthorizedCommandResult>;
using EndOutcome = AuthorizedSessionResult<Bytes>;

VantrelAuthorizedCommand command(std::string type) {
  return VantrelAuthorizedCommand{std::move(type), JSONObject{{"x", JSONValue::number(1)}}};
}

class AuthorizedSessionBackendTest : public ::testing::Test {
 protected:
  AuthorizedSessionBackendTest() { openSession(); }

  // A fresh session with a fresh host.
  void openSession() {
    auto made = testing::makeHostedSessionBackend(
        context.get_executor(), AuthorizationSessionBinding{"host-1", "controller_1", "session_abc", 7}, clock.get(),
        clock);
    host = std::move(made.host);
    backend = std::move(made.backend);
  }

  CommandOutcome send(std::string type) { return run(backend->sendCommand(command(std::move(type)))); }
  CommandOutcome resolve() { return run(backend->resolveUncertainCommand()); }
  EndOutcome end(bool disambiguate = true, int attempts = 3) { return run(backend->end(disambiguate, attempts)); }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto out = spawn(context, std::move(task));
    settle(context);
    EXPECT_TRUE(out->has_value()) << "the operation did not finish";
    return std::move(**out);
  }

  // Sequence of an attempt as posted.
  std::uint64_t sequenceOf(std::size_t index) const {
    return decodeAttemptEnvelope(host->attempts.at(index))->sequence;
  }

  template <class T>
  static bool failedWith(const AuthorizedSessionResult<T>& result, E error) {
    return !result.ok() && result.error().is(error);
  }

  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<testing::FakeAuthorizationHost> host;
  std::shared_ptr<VantrelAuthorizedSessionBackend> backend;
};

TEST_F(AuthorizedSessionBackendTest, ALostReplyIsRepostedByteForByteAndSettledUnderTheSameSequence) {
  auto first = send("keyboard");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->status, "completed");
  EXPECT_EQ(sequenceOf(0), 0u);

  host->script = {HostBehaviour::loseReply, HostBehaviour::loseReply, HostBehaviour::loseReply};
  EXPECT_TRUE(failedWith(send("paste"), E::resultUncertain));
  ASSERT_EQ(host->attempts.size(), 4u);
  EXPECT_EQ(host->attempts[1], host->attempts[2]);
  EXPECT_EQ(host->attempts[1], host->attempts[3]);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::commandUncertain);

  // Blocked until settled, without a word to the host.
  EXPECT_TRUE(failedWith(send("other"), E::resultUncertain));
  EXPECT_EQ(host->attempts.size(), 4u);

  auto settled = resolve();
  ASSERT_TRUE(settled.ok());
  ASSERT_EQ(host->attempts.size(), 5u);
  EXPECT_EQ(host->attempts[4], host->attempts[1]);
  EXPECT_EQ(host->executed.size(), 2u);  // the host ran "paste" once
  EXPECT_EQ(backend->lifecycle(), Lifecycle::active);

  ASSERT_TRUE(send("next").ok());
  EXPECT_EQ(sequenceOf(5), 2u);
}

TEST_F(AuthorizedSessionBackendTest, RepliesThatDoNotOpenAreRepostedThenUncertain) {
  const struct {
    const char* reason;
    HostBehaviour behaviour;
  } cases[] = {
      {"not an envelope", HostBehaviour::garbage},
      {"another operation", HostBehaviour::wrongOperation},
      {"host refused with a status", HostBehaviour::refuse},
  };
  for (const auto& c : cases) {
    openSession();
    host->script = {c.behaviour, c.behaviour, c.behaviour};
    auto outcome = send("keyboard");
    EXPECT_TRUE(failedWith(outcome, E::resultUncertain)) << c.reason;
    EXPECT_EQ(host->attempts.size(), 3u) << c.reason;
    EXPECT_EQ(backend->lifecycle(), Lifecycle::commandUncertain) << c.reason;
    // Settled by the next re-post.
    ASSERT_TRUE(resolve().ok()) << c.reason;
    EXPECT_EQ(backend->lifecycle(), Lifecycle::active) << c.reason;
  }
}

TEST_F(AuthorizedSessionBackendTest, AnUnreadableResultLeavesTheCommandUncertain) {
  host->script = {HostBehaviour::garbledResult};
  EXPECT_TRUE(failedWith(send("keyboard"), E::resultUncertain));
  EXPECT_EQ(host->attempts.size(), 1u);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::commandUncertain);
}

TEST_F(AuthorizedSessionBackendTest, ACancelledTransferIsUncertainAtOnce) {
  host->script = {HostBehaviour::cancel};
  EXPECT_TRUE(failedWith(send("keyboard"), E::resultUncertain));
  EXPECT_EQ(host->attempts.size(), 1u);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::commandUncertain);
}

TEST_F(AuthorizedSessionBackendTest, ATransportRefusalEndsTheSession) {
  host->script = {HostBehaviour::refuseAuthorization};
  EXPECT_TRUE(failedWith(send("keyboard"), E::authorizationFailed));
  EXPECT_EQ(host->attempts.size(), 1u);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::ended);
  EXPECT_FALSE(backend->hasKeys());
  EXPECT_TRUE(failedWith(send("again"), E::authorizationFailed));
  // Ending an ended session is quiet.
  auto ended = end();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->empty());
  EXPECT_EQ(host->attempts.size(), 1u);
}

TEST_F(AuthorizedSessionBackendTest, CommandsGoOneAtATimeAndTheQueueIsBounded) {
  host->script = {HostBehaviour::hold};
  auto first = spawn(context, backend->sendCommand(command("first")));
  settle(context);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::commandInFlight);
  std::vector<std::shared_ptr<std::optional<CommandOutcome>>> waiting;
  for (int i = 0; i < 16; ++i) waiting.push_back(spawn(context, backend->sendCommand(command("queued"))));
  settle(context);
  EXPECT_EQ(host->attempts.size(), 1u);
  EXPECT_TRUE(failedWith(run(backend->sendCommand(command("one too many"))), E::authorizationFailed));

  host->release();
  settle(context);
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->ok());
  for (const auto& w : waiting) {
    ASSERT_TRUE(w->has_value());
    EXPECT_TRUE((*w)->ok());
  }
  ASSERT_EQ(host->attempts.size(), 17u);
  for (std::size_t i = 0; i < host->attempts.size(); ++i) EXPECT_EQ(sequenceOf(i), i);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::active);
}

TEST_F(AuthorizedSessionBackendTest, AReplyAfterTheOperationExpiredEndsTheSession) {
  host->script = {HostBehaviour::hold};
  auto pending = spawn(context, backend->sendCommand(command("slow")));
  settle(context);
  clock->advance(std::chrono::seconds(31));
  host->release();
  settle(context);
  ASSERT_TRUE(pending->has_value());
  EXPECT_TRUE(failedWith(**pending, E::resultUncertain));
  EXPECT_EQ(backend->lifecycle(), Lifecycle::ended);
  EXPECT_FALSE(backend->hasKeys());
}

TEST_F(AuthorizedSessionBackendTest, TenIdleMinutesEndTheSession) {
  ASSERT_TRUE(send("keyboard").ok());
  clock->advance(std::chrono::seconds(599));
  ASSERT_TRUE(send("keyboard").ok());
  clock->advance(std::chrono::seconds(600));
  EXPECT_TRUE(failedWith(send("keyboard"), E::authorizationFailed));
  EXPECT_FALSE(backend->hasKeys());
  // Past the idle limit even the end of an ended session is refused.
  EXPECT_TRUE(failedWith(end(), E::authorizationFailed));
  EXPECT_EQ(host->attempts.size(), 2u);
}

TEST_F(AuthorizedSessionBackendTest, EndingSettlesAnUncertainCommandFirst) {
  host->script = {HostBehaviour::loseReply, HostBehaviour::loseReply, HostBehaviour::loseReply,
                  HostBehaviour::refuse,    HostBehaviour::refuse,    HostBehaviour::refuse};
  EXPECT_TRUE(failedWith(send("keyboard"), E::resultUncertain));
  // The re-post of the command fails: the end fails, and no end is sent.
  EXPECT_TRUE(failedWith(end(), E::resultUncertain));
  ASSERT_EQ(host->attempts.size(), 6u);
  for (const auto& bytes : host->attempts) EXPECT_EQ(bytes, host->attempts[0]);
  EXPECT_EQ(host->ends, 0);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::commandUncertain);

  // Settled this time: the command's reply is replayed, then the end goes out.
  ASSERT_TRUE(end().ok());
  ASSERT_EQ(host->attempts.size(), 8u);
  EXPECT_EQ(host->attempts[6], host->attempts[0]);
  EXPECT_EQ(decodeAttemptEnvelope(host->attempts[7])->operation, VantrelAuthorizationOperation::end);
  EXPECT_EQ(host->ends, 1);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::ended);
  EXPECT_FALSE(backend->hasKeys());
}

TEST_F(AuthorizedSessionBackendTest, EndingWithoutDisambiguationPostsTheEndOnce) {
  host->script = {HostBehaviour::garbledResult, HostBehaviour::loseReply};
  EXPECT_TRUE(failedWith(send("keyboard"), E::resultUncertain));
  VantrelAuthorizedSession session{"host-1", "key", "controller_1", "session_abc", 7, {}, 1, backend};
  auto ended = run(session.endWithoutDisambiguation());
  EXPECT_TRUE(failedWith(ended, E::resultUncertain));
  ASSERT_EQ(host->attempts.size(), 2u);
  EXPECT_EQ(decodeAttemptEnvelope(host->attempts[1])->operation, VantrelAuthorizationOperation::end);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::ending);
}

TEST_F(AuthorizedSessionBackendTest, AnUncertainEndIsRepeatedWithTheSameBytesUntilItExpires) {
  host->script = {HostBehaviour::loseReply, HostBehaviour::loseReply, HostBehaviour::loseReply};
  EXPECT_TRUE(failedWith(end(), E::resultUncertain));
  EXPECT_EQ(backend->lifecycle(), Lifecycle::ending);
  host->script = {HostBehaviour::loseReply};
  EXPECT_TRUE(failedWith(end(true, 1), E::resultUncertain));
  ASSERT_EQ(host->attempts.size(), 4u);
  for (const auto& bytes : host->attempts) EXPECT_EQ(bytes, host->attempts[0]);

  // Past the 30 s: the call ends the session locally and says so, once.
  clock->advance(std::chrono::seconds(30));
  EXPECT_TRUE(failedWith(end(), E::resultUncertain));
  EXPECT_EQ(backend->lifecycle(), Lifecycle::ended);
  EXPECT_EQ(host->attempts.size(), 4u);
  auto again = end();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

TEST_F(AuthorizedSessionBackendTest, TheCleanupPassEndsAnExpiredEnd) {
  backend->startCleanupTask();
  host->script = {HostBehaviour::loseReply};
  EXPECT_TRUE(failedWith(end(true, 1), E::resultUncertain));
  clock->advance(std::chrono::seconds(30), [this] { settle(context); });
  EXPECT_EQ(backend->lifecycle(), Lifecycle::ended);
  EXPECT_FALSE(backend->hasKeys());
  EXPECT_EQ(clock->pendingSleepers(), 0u);  // no more passes once ended
  auto ended = end();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(host->attempts.size(), 1u);
}

TEST_F(AuthorizedSessionBackendTest, ConcurrentEndsShareOneOutcome) {
  backend->startCleanupTask();
  host->script = {HostBehaviour::hold};
  auto first = spawn(context, backend->end(true, 3));
  settle(context);
  auto second = spawn(context, backend->end(true, 3));
  settle(context);
  EXPECT_FALSE(second->has_value());
  host->release();
  settle(context);
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_TRUE((*first)->ok());
  EXPECT_TRUE((*second)->ok());
  EXPECT_EQ(host->attempts.size(), 1u);
  EXPECT_EQ(backend->lifecycle(), Lifecycle::ended);
  EXPECT_EQ(clock->pendingSleepers(), 0u);  // the cleanup task was cancelled
}

TEST_F(AuthorizedSessionBackendTest, DroppingTheBackendStopsItsCleanupTask) {
  backend->startCleanupTask();
  settle(context);
  EXPECT_EQ(clock->pendingSleepers(), 1u);
  std::weak_ptr<VantrelAuthorizedSessionBackend> weak = backend;
  backend.reset();
  EXPECT_TRUE(weak.expired());
  clock->advance(std::chrono::seconds(30), [this] { settle(context); });
  EXPECT_EQ(clock->pendingSleepers(), 0u);
}

}  // namespace
}  // namespace vantrel
