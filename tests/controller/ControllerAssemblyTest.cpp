// The controller's keys and tokens when nobody hands the assembly a store:
// outside a desktop session (no Secret Service; a test process is refused
// the real keyring too) they are files under the data home, so the
// controller keeps its identity across a restart; a data home that cannot
// hold them is named in the status line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/storage/FileTokenStore.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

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
