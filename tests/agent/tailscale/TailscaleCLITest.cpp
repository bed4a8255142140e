// The Tailscale command-line runner against small shell scripts standing in
// for the tool: output and failures, the output bound, the deadline with
// SIGTERM then SIGKILL, its log lines and where its output goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "agent/tailscale/TailscaleCLI.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TailscaleCLITest : public ::testing::Test {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = scripts_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::optional<std::string> run(const fs::path& tool, std::chrono::milliseconds budget = 5s,
                                 std::vector<std::string> arguments = {"status", "--json"}) {
    TailscaleCLI::RunOptions options;
    options.log = [this](const std::string& line) { log_.push_back(line); };
    return TailscaleCLI::run(tool, arguments, std::chrono::system_clock::now() + budget, options);
  }

  TemporaryFolder scripts_;
  std::vector<std::string> log_;
};

TEST_F(TailscaleCLITest, AFailingToolStillGivesItsOutputAndOneLogLine) {
  auto tool = script("tailscale", R"(echo '{"BackendState":"Running"}'; echo "not logged in" >&2; exit 1)");
  auto output = run(tool);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "{\"BackendState\":\"Running\"}\n");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], tool.string() + " exited 1: not logged in");
}

TEST_F(TailscaleCLITest, PassesArgumentsAsTheyAreWithoutAShell) {
  auto tool = script("tool with space", R"(printf '%s|' "$@")");
  auto output = run(tool, 5s, {"serve", "status", "a b", "$HOME"});
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "serve|status|a b|$HOME|");
}

TEST_F(TailscaleCLITest, OutputUpToTheLimitIsKeptAndOneByteMoreIsRefused) {
  auto exact = script("exact", "head -c 1048576 /dev/zero");
  auto output = run(exact);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->size(), 1048576u);
  auto over = script("over", "head -c 1048577 /dev/zero");
  EXPECT_FALSE(run(over));
  EXPECT_TRUE(log_.empty());
}

TEST_F(TailscaleCLITest, AToolIgnoringSIGTERMIsKilledAtItsDeadline) {
  auto tool = script("stubborn", "trap '' TERM; while :; do sleep 0.05; done");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(tool, 500ms));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The deadline, then a second of grace before SIGKILL.
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 2800ms);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], tool.string() + " passed its deadline and was killed");
}

TEST_F(TailscaleCLITest, AToolThatEndsOnSIGTERMEndsSoonAfterItsDeadline) {
  auto tool = script("sleeper", "exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(tool, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
}

TEST_F(TailscaleCLITest, AnExecutableThatCannotStartIsLogged) {
  EXPECT_FALSE(run(scripts_.path() / "missing"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find(" could not be spawned: "), std::string::npos) << log_[0];
}

struct SnippetCase {
  const char* name;
  std::string stderrText;
  std::string expectedLine;  // after "<path> exited 2: "
};

class TailscaleCLISnippet : public TailscaleCLITest, public ::testing::WithParamInterface<SnippetCase> {};

TEST_P(TailscaleCLISnippet, CutsTheErrorSnippetForTheLog) {
  auto tool = script("failing", "printf '%s' '" + GetParam().stderrText + "' >&2; exit 2");
  EXPECT_FALSE(run(tool));  // no output
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], tool.string() + " exited 2: " + GetParam().expectedLine);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TailscaleCLISnippet,
    ::testing::Values(SnippetCase{"Seventy", std::string(70, 'e'), std::string(64, 'e') + "\u2026"},
                      SnippetCase{"SixtyFour", std::string(64, 'e'), std::string(64, 'e')},
                      SnippetCase{"OnlyWhiteSpace", "   \n  ", ""},
                      SnippetCase{"MultibyteCountsAsOneCharacter", std::string(63, 'e') + "\u00e9\u00e9",
                                  std::string(63, 'e') + "\u00e9\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TailscaleCLITest, OutputGoesWhereOnlyTheRunnerReadsIt) {
  // The tool reports the mode of what its output goes to.
  auto tool = script("modes", "stat -L -c %a /proc/self/fd/1; stat -L -c %a /proc/self/fd/2 >&2; exit 3");
  auto output = run(tool);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "600\n");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], tool.string() + " exited 3: 600");
}

TEST_F(TailscaleCLITest, NothingPrintedIsNoOutput) {
  EXPECT_FALSE(run(script("silent", "exit 0")));
  TailscaleCLI::RunOptions keep;
  keep.keepEmptyOutput = true;
  auto empty = TailscaleCLI::run(script("silent2", "exit 0"), {}, std::chrono::system_clock::now() + 5s, keep);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(TailscaleCLILog, CutsLongTextsAfterSixtyFourCharacters) {
  EXPECT_EQ(TailscaleCLI::cutForLog(std::string(65, 'a')), std::string(64, 'a') + "\u2026");
  EXPECT_EQ(TailscaleCLI::cutForLog("short"), "short");
}

}  // namespace
}  // namespace vantrel::test
