// The real agent on a desktop it cannot fully use, asked for a session by a
// local controller whose key the owner approved: what it cannot open is
// refused with why, instead of answering success while nothing happens.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalController.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

class DesktopUnavailableEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { controller_.emplace(tokens()); }
  void TearDown() override { agent_.reset(); }

  fs::path tokens() const { return home_ / "tokens"; }

  void startAgent(const std::string& display) {
    agent_ = spawnLocalAgent(home_, tokens(), display);
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    controller_->connect(*base);
  }

  // The session request createSession() sends, answered as it came.
  LocalAgentReply requestSession() {
    CreateSessionPayload create{controller_->device().id, "direct-local", {{"webConsole", JSONValue::boolean(true)}}};
    return controller_->send("POST", "/v1/controllers/sessions", json::encode(create).value());
  }

  test::TemporaryFolder temporary_;
  fs::path home_ = temporary_.path();
  std::optional<LocalController> controller_;
  std::unique_ptr<ChildProcess> agent_;
};

// With no display at all the host cannot be seen or driven: it refuses the
// session with the missing permissions and says at start-up why.
TEST_F(DesktopUnavailableEndToEndTest, WithoutADisplaySessionsAreRefusedWithTheReason) {
  startAgent("");
  const LocalAgentReply created = requestSession();
  EXPECT_EQ(created.status, 403) << created.body;
  EXPECT_NE(created.body.find("mac_permissions_required_screen_system_audio_accessibility"), std::string::npos)
      << created.body;
  EXPECT_NE(agent_->output().find("no X display: input and screen capture are unavailable"), std::string::npos)
      << agent_->output();
}

// A display without XTest cannot take input: the host refuses sessions for
// the missing accessibility, so no input command reaches a desktop that
// would drop it.
TEST_F(DesktopUnavailableEndToEndTest, WithoutXTestSessionsAreRefusedForAccessibility) {
  std::string whyNot;
  auto x = XTestServer::start(whyNot, {"-extension", "XTEST"});
  if (!x) VANTREL_SKIP_MISSING_SERVICE("no X test display: " << whyNot);
  startAgent(x->displayName());
  const LocalAgentReply created = requestSession();
  EXPECT_EQ(created.status, 403) << created.body;
  EXPECT_NE(created.body.find("\"mac_permissions_required_accessibility\""), std::string::npos) << created.body;
  EXPECT_NE(agent_->output().find("input unavailable: X display " + x->displayName() + " cannot be used"),
            std::string::npos)
      << agent_->output();
}

}  // namespace
}  // namespace vantrel::test
