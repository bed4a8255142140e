// An account change killed (SIGKILL) after each of its durable steps
// recovers to a consistent state at the next start, before any controller
// is admitted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "core/storage/FileTokenStore.h"
#include "tests/agent/local/AccountTransitionFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class AccountTransitionCrashRecoveryTest : public ::testing::Test {
 protected:
  // Runs the program; its wait status and output.
  std::pair<int, std::string> runProgram(const fs::path& folder, AccountTransitionScenario scenario, int killAfter) {
    auto child = ChildProcess::spawn({VANTREL_ACCOUNT_TRANSITION_CRASH, folder.string(),
                                      std::string(scenarioName(scenario)), std::to_string(killAfter)},
                                     {}, /*captureStdout=*/true);
    EXPECT_TRUE(child);
    if (!child) return {-1, ""};
    child->waitForOutput(killAfter == 0 ? "STEPS" : "STEP " + std::to_string(killAfter) + " ");
    int status = child->wait();
    return {status, child->output()};
  }

  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
};

TEST_F(AccountTransitionCrashRecoveryTest, AChangeKilledAfterEachDurableStepRecoversBeforeAdmission) {
  for (AccountTransitionScenario scenario : kAllAccountTransitionScenarios) {
    const fs::path whole = root_ / (std::string(scenarioName(scenario)) + "-whole");
    auto [status, output] = runProgram(whole, scenario, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex("STEPS (\\d+)"))) << output;
    const int steps = std::stoi(match[1]);
    ASSERT_GE(steps, 3);

    int pending = 0;
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE(std::string(scenarioName(scenario)) + " killed after step " + std::to_string(n));
      const fs::path folder = root_ / (std::string(scenarioName(scenario)) + "-" + std::to_string(n));
      auto [killedStatus, killedOutput] = runProgram(folder, scenario, n);
      ASSERT_TRUE(WIFSIGNALED(killedStatus) && WTERMSIG(killedStatus) == SIGKILL) << killedOutput;
      EXPECT_EQ(killedOutput.find("STEP " + std::to_string(n + 1) + " "), std::string::npos);

      FileTokenStore store = FileTokenStore::open(folder).value();
      if (expectRecoversConsistently(store, scenario)) ++pending;
    }
    EXPECT_EQ(pending, steps - stepsLeavingNothingPending(scenario)) << scenarioName(scenario);
  }
}

}  // namespace
}  // namespace vantrel::test
