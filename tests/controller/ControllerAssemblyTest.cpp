// The controller's keys and tokens when nobody hands the assembly a store:
// outside a desktop session (no Secret Service; a test process is refused
// the real keyring too) they are files under the data home, so the
// controller keeps its identity across a restart; a data home that cannot
// hold them is named in the status line. The assembly runs on the process's
// runtimes, with no thread of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/storage/FileTokenStore.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// How many threads this process has.
std::size_t threadCount() {
  const fs::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
}

TEST(ControllerAssemblyTest, RunsOnTheProcessRuntimesWithoutAThreadOfItsOwn) {
  ControllerHarness h;
  // Up already, as in the program once its window's timers run.
  (void)h.runtimes().blocking();
  (void)h.runtimes().network();
  const std::size_t before = threadCount();
  h.make();
  EXPECT_EQ(threadCount(), before);
  h.reset();
  EXPECT_EQ(threadCount(), before);
}

TEST(ControllerAssemblyTest, KeepsItsIdentityInFilesUnderTheDataHomeAcrossARestart) {
  TemporaryFolder home;
  ControllerHarness h;
  h.tokens = nullptr;
  h.env = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  auto first = h.make().controllerPublicKeyBase64URL();
  ASSERT_TRUE(first);
  EXPECT_FALSE(h.model().lastMessage());
  const fs::path folder =
      VantrelOwnerCredentialPaths::productionTokenStoreDirectory(home.path(), (home / "data").string());
  EXPECT_TRUE(fs::exists(folder / "devicePrivateKey.txt")) << folder;

  h.reset();
  EXPECT_EQ(h.make().controllerPublicKeyBase64URL(), first);
}

TEST(ControllerAssemblyTest, ADataHomeThatCannotHoldTheStoreIsNamedInTheStatusLine) {
  TemporaryFolder home;
  std::ofstream(home / "data") << "a file where the data folder should be";
  ControllerHarness h;
  h.tokens = nullptr;
  h.env = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  VantrelAppModel& model = h.make();
  const std::string message = model.lastMessage().value_or("");
  EXPECT_NE(message.find("cannot be made"), std::string::npos) << message;
  EXPECT_NE(message.find((home / "data").string()), std::string::npos) << message;
  EXPECT_NE(message.find("kept only until the controller quits"), std::string::npos) << message;
  // The run still has an identity.
  EXPECT_TRUE(model.controllerPublicKeyBase64URL());
}

}  // namespace
}  // namespace vantrel::test
