// The real agent started with no X display, driven by a local controller
// whose key the owner approved: commands that need the desktop fail with why
// it is missing instead of answering success while nothing happens.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalController.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

JSONValue n(double v) { return JSONValue::number(v); }
JSONValue s(std::string v) { return JSONValue::string(std::move(v)); }

class DesktopUnavailableEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_.emplace(tokens());
    agent_ = spawnLocalAgent(home_, tokens(), "");
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    controller_->connect(*base);
  }
  void TearDown() override { agent_.reset(); }

  fs::path tokens() const { return home_ / "tokens"; }

  test::TemporaryFolder temporary_;
  fs::path home_ = temporary_.path();
  std::optional<LocalController> controller_;
  std::unique_ptr<ChildProcess> agent_;
};

TEST_F(DesktopUnavailableEndToEndTest, DesktopCommandsFailWithWhyTheDisplayIsMissing) {
  const RemoteSession session = controller_->createSession();
  ASSERT_FALSE(session.id.empty());
  const struct {
    const char* type;
    JSONObject payload;
    const char* reason;
    const char* error;
  } cases[] = {
      {"clipboard_set", {{"text", s("copied")}}, "clipboard_set_failed", "clipboard unavailable: no X display"},
      {"pointer_click", {{"x", n(10)}, {"y", n(10)}}, "accessibility_not_granted", "input unavailable: no X display"},
      {"keyboard_text", {{"text", s("hi")}}, "accessibility_not_granted", "input unavailable: no X display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const RemoteCommand command = controller_->command(session.id, c.type, c.payload);
    EXPECT_EQ(command.status, commandStatus::kFailed) << resultText(command, "reason");
    EXPECT_EQ(resultText(command, "reason"), c.reason);
    EXPECT_EQ(resultText(command, "error"), c.error);
  }
  // Start-up said so too.
  EXPECT_NE(agent_->output().find("no X display"), std::string::npos) << agent_->output();
}

}  // namespace
}  // namespace vantrel::test
