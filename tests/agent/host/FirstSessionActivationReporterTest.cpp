#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <thread>

#include "agent/host/FirstSessionActivationReporter.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

struct ReasonCase {
  std::optional<std::string> reason;
  bool qualifies;
};

const ReasonCase kReasonCases[] = {
    {std::nullopt, true},
    {"", true},
    {"controller_ended", true},
    {"deadline_passed", true},  // "dead" outside "dead_client" is no failure
    {"native_dead_client_transport_dead", false},
    {"webrtc_dead_client_disconnected_timeout", false},
    {"Controller ERROR", false},  // any case
    {"access_revoked", false},
    {"mac_permissions_required_accessibility", false},
    {"capture_failed", false},
};

TEST(FirstSessionReport, EndReasonsThatNameAFailureDoNotQualify) {
  for (const auto& c : kReasonCases) {
    EXPECT_EQ(!(c.reason && isFailureEndReason(*c.reason)), c.qualifies) << c.reason.value_or("<absent>");
  }
}

class FirstSessionReporterTest : public ::testing::Test {
 protected:
  FirstSessionReporterTest() { (void)tokens.write(" session-token \n", VantrelTokenKey::authSessionToken); }

  FirstSessionActivationReporter reporter{tokens, [this](std::string token, std::string at) -> asio::awaitable<bool> {
                                            sent.push_back(token + "@" + at);
                                            co_return answer;
                                          }};
  void report(std::string owner, bool accepted = true, bool input = true,
              std::optional<std::string> reason = std::nullopt) {
    test::runAsync([&]() -> asio::awaitable<int> {
      co_await reporter.report(owner, accepted, input, reason, "2026-01-01T00:00:00Z");
      co_return 0;
    }());
  }
  std::optional<std::string> reportedOwner() { return *tokens.read(VantrelTokenKey::firstSessionReportedOwnerId); }

  MemoryTokenStore tokens;
  std::vector<std::string> sent;
  bool answer = true;
};

TEST_F(FirstSessionReporterTest, ReportsOncePerOwnerWithTheTrimmedToken) {
  report(" owner_1 ");
  EXPECT_EQ(sent, std::vector<std::string>{"session-token@2026-01-01T00:00:00Z"});
  EXPECT_EQ(reportedOwner(), "owner_1");
  report("owner_1");
  EXPECT_EQ(sent.size(), 1u);
  report("owner_2");
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(reportedOwner(), "owner_2");
}

TEST_F(FirstSessionReporterTest, NothingIsSentWhenTheSessionDoesNotQualify) {
  report("owner_1", true, false);  // no input applied
  report("owner_1", false, true);  // never accepted
  report("owner_1", true, true, "disconnected_timeout");
  report("   ");  // blank owner
  (void)tokens.write("  ", VantrelTokenKey::authSessionToken);
  report("owner_1");  // no account session
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(reportedOwner());
}

TEST_F(FirstSessionReporterTest, ARefusedReportIsSentAgainNextTime) {
  answer = false;
  report("owner_1");
  EXPECT_FALSE(reportedOwner());
  answer = true;
  report("owner_1");
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(reportedOwner(), "owner_1");
}

TEST(FirstSessionReporter, TwoSessionsEndingTogetherSendOneReport) {
  MemoryTokenStore tokens;
  (void)tokens.write("token", VantrelTokenKey::authSessionToken);
  asio::io_context io;
  int sends = 0;
  FirstSessionActivationReporter reporter(tokens, [&](std::string, std::string) -> asio::awaitable<bool> {
    ++sends;
    // Suspend, so the second call arrives while this one is in flight.
    co_await asio::post(io, asio::use_awaitable);
    co_return true;
  });
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io, reporter.report("owner_1", true, true, std::nullopt, "now"), asio::detached);
  }
  io.run();
  EXPECT_EQ(sends, 1);
  EXPECT_FALSE(reporter.inFlight());
}

TEST(NotifyOnce, ExactlyOneOfManyThreadsFires) {
  NotifyOnce once;
  std::atomic<int> fired{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { fired += once.fire() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(once.fire());
}

}  // namespace
}  // namespace vantrel
