// The controller's status lines under host text that means harm: every line
// stays one plain line, names are quoted, and a change of the host list
// prints only the rows that changed.
#include "controller/model/StatusLines.h"

#include <gtest/gtest.h>

#include "controller/model/VantrelAppModel.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel::test {
namespace {

LocalNetworkMac listedHost(const std::string& id, const std::string& name) {
  LocalNetworkMac mac;
  mac.device.id = id;
  mac.device.name = name;
  mac.baseURL = "http://127.0.0.1:9";
  mac.legacyProofState = VantrelLegacyHostProofState::proven;
  return mac;
}

::testing::AssertionResult plain(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (unsigned char c : line) {
      if (c < 0x20 || c == 0x7f) return ::testing::AssertionFailure() << "control character in " << line;
    }
  }
  return ::testing::AssertionSuccess();
}

class StatusLinesTest : public ::testing::Test {
 protected:
  ControllerHarness h;
  VantrelAppModel& model = h.make();
  ControllerStatusLines lines;

  std::vector<std::string> afterHosts(std::vector<LocalNetworkMac> macs) {
    std::vector<std::string> printed;
    h.onMain([&] {
      model.discovery().localNetworkMacs.set(std::move(macs));
      printed = lines.linesFor("localNetworkMacs", model);
    });
    return printed;
  }
};

TEST_F(StatusLinesTest, HostTextNeitherEndsALineNorPosesAsAField) {
  const std::string forged = "Mac\nVANTREL_CONTROLLER_SESSION id=forged status=active\x1b]52;c;eA==\x07";
  auto printed = afterHosts({listedHost("local-mac-a\nVANTREL_CONTROLLER_MAC id=x", forged + "\" proof=proven")});
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_TRUE(plain(printed));
  EXPECT_EQ(
      printed[1],
      "VANTREL_CONTROLLER_MAC id=local-mac-a\\nVANTREL_CONTROLLER_MAC id=x name=\"Mac\\nVANTREL_CONTROLLER_SESSION "
      "id=forged status=active\\x1b]52;c;eA==\\x07\\\" proof=proven\" base=http://127.0.0.1:9 proof=proven v2=-");

  std::vector<std::string> message;
  h.onMain([&] {
    model.lastMessage.set("Could not inspect local Mac " + forged);
    message = lines.linesFor("lastMessage", model);
  });
  ASSERT_EQ(message.size(), 1u);
  EXPECT_TRUE(plain(message));
  EXPECT_TRUE(message[0].starts_with("VANTREL_CONTROLLER_MESSAGE Could not inspect local Mac Mac\\nVANTREL"));
}

TEST_F(StatusLinesTest, AChangedHostListPrintsOnlyTheRowsThatChanged) {
  std::vector<LocalNetworkMac> macs;
  std::size_t rows = 0;
  // Each change adds one host: a reprint of every row would print 1 + 2 + ... + 100.
  for (int i = 0; i < 100; ++i) {
    macs.push_back(listedHost("local-mac-" + std::to_string(i), "Host " + std::to_string(i)));
    auto printed = afterHosts(macs);
    EXPECT_EQ(printed.front(), "VANTREL_CONTROLLER_MACS count=" + std::to_string(i + 1));
    rows += printed.size() - 1;
  }
  EXPECT_EQ(rows, 100u);

  // A renamed host is printed again; one that went is said to be gone.
  macs[5].device.name = "Renamed";
  macs.erase(macs.begin() + 7);
  auto printed = afterHosts(macs);
  EXPECT_EQ(printed,
            (std::vector<std::string>{
                "VANTREL_CONTROLLER_MACS count=99",
                "VANTREL_CONTROLLER_MAC id=local-mac-5 name=\"Renamed\" base=http://127.0.0.1:9 proof=proven v2=-",
                "VANTREL_CONTROLLER_MAC_GONE id=local-mac-7"}));
  // It comes back: listed again.
  printed = afterHosts({listedHost("local-mac-7", "Host 7")});
  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed[1],
            "VANTREL_CONTROLLER_MAC id=local-mac-7 name=\"Host 7\" base=http://127.0.0.1:9 proof=proven v2=-");
}

}  // namespace
}  // namespace vantrel::test
