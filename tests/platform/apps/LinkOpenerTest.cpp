// The desktop's link opener against stand-in xdg-open scripts: what decides
// an opened link, what is kept of the opener's complaints, and the bound on
// openers that stay.
#include "platform/apps/LinkOpener.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/concurrency/IoRuntime.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LinkOpenerTest : public ::testing::Test {
 protected:
  LinkOpenerTest() { exits_.start(); }
  ~LinkOpenerTest() override {
    if (auto pid = applicationPid()) ::kill(*pid, SIGKILL);
  }

  // An opener that starts an "application" in its own process group,
  // records its link, complains on standard error and stays until released.
  fs::path stayingOpener(std::size_t complaintBytes) {
    const fs::path opener = folder_.path() / "opener";
    std::ofstream(opener) << "#!/bin/sh\nsleep 300 &\necho $! > '" << path("application.pid")
                          << "'\nprintf '%s' \"$1\" > '" << path("opened") << "'\nhead -c " << complaintBytes
                          << " /dev/zero | tr '\\0' x >&2\n"
                          << "while [ ! -e '" << path("release") << "' ]; do sleep 0.02; done\nexit \"$(cat '"
                          << path("release") << "')\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    return opener;
  }
  std::string path(const char* name) const { return (folder_.path() / name).string(); }
  std::optional<pid_t> applicationPid() const {
    std::ifstream in(folder_.path() / "application.pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
  }
  // Whole before the opener can see it.
  void release(int exitCode) {
    std::ofstream(folder_.path() / "release.part") << exitCode;
    fs::rename(folder_.path() / "release.part", folder_.path() / "release");
  }

  LinkOpener::Settled recorder() {
    return [this](const LinkOpenOutcome& outcome) {
      std::lock_guard lock(mutex_);
      settled_.push_back(outcome);
      changed_.notify_all();
    };
  }
  bool waitForSettled(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return settled_.size() >= count; });
  }

  // Where the openers' exits arrive, as the agent's blocking runtime.
  IoRuntime exits_{1, "test-exits"};
  TemporaryFolder folder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LinkOpenOutcome> settled_;
};

TEST_F(LinkOpenerTest, TheOpenersExitWithinTheGraceDecidesAndWhatItStartedLivesOn) {
  for (int exitCode : {0, 4}) {
    fs::remove(folder_.path() / "release");
    fs::remove(folder_.path() / "opened");
    settled_.clear();
    LinkOpener opener(exits_.context(), stayingOpener(LinkOpener::kMaxErrorBytes + 5000).string(), 120s);
    // Still running (it waits for the release) when this returns.
    ASSERT_TRUE(opener.open("codex://threads/a%20b", recorder()));
    EXPECT_FALSE(fs::exists(folder_.path() / "release"));
    ASSERT_TRUE(waitUntil("the application to start",
                          [&] { return applicationPid() && fs::exists(folder_.path() / "opened"); }));
    release(exitCode);
    ASSERT_TRUE(waitForSettled(1));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(settled_[0].opened, exitCode == 0);
    EXPECT_EQ(settled_[0].exitCode, std::optional<int>(exitCode));
    // The start of its complaint, no more.
    EXPECT_EQ(settled_[0].errorOutput, std::string(LinkOpener::kMaxErrorBytes, 'x'));
    std::ifstream opened(folder_.path() / "opened");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), "codex://threads/a%20b");
    // Nothing stopped its process group.
    EXPECT_EQ(::kill(*applicationPid(), 0), 0);
    ::kill(*applicationPid(), SIGKILL);
  }
  LinkOpener missing(exits_.context(), path("no-opener"));
  EXPECT_FALSE(missing.open("codex://threads/x", recorder()));
}

TEST_F(LinkOpenerTest, AnOpenerStillRunningWhenTheGraceEndsHasOpenedTheLink) {
  LinkOpener opener(exits_.context(), stayingOpener(10).string(), 200ms);
  ASSERT_TRUE(opener.open("http://127.0.0.1:57852", recorder()));
  ASSERT_TRUE(waitForSettled(1));
  {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(settled_[0].opened);
    EXPECT_FALSE(settled_[0].exitCode);
  }
  // Its later exit is not a second answer.
  release(1);
  std::unique_lock lock(mutex_);
  EXPECT_FALSE(changed_.wait_for(lock, 500ms, [&] { return settled_.size() > 1; }));
}

TEST_F(LinkOpenerTest, OpenersThatStayAreBoundedAndMakeRoomWhenTheyEnd) {
  const fs::path staying = folder_.path() / "staying";
  std::ofstream(staying) << "#!/bin/sh\nwhile [ ! -e '" << path("release") << "' ]; do sleep 0.02; done\n";
  fs::permissions(staying, fs::perms::owner_all);
  LinkOpener opener(exits_.context(), staying.string(), 120s);
  for (int i = 0; i < LinkOpener::kMaxRunning; ++i) {
    EXPECT_TRUE(opener.open("codex://threads/" + std::to_string(i), recorder()));
  }
  EXPECT_FALSE(opener.open("codex://threads/one-too-many", recorder()));
  release(0);
  ASSERT_TRUE(waitForSettled(LinkOpener::kMaxRunning));
  // A slot frees once its opener's pipe has ended too, just after it settled.
  EXPECT_TRUE(waitUntil("a free slot", [&] { return opener.open("codex://threads/after", recorder()); }));
  EXPECT_TRUE(waitForSettled(LinkOpener::kMaxRunning + 1));
}

// Failure texts as browsers and xdg-open print them.
struct ReasonCase {
  const char* name;
  bool opened;
  std::optional<int> exitCode;
  const char* errorOutput;
  std::optional<std::string> reason;
};
const ReasonCase kReasonCases[] = {
    {"chromiumAsRoot", false, 1,
     "[1234:1234:0101/120000.000000:ERROR:zygote_host_impl_linux.cc(100)] Running as root without --no-sandbox is not "
     "supported. See https://crbug.com/638180.\n",
     "it refused to run as root"},
    {"firefoxAsRoot", false, 1,
     "Running Firefox as root in a regular user's session is not supported.  ($HOME is /home/owner which is owned by "
     "owner.)\n",
     "it refused to run as root"},
    {"noDisplay", false, 1, "Error: cannot open display: :0\n", "it could not reach the display"},
    {"noHandler", false, 3, "xdg-open: no method available for opening 'http://127.0.0.1:57852'\n",
     "no browser is set up to open web links"},
    {"missingToolSilently", false, 3, "", "no browser is set up to open web links"},
    {"unknownComplaint", false, 4, "Segmentation fault at 0x0 in libfoo.so\n", std::nullopt},
    {"openedDespiteNoise", true, 0, "Running as root without --no-sandbox is not supported.", std::nullopt},
    {"stillRunning", true, std::nullopt, "", std::nullopt},
};

class LinkOpenFailureReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(LinkOpenFailureReasonTest, RecognisesKnownFailuresOnly) {
  const ReasonCase& c = GetParam();
  EXPECT_EQ(linkOpenFailureReason({c.opened, c.exitCode, c.errorOutput}), c.reason);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LinkOpenFailureReasonTest, ::testing::ValuesIn(kReasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
