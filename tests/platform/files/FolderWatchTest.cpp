// A folder watch wakes its waiter when an entry of the folder appears or
// changes, including a change made before the wait began, and otherwise
// waits out its timeout.
#include "platform/files/FolderWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Generous: a loaded machine still wakes a waiter within seconds, while a
// missed event would wait out the whole minute.
constexpr auto kLongWait = 60s;
constexpr auto kPrompt = 20s;

TEST(FolderWatchTest, AChangeInTheFolderEndsTheWaitPromptly) {
  struct Case {
    const char* name;
    // Done to the folder 100 ms into the wait.
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"a file renamed into place",
       [](const fs::path& folder) {
         writeFile(folder / ".proof.tmp", "{}");
         fs::rename(folder / ".proof.tmp", folder / "proof.json");
       }},
      {"a file written in place", [](const fs::path& folder) { writeFile(folder / "proof.json", "{}"); }},
      {"a file removed", [](const fs::path& folder) { fs::remove(folder / "old.json"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    writeFile(folder.path() / "old.json", "{}");
    FolderWatch watch(folder.path().string());
    ASSERT_TRUE(watch.armed());
    std::thread changer([&] {
      std::this_thread::sleep_for(100ms);
      c.change(folder.path());
    });
    const auto start = Clock::now();
    EXPECT_TRUE(watch.waitForChange(kLongWait));
    EXPECT_LT(Clock::now() - start, kPrompt);
    changer.join();
  }
}

TEST(FolderWatchTest, AChangeBeforeTheWaitStillEndsItAndIsTakenOnce) {
  TemporaryFolder folder;
  FolderWatch watch(folder.path().string());
  ASSERT_TRUE(watch.armed());
  writeFile(folder.path() / "proof.json", "{}");
  const auto start = Clock::now();
  EXPECT_TRUE(watch.waitForChange(kLongWait));
  EXPECT_LT(Clock::now() - start, kPrompt);
  // Nothing new since: the next wait runs to its timeout.
  EXPECT_FALSE(watch.waitForChange(200ms));
}

TEST(FolderWatchTest, WithoutAChangeTheWaitEndsAtItsTimeout) {
  TemporaryFolder folder;
  FolderWatch watch(folder.path().string());
  ASSERT_TRUE(watch.armed());
  // A change elsewhere does not count.
  writeFile(folder.path().parent_path() / (folder.path().filename().string() + "-beside"), "x");
  const auto start = Clock::now();
  EXPECT_FALSE(watch.waitForChange(300ms));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, kPrompt);
  fs::remove(folder.path().parent_path() / (folder.path().filename().string() + "-beside"));
}

// Nothing to watch: the wait does not block at all (no hidden sleep), so
// its caller waits on a timer of its own.
TEST(FolderWatchTest, AnUnarmedWatchReturnsAtOnce) {
  TemporaryFolder folder;
  FolderWatch watch((folder.path() / "missing").string());
  EXPECT_FALSE(watch.armed());
  const auto start = Clock::now();
  EXPECT_FALSE(watch.waitForChange(kLongWait));
  // It used to sleep a second a call.
  EXPECT_LT(Clock::now() - start, 500ms);
}

}  // namespace
}  // namespace vantrel::test
