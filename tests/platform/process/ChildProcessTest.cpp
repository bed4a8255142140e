// Child processes against /bin/sh: how they end, what is kept of their
// output, deadlines that stop a whole group, and what many leave behind.
#include "platform/process/ChildProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/process/ChildProcessAwait.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessResources.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

ChildProcessOptions shell(std::string script) {
  ChildProcessOptions options;
  options.arguments = {"/bin/sh", "-c", std::move(script)};
  options.standardOutput = ChildOutput::capture;
  options.standardError = ChildOutput::capture;
  return options;
}

// True once the process is gone (a zombie counts).
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto process = ProcessHandle::open(pid);
  return !process || process->waitForExit(limit);
}

struct EndingCase {
  const char* name;
  const char* script;
  std::optional<int> exitCode;
  std::optional<int> signal;
  int shellStatus;
  const char* standardOutput;
  const char* standardError;
};
const EndingCase kEndingCases[] = {
    {"success", "printf out; printf err >&2", 0, std::nullopt, 0, "out", "err"},
    {"failureStatus", "printf partial; exit 3", 3, std::nullopt, 3, "partial", ""},
    {"killedBySignal", "printf before; kill -9 $$", std::nullopt, SIGKILL, 128 + SIGKILL, "before", ""},
    {"terminated", "kill -TERM $$", std::nullopt, SIGTERM, 128 + SIGTERM, "", ""},
    {"noInputGivenReadsEnd", "cat; printf done", 0, std::nullopt, 0, "done", ""},
};

class ChildEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ChildEndingTest, ReportsHowItEndedAndWhatItWrote) {
  const EndingCase& c = GetParam();
  auto exit = runChild(shell(c.script));
  ASSERT_TRUE(exit) << exit.error().message;
  EXPECT_EQ(exit->exitCode, c.exitCode);
  EXPECT_EQ(exit->signal, c.signal);
  EXPECT_EQ(exit->shellStatus(), c.shellStatus);
  EXPECT_EQ(exit->succeeded(), c.exitCode == 0);
  EXPECT_FALSE(exit->deadlinePassed);
  EXPECT_EQ(exit->standardOutput, c.standardOutput);
  EXPECT_EQ(exit->standardError, c.standardError);
  EXPECT_FALSE(exit->outputTruncated);
}

INSTANTIATE_TEST_SUITE_P(Endings, ChildEndingTest, ::testing::ValuesIn(kEndingCases),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST(ChildProcessTest, KeepsTheCapOfEachStreamAndStillLetsTheChildFinish) {
  // Far more than a pipe holds: a child that was not drained would stall.
  auto options = shell("head -c 1000000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 0");
  options.outputCap = 1000;
  auto exit = runChild(options);
  ASSERT_TRUE(exit) << exit.error().message;
  EXPECT_EQ(exit->exitCode, 0);
  EXPECT_EQ(exit->standardOutput, std::string(1000, 'o'));
  EXPECT_EQ(exit->standardError, std::string(1000, 'e'));
  EXPECT_TRUE(exit->outputTruncated);
}

TEST(ChildProcessTest, PassesArgumentsAsTheyAreAndEnvironmentOverOurs) {
  ::setenv("VANTREL_PROCESS_KEPT", "ours", 1);
  ::setenv("VANTREL_PROCESS_REPLACED", "ours", 1);
  ChildProcessOptions options;
  options.arguments = {"sh", "-c",
                       "printf '%s|%s|%s|%s' \"$0\" \"$VANTREL_PROCESS_KEPT\" \"$VANTREL_PROCESS_REPLACED\" "
                       "\"$VANTREL_PROCESS_ADDED\"",
                       "a b; $(touch nothing) *"};
  options.searchPath = true;
  options.environment = {"VANTREL_PROCESS_REPLACED=theirs", "VANTREL_PROCESS_ADDED=new=value"};
  options.standardOutput = ChildOutput::capture;
  auto exit = runChild(options);
  ::unsetenv("VANTREL_PROCESS_KEPT");
  ::unsetenv("VANTREL_PROCESS_REPLACED");
  ASSERT_TRUE(exit) << exit.error().message;
  EXPECT_EQ(exit->standardOutput, "a b; $(touch nothing) *|ours|theirs|new=value");
}

TEST(ChildProcessTest, GivenInputIsReadAndStandardErrorCanJoinTheOutput) {
  auto options = shell("cat; printf ' to err' >&2");
  options.standardInput = std::string(200000, 'i');
  options.standardError = ChildOutput::intoStandardOutput;
  auto exit = runChild(options);
  ASSERT_TRUE(exit) << exit.error().message;
  EXPECT_EQ(exit->standardOutput, std::string(200000, 'i') + " to err");
  EXPECT_EQ(exit->standardError, "");

  // A child that never reads its input does not hurt us.
  auto ignoring = shell("exec 0<&-; printf closed");
  ignoring.standardInput = std::string(1 << 20, 'i');
  auto ignored = runChild(ignoring);
  ASSERT_TRUE(ignored) << ignored.error().message;
  EXPECT_EQ(ignored->standardOutput, "closed");
}

TEST(ChildProcessTest, AMissingProgramIsAnErrorThatNamesIt) {
  for (bool searchPath : {false, true}) {
    ChildProcessOptions options;
    options.arguments = {searchPath ? "vantrel-no-such-program" : "/nonexistent/vantrel-no-such-program"};
    options.searchPath = searchPath;
    auto exit = runChild(options);
    ASSERT_FALSE(exit);
    EXPECT_EQ(exit.error().errorNumber, ENOENT);
    EXPECT_NE(exit.error().message.find("vantrel-no-such-program could not be started"), std::string::npos)
        << exit.error().message;
  }
  EXPECT_FALSE(runChild(ChildProcessOptions{}));
}

// A child bound to its starter is forked, not posix_spawned: it must be set
// up the same way all the same.
TEST(ChildProcessTest, AChildBoundToItsStarterIsSetUpAsAnyOther) {
  struct Setup {
    const char* name;
    ChildProcessOptions options;
  };
  std::vector<Setup> setups;
  setups.push_back({"status and streams", shell("printf out; printf err >&2; exit 3")});
  auto passed = shell("printf '%s|%s' \"$0\" \"$VANTREL_PROCESS_ADDED\"");
  passed.arguments = {"sh", "-c", passed.arguments[2], "a b; *"};
  passed.searchPath = true;
  passed.environment = {"VANTREL_PROCESS_ADDED=new=value"};
  setups.push_back({"arguments and environment", passed});
  auto joined = shell("cat; printf ' to err' >&2");
  joined.standardInput = std::string(100000, 'i');
  joined.standardError = ChildOutput::intoStandardOutput;
  setups.push_back({"input and joined error", joined});
  // Its descriptors, blocked and ignored signals, and process group. The
  // signals are read by the shell itself: while it forks a command, dash
  // blocks every signal, and a forked reader could see that.
  const char* own =
      "cd /proc/$$/fd && echo *; while read -r key value; do case $key in "
      "SigBlk:) printf 'SigBlk:\\t%s\\n' \"$value\";; SigIgn:) ignored=$value;; esac; done </proc/$$/status; "
      "echo SIGPIPE ignored $((0x$ignored >> 12 & 1)); set -- $(cat /proc/$$/stat); "
      "[ \"$5\" = $$ ] && echo own group || echo shared group";
  setups.push_back({"own group", shell(own)});
  auto shared = shell(own);
  shared.ownProcessGroup = false;
  setups.push_back({"shared group", shared});
  for (bool searchPath : {false, true}) {
    ChildProcessOptions missing;
    missing.arguments = {searchPath ? "vantrel-no-such-program" : "/nonexistent/vantrel-no-such-program"};
    missing.searchPath = searchPath;
    setups.push_back({"missing program", missing});
  }

  // What ours holds back must not reach either.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  const auto pipeBefore = ::signal(SIGPIPE, SIG_IGN);
  const auto outcome = [](const Result<ChildExit, ChildProcessError>& exit) {
    if (!exit) return "error " + std::to_string(exit.error().errorNumber) + ": " + exit.error().message;
    return "status " + std::to_string(exit->shellStatus()) + "\nout " + exit->standardOutput + "\nerr " +
           exit->standardError;
  };
  const std::size_t descriptorsBefore = openDescriptors();
  for (Setup& setup : setups) {
    const std::string spawned = outcome(runChild(setup.options));
    setup.options.dieWithStarter = true;
    EXPECT_EQ(outcome(runChild(setup.options)), spawned) << setup.name;
    EXPECT_EQ(spawned.find("SigBlk:\t0000000000000000"), spawned.find("SigBlk")) << spawned;
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  ::signal(SIGPIPE, pipeBefore);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A test program that dies takes the children it started along, so none of
// them holds the test runner's output pipe open; the product's own children
// are not bound to it.
TEST(ChildProcessTest, ATestsChildrenDieWithTheTestProgramAndOthersLiveOn) {
  for (bool startedByTestSupport : {true, false}) {
    SCOPED_TRACE(startedByTestSupport ? "test support" : "default");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      ::close(ends[0]);
      pid_t pid = -1;
      std::unique_ptr<ChildProcess> kept;
      if (startedByTestSupport) {
        kept = ChildProcess::spawn({"sleep", "300"}, {}, false);
        if (kept) pid = kept->pid();
      } else {
        ChildProcessOptions options;
        options.arguments = {"/bin/sleep", "300"};
        auto spawned = spawnChild(options);
        if (spawned) pid = spawned->pid;
      }
      (void)!::write(ends[1], &pid, sizeof pid);
      for (;;) ::pause();
    }
    ::close(ends[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(ends[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(ends[0]);
    ASSERT_GT(child, 0);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    ::kill(starter, SIGKILL);
    ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
    pollfd ended{pidfd, POLLIN, 0};
    if (startedByTestSupport) {
      EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the child outlived the test program";
    } else {
      EXPECT_EQ(::poll(&ended, 1, 200), 0) << "a product's child died with its starter";
      ::kill(child, SIGKILL);
    }
    ::close(pidfd);
  }
}

TEST(ChildProcessTest, TheDeadlineStopsTheWholeGroupEvenWhenAGrandchildHoldsThePipe) {
  // The grandchild keeps standard output open: the exit must not wait for it.
  auto options = shell("sleep 300 & echo $!; wait");
  options.deadline = 200ms;
  auto exit = runChild(options);
  ASSERT_TRUE(exit) << exit.error().message;
  EXPECT_TRUE(exit->deadlinePassed);
  EXPECT_FALSE(exit->succeeded());
  EXPECT_EQ(exit->signal, SIGKILL);
  const pid_t grandchild = std::stoi(exit->standardOutput);
  EXPECT_TRUE(endsWithin(grandchild, 10s));

  // With a grace, SIGTERM first; one that ignores it gets SIGKILL after.
  for (bool ignoresTerm : {false, true}) {
    auto polite = shell(ignoresTerm ? "trap '' TERM; sleep 300 & wait; wait" : "exec sleep 300");
    polite.deadline = 100ms;
    polite.terminationGrace = 200ms;
    auto stopped = runChild(polite);
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_TRUE(stopped->deadlinePassed);
    EXPECT_EQ(stopped->signal, ignoresTerm ? SIGKILL : SIGTERM);
  }
}

TEST(ChildProcessTest, TheExitIsReportedWhileWhatItStartedLivesOn) {
  // No deadline, no group stop: the child's own exit ends the run.
  auto options = shell("sleep 300 & echo $!");
  auto exit = runChild(options);
  ASSERT_TRUE(exit) << exit.error().message;
  EXPECT_EQ(exit->exitCode, 0);
  const pid_t grandchild = std::stoi(exit->standardOutput);
  EXPECT_EQ(::kill(grandchild, 0), 0);
  ::kill(grandchild, SIGKILL);
}

TEST(ChildProcessTest, ManyChildrenAtOnceEachReportOnceAndGiveTheirDescriptorsBack) {
  const std::size_t descriptorsBefore = openDescriptors();
  constexpr int kChildren = 64;
  std::vector<std::optional<ChildExit>> exits(kChildren);
  int reported = 0;
  {
    asio::io_context context;
    std::shared_ptr<RunningChild> killed;
    for (int i = 0; i < kChildren; ++i) {
      auto options = shell(i == 0 ? "exec sleep 300" : "printf %s \"$0\"; exit $(($0 % 7))");
      options.arguments.push_back(std::to_string(i));
      auto child = RunningChild::start(context, options, [&exits, &reported, i](const ChildExit& exit) {
        EXPECT_FALSE(exits[i]) << "child " << i << " reported twice";
        exits[i] = exit;
        ++reported;
      });
      ASSERT_TRUE(child) << child.error().message;
      // Only the first handle is kept; the others are followed all the same.
      if (i == 0) killed = *child;
    }
    killed->kill(SIGTERM);
    killed.reset();
    context.run();
  }
  EXPECT_EQ(reported, kChildren);
  EXPECT_EQ(exits[0]->signal, SIGTERM);
  for (int i = 1; i < kChildren; ++i) {
    ASSERT_TRUE(exits[i]);
    EXPECT_EQ(exits[i]->standardOutput, std::to_string(i));
    EXPECT_EQ(exits[i]->exitCode, i % 7);
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST(ChildProcessTest, AnAwaitingCoroutineResumesWithTheExitOrTheStartError) {
  asio::io_context context;
  std::vector<std::string> seen;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto exit = co_await awaitChild(context, shell("printf awaited; exit 5"));
        seen.push_back(exit ? exit->standardOutput + " " + std::to_string(*exit->exitCode) : exit.error().message);
        ChildProcessOptions missing;
        missing.arguments = {"/nonexistent/vantrel-no-such-program"};
        auto failed = co_await awaitChild(context, missing);
        seen.push_back(failed ? std::string("started") : failed.error().message);
      },
      asio::detached);
  context.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"awaited 5",
                                            "/nonexistent/vantrel-no-such-program could not be started: "
                                            "No such file or directory"}));
}

TEST(ProcessHandleTest, SignalsAProcessAndWakesWithItsExitOrAtTheTimeout) {
  const struct {
    const char* name;
    const char* script;
    bool endsOnTerminate;
  } cases[] = {{"ends on SIGTERM", "printf r; exec sleep 60", true},
               {"ignores SIGTERM", "trap '' TERM; printf r; exec sleep 60", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcessOptions options;
    options.arguments = {"/bin/sh", "-c", c.script};
    options.standardOutput = ChildOutput::capture;
    auto child = spawnChild(options);
    ASSERT_TRUE(child);
    // Its disposition is set once it has written.
    char ready = 0;
    ASSERT_EQ(::read(child->standardOutput.get(), &ready, 1), 1);
    auto process = ProcessHandle::open(child->pid);
    ASSERT_TRUE(process);
    // Still running: the wait gives up at its timeout.
    EXPECT_FALSE(process->waitForExit(50ms));
    ASSERT_TRUE(process->signal(SIGTERM));
    // Short for a process that ignores it; generous for one that ends,
    // which returns as soon as it has.
    EXPECT_EQ(process->waitForExit(c.endsOnTerminate ? 30s : 300ms), c.endsOnTerminate);
    if (!c.endsOnTerminate) {
      ASSERT_TRUE(process->signal(SIGKILL));
      EXPECT_TRUE(process->waitForExit(30s));
    }
    // Ended (not yet reaped): a signal still reaches nothing harmful, and
    // once reaped no process of that id is opened.
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(process->signal(SIGTERM));
    EXPECT_FALSE(ProcessHandle::open(child->pid).has_value());
  }
}

}  // namespace
}  // namespace vantrel::test
