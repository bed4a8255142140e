// The device list of the real controller window while hosts come and go,
// as a person at it sees them: a host that appears while the person is
// pressing another host's row leaves that row where it is and under the
// pointer, so the press still opens the host it began on. Runs inside
// with-avahi.sh, where the hosts announce themselves through Avahi.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/integration/ControllerWindowDriver.h"
#include "tests/support/MaliciousHost.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

using std::chrono::seconds;
using SceneItem = StatusMenuDriver::SceneItem;

class HostListEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VANTREL_IN_AVAHI_NAMESPACE") == nullptr) GTEST_SKIP() << "runs inside with-avahi.sh";
    if (!programAvailable("xdotool")) VANTREL_SKIP_MISSING_SERVICE("xdotool is missing");
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) GTEST_SKIP() << "no X server: " << whyNot;
    controller_ = startFreshAgent(folder_.path(), "controller", *x_, menu_,
                                  {"VANTREL_TOKEN_STORE_DIR=" + (folder_.path() / "tokens").string()});
    ASSERT_TRUE(controller_);
    window_ = std::make_unique<ControllerWindowDriver>(*x_, *menu_, *controller_);
    window_->open();
  }
  void TearDown() override {
    if (controller_) controller_->stop();
  }

  // The listed host's name, where it is drawn now.
  std::optional<SceneItem> hostName(const std::string& name) { return window_->find("local-mac-name", name); }

  TemporaryFolder folder_;
  std::unique_ptr<XTestServer> x_;
  std::unique_ptr<StatusMenuDriver> menu_;
  std::unique_ptr<ChildProcess> controller_;
  std::unique_ptr<ControllerWindowDriver> window_;
};

TEST_F(HostListEndToEndTest, AHostThatAppearsLeavesThePressedRowInPlaceAndThePressOpensIt) {
  MaliciousHost first({.name = "Aardvark Host"});
  std::string whyNot;
  ASSERT_TRUE(first.announce("Aardvark", 1, &whyNot)) << whyNot;
  std::optional<SceneItem> row;
  ASSERT_TRUE(waitUntil(
      "the first host listed", [&] { return (row = hostName("Aardvark Host")).has_value(); }, seconds(90)))
      << window_->describeScene() << controller_->output();
  // Where a row rests once the list has laid it out: a row just made is
  // drawn where the layout has not placed it yet.
  auto atRest = [&](const std::string& name, std::optional<SceneItem>& at) {
    return waitUntil(
        "the row at rest",
        [&] {
          const auto before = at;
          std::this_thread::sleep_for(std::chrono::milliseconds(800));
          at = hostName(name);
          return at && before && at->x == before->x && at->y == before->y;
        },
        seconds(30));
  };
  ASSERT_TRUE(atRest("Aardvark Host", row));

  const auto [x, y] = row->centre();
  window_->pointerAt(x, y, {"mousedown", "1"});
  MaliciousHost second({.name = "Zulu Host"});
  ASSERT_TRUE(second.announce("Zulu", 1, &whyNot)) << whyNot;
  std::optional<SceneItem> added;
  ASSERT_TRUE(waitUntil(
      "the second host listed", [&] { return (added = hostName("Zulu Host")).has_value(); }, seconds(90)))
      << window_->describeScene();
  ASSERT_TRUE(atRest("Zulu Host", added)) << window_->describeScene();
  // Below the pressed row, which has not moved.
  const auto still = hostName("Aardvark Host");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->x, row->x);
  EXPECT_EQ(still->y, row->y);
  EXPECT_GT(added->y, still->y);

  window_->pointerAt(x, y, {"mouseup", "1"});
  EXPECT_TRUE(waitUntil(
      "the pressed host opened",
      [&] {
        const auto title = window_->find("device-detail-title");
        return title && title->text.find("Aardvark Host") != std::string::npos;
      },
      seconds(30)))
      << window_->describeScene();
}

}  // namespace
}  // namespace vantrel::test
