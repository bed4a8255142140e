// A person's first hour with two fresh installs: the host agent on one
// display, the controller window on another, each with an empty home of its
// own and no Secret Service, nothing approved beforehand. The owner reads the
// pairing code in the menu, hands it to the controller as a setup link and
// approves the controller from the menu; the controller then reaches a live
// session and shows the host's screen. Runs inside with-avahi.sh, where the
// controller finds the host by Bonjour as it would on a Wi-Fi.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/integration/FreshInstall.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

TEST(FirstHourEndToEndTest, OwnerApprovesFromTheMenuAndTheControllerShowsTheHostScreen) {
  if (std::getenv("VANTREL_IN_AVAHI_NAMESPACE") == nullptr) GTEST_SKIP() << "runs inside with-avahi.sh";
  std::string whyNot;
  auto hostX = XTestServer::start(whyNot);
  if (!hostX) GTEST_SKIP() << "no X server: " << whyNot;
  auto controllerX = XTestServer::start(whyNot);
  if (!controllerX) GTEST_SKIP() << "no second X server: " << whyNot;
  // Something moving on the host's screen, so frames keep coming.
  auto painted = XTestClient::start(*hostX, "Painted", {"--fill", "3060d0", "--animate"});
  ASSERT_TRUE(painted);

  TemporaryFolder folder;
  StatusMenuDriver menu(folder.path() / "menu.fifo");
  auto hostEnvironment = freshInstall(folder.path() / "host", *hostX);
  hostEnvironment.push_back(menu.environmentEntry());
  auto host = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, hostEnvironment);
  ASSERT_TRUE(host);
  ASSERT_TRUE(menu.attach(*host)) << host->output();
  ASSERT_TRUE(host->waitForOutput("VANTREL_LOCAL_NETWORK_READY")) << host->output();
  const std::string code = menu.localPairingCode();
  ASSERT_FALSE(code.empty()) << host->output();

  // The controller learns the host's id from its own discovery line.
  auto controllerEnvironment = freshInstall(folder.path() / "controller", *controllerX);
  auto finder =
      ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "--show-controller-window"}, controllerEnvironment);
  ASSERT_TRUE(finder);
  ASSERT_TRUE(finder->waitForOutput("proof=proven v2=http://", std::chrono::seconds(30))) << finder->output();
  std::smatch found;
  const std::string finderOutput = finder->output();
  ASSERT_TRUE(std::regex_search(finderOutput, found, std::regex("VANTREL_CONTROLLER_MAC id=(local-mac-[0-9a-f]+) ")));
  const std::string hostId = found[1].str();
  finder->stop();

  controllerEnvironment.push_back("VANTREL_CONTROLLER_CONNECT=" + hostId);
  auto controller = ChildProcess::spawnCapturingAll(
      {VANTREL_EXECUTABLE, "--show-controller-window", "vantrel://route?pairing=" + code}, controllerEnvironment);
  ASSERT_TRUE(controller);
  // It says what is pending instead of asking for an update.
  ASSERT_TRUE(controller->waitForOutput(
      "VANTREL_CONTROLLER_MESSAGE This Controller is waiting for approval on the Host.", std::chrono::seconds(60)))
      << controller->output();
  EXPECT_EQ(controller->output().find("Update Vantrel"), std::string::npos) << controller->output();

  std::optional<std::string> approve;
  ASSERT_TRUE(waitUntil(
      "(approve = menu.entry(\"Approve \")).has_value()",
      [&] { return (approve = menu.entry("Approve ")).has_value(); }, std::chrono::seconds(10)))
      << host->output();
  EXPECT_NE(approve->find("local pairing code"), std::string::npos) << *approve;
  menu.choose(*approve);

  ASSERT_TRUE(controller->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", std::chrono::seconds(30)))
      << controller->output();
  ASSERT_TRUE(controller->waitForOutput("VANTREL_CONTROLLER_VIDEO status=Native VideoToolbox connected active=yes",
                                        std::chrono::seconds(60)))
      << controller->output() << "\n"
      << host->output();
  // Decoded frames keep coming.
  std::string out;
  const std::regex framesLine("active=yes frames=([0-9]+)\n");
  EXPECT_TRUE(waitUntil(
      "ten decoded frames",
      [&] {
        out = controller->output();
        long most = 0;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), framesLine); it != std::sregex_iterator(); ++it) {
          most = std::max(most, std::stol((*it)[1].str()));
        }
        return most >= 10;
      },
      std::chrono::seconds(30), [&] { controller->readOutputFor(std::chrono::milliseconds(200)); }))
      << out << "\nthe host, last lines:\n"
      << host->outputTail(8000);
  controller->stop();
  host->stop();
}

}  // namespace
}  // namespace vantrel::test
