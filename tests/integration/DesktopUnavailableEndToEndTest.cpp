// The real agent on a desktop it cannot fully use, driven by a local
// controller whose key the owner approved: what it cannot open fails with
// why, instead of answering success while nothing happens.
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

JSONValue n(double v) { return JSONValue::number(v); }
JSONValue s(std::string v) { return JSONValue::string(std::move(v)); }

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

  test::TemporaryFolder temporary_;
  fs::path home_ = temporary_.path();
  std::optional<LocalController> controller_;
  std::unique_ptr<ChildProcess> agent_;
};

// With no display at all the host cannot be seen or driven: it refuses the
// session with the missing permissions and says at start-up why.
TEST_F(DesktopUnavailableEndToEndTest, WithoutADisplaySessionsAreRefusedWithTheReason) {
  startAgent("");
  CreateSessionPayload create{controller_->device().id, "direct-local", {{"webConsole", JSONValue::boolean(true)}}};
  LocalAgentReply created = controller_->send("POST", "/v1/controllers/sessions", json::encode(create).value());
  EXPECT_EQ(created.status, 403) << created.body;
  EXPECT_NE(created.body.find("mac_permissions_required_screen_system_audio_accessibility"), std::string::npos)
      << created.body;
  EXPECT_NE(agent_->output().find("no X display: input and screen capture are unavailable"), std::string::npos)
      << agent_->output();
}

// A display whose X server lacks XFixes has no usable clipboard: the sealed
// clipboard commands fail and name it, while input still reaches the display.
TEST_F(DesktopUnavailableEndToEndTest, ClipboardCommandsFailWithWhyTheClipboardIsMissing) {
  std::string whyNot;
  auto x = XTestServer::start(whyNot, {"-extension", "XFIXES"});
  if (!x) VANTREL_SKIP_MISSING_SERVICE("no X test display: " << whyNot);
  startAgent(x->displayName());
  const RemoteSession session = controller_->createSession();
  ASSERT_FALSE(session.id.empty());
  const std::string clipboardMissing = "clipboard unavailable: X display " + x->displayName() + " cannot be used";
  const struct {
    const char* type;
    JSONObject payload;
    std::string status;
    const char* reason;
    std::string error;
  } cases[] = {
      {"clipboard_set", {{"text", s("copied")}}, "failed", "clipboard_set_failed", clipboardMissing},
      {"clipboard_paste", {{"text", s("pasted")}}, "failed", "clipboard_set_failed", clipboardMissing},
      {"pointer_move", {{"deltaX", n(5)}, {"deltaY", n(5)}}, "succeeded", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const RemoteCommand command = controller_->command(session.id, c.type, c.payload);
    EXPECT_EQ(command.status, c.status) << resultText(command, "reason");
    EXPECT_EQ(resultText(command, "reason"), c.reason);
    EXPECT_EQ(resultText(command, "error"), c.error);
  }
}

}  // namespace
}  // namespace vantrel::test
