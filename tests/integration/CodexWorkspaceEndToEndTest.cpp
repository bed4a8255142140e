// The Codex workspace driven by a person on the controller window, against
// the real host. The host agent runs on one display with a home holding
// Codex projects, the fake codex, terminal emulator and link opener, and a
// test client whose window class names Codex; on a second display another
// agent's controller window, whose key the host's owner approved
// beforehand, opens the host found by Bonjour and then Codex Control. All
// with xdotool on the controller's display: the projects in the host's
// order, a search, a conversation opened on the host and shown, a prompt
// sent into it, a new chat started in a project, Find in Codex, and the
// archives read once for two openings. Runs inside with-avahi.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/ControllerWindowDriver.h"
#include "tests/support/CodexFixtureHome.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using SceneItem = StatusMenuDriver::SceneItem;

constexpr const char* kCodexPairingCode = "31415926";

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

class CodexWorkspaceEndToEndTest : public TwoDisplaysTest {
 protected:
  void SetUp() override {
    TwoDisplaysTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists("/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
    home_ = std::make_unique<CodexHome>(hostHome());
    writeStandardCodexHome(*home_);
    writeCodexFakeTools(*home_);
    codex_ = XTestClient::start(*hostX_, "Codex", {"--class", "com.openai.codex"});
    ASSERT_TRUE(codex_);
  }

  // Texts of every item named `name` now, in scene order, outside the
  // workspace's side column: the window opens wide for the workspace, whose
  // side column lists projects and conversations of its own.
  std::vector<std::string> texts(const std::string& name) {
    const std::vector<SceneItem> scene = controllerMenu_->controllerScene();
    std::optional<SceneItem> side;
    for (const SceneItem& item : scene)
      if (item.name == "codex-side-column") side = item;
    auto inSide = [&](const SceneItem& item) { return side && item.x >= side->x && item.x < side->x + side->width; };
    std::vector<std::string> out;
    for (const SceneItem& item : scene)
      if (item.name == name && !inSide(item)) out.push_back(item.text);
    return out;
  }

  // Waits until the items named `name` show `expected`.
  void expectTexts(const std::string& name, const std::vector<std::string>& expected) {
    std::vector<std::string> seen;
    EXPECT_TRUE(waitUntil(
        name + " shows its texts", [&] { return (seen = texts(name)) == expected; }, seconds(30)))
        << name << ": " << ::testing::PrintToString(seen) << "\n"
        << window_->describeScene();
  }

  std::unique_ptr<CodexHome> home_;
  std::unique_ptr<XTestClient> codex_;
};

TEST_F(CodexWorkspaceEndToEndTest, ProjectsConversationsPromptsAndArchivesReachTheHost) {
  preapprove(kCodexPairingCode);
  if (HasFatalFailure()) return;
  startAgentsAndOpenWindow({kAgentWithoutLaunchWindow, codexFakeToolsPath(hostHome())});
  if (HasFatalFailure()) return;

  window_->clickUntil("local-device-row", [&] { return window_->find("codex-open-control-button").has_value(); });
  if (HasFatalFailure()) return;
  window_->clickUntil("codex-open-control-button", [&] { return window_->find("codex-workspace-view").has_value(); });
  if (HasFatalFailure()) return;
  // The first snapshot selects the host's conversation and brings the chat
  // tab: a person waits for the workspace to fill before going elsewhere.
  ASSERT_TRUE(waitUntil(
      "the host's conversation",
      [&] { return window_->find("codex-context-thread-subtitle", "primary Codex thread").has_value(); }, seconds(60)))
      << window_->describeScene() << controller_->output() << host_->output();
  window_->screenshot("codex-workspace");
  {
    SCOPED_TRACE("at the window's smallest size the side column still shows the live desktop");
    window_->sizeWindow(1, 1);
    window_->waitForLayout();
    const auto side = window_->find("codex-side-column");
    ASSERT_TRUE(side) << window_->describeScene();
    EXPECT_GT(side->height, 200) << window_->describeScene();
    window_->sizeWindow(1280, 800);
    window_->waitForLayout();
  }

  {
    SCOPED_TRACE("the host's projects in its order, with their counts");
    window_->clickUntil("codex-tab-sessions", [&] { return window_->find("codex-projects-tab").has_value(); });
    if (HasFatalFailure()) return;
    window_->screenshot("codex-projects");
    expectTexts("codex-project-name", {"Alpha App", "beta", "delta"});
    const std::vector<std::string> subtitles = texts("codex-project-subtitle");
    ASSERT_EQ(subtitles.size(), 3u) << window_->describeScene();
    EXPECT_NE(subtitles[0].find("3 conversations"), std::string::npos) << subtitles[0];
    EXPECT_NE(subtitles[1].find("2 conversations"), std::string::npos) << subtitles[1];
  }

  {
    SCOPED_TRACE("a search for subagent keeps the subagent's conversation");
    window_->typeInto("codex-projects-search-field", "subagent");
    if (HasFatalFailure()) return;
    std::vector<std::string> rows;
    EXPECT_TRUE(waitUntil(
        "only the subagent's row", [&] { return (rows = texts("codex-conversation-row-title")).size() == 1; },
        seconds(20)))
        << ::testing::PrintToString(rows) << "\n"
        << window_->describeScene();
    window_->typeInto("codex-projects-search-field", "Login");
    if (HasFatalFailure()) return;
  }

  {
    SCOPED_TRACE("opening a conversation resumes it on the host and shows its transcript");
    window_->clickUntil("codex-conversation-row",
                        [&] { return window_->find("codex-transcript-message").has_value(); });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil(
        "the host opened the thread link",
        [&] {
          return fileText(hostHome() / "opened-links")
                     .find(std::string("codex://threads/") + codexFixture::kAlphaLogin) != std::string::npos;
        },
        seconds(20)))
        << fileText(hostHome() / "opened-links") << host_->output();
    EXPECT_TRUE(waitUntil(
        "the transcript's cards", [&] { return window_->find("codex-change-summary-card").has_value(); }, seconds(20)))
        << window_->describeScene();
    EXPECT_TRUE(window_->find("codex-transcript-message", "Fixed the login bug.") ||
                window_->find("codex-markdown-text", "Fixed the login bug.") ||
                window_->find("codex-markdown-plain", "Fixed the login bug."))
        << window_->describeScene();
    EXPECT_EQ(texts("codex-selected-tab"), std::vector<std::string>{"chat"});
  }

  {
    SCOPED_TRACE("Send delivers the prompt into the open conversation");
    const std::size_t mark = codex_->lineCount();
    window_->typeInto("codex-prompt-editor", "Ship it");
    if (HasFatalFailure()) return;
    window_->click("codex-send-prompt-button");
    const auto pasted = codex_->waitForLine("pasted Ship it", mark, seconds(30));
    ASSERT_TRUE(pasted) << codex_->transcript() << host_->output();
    EXPECT_TRUE(codex_->waitForLine("key_press 0xff0d Return", *pasted, seconds(10))) << codex_->transcript();
  }

  {
    SCOPED_TRACE("Start in a project hands the terminal the prompt in that project's folder");
    window_->clickUntil("codex-tab-sessions", [&] { return window_->find("codex-projects-tab").has_value(); });
    if (HasFatalFailure()) return;
    window_->typeInto("codex-projects-search-field", "beta");
    if (HasFatalFailure()) return;
    window_->clickUntil("codex-new-project-session-button",
                        [&] { return window_->find("codex-new-project-session-banner").has_value(); });
    if (HasFatalFailure()) return;
    window_->typeInto("codex-prompt-editor", "Add a changelog");
    if (HasFatalFailure()) return;
    window_->click("codex-send-prompt-button");
    const fs::path recorded = hostHome() / "terminal-arguments";
    ASSERT_TRUE(waitUntil(
        "the terminal's arguments", [&] { return fs::exists(recorded); }, seconds(30)))
        << host_->output();
    const std::string arguments = fileText(recorded);
    EXPECT_NE(arguments.find("Add a changelog"), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("/home/me/src/beta"), std::string::npos) << arguments;
  }

  {
    SCOPED_TRACE("Find in Codex reaches the Codex window as Control+F");
    const std::size_t mark = codex_->lineCount();
    window_->clickUntil("codex-overflow-menu", [&] { return window_->find("codex-action-find").has_value(); });
    if (HasFatalFailure()) return;
    window_->screenshotAsIs("codex-actions");
    window_->click("codex-action-find");
    const auto control = codex_->waitForLine("Control_", mark, seconds(30));
    ASSERT_TRUE(control) << codex_->transcript();
    EXPECT_TRUE(codex_->waitForLine("key_press 0x66 f", *control, seconds(10))) << codex_->transcript();
  }

  {
    SCOPED_TRACE("opening the archives twice reads them once");
    window_->clickUntil("codex-tab-sessions", [&] { return window_->find("codex-projects-tab").has_value(); });
    if (HasFatalFailure()) return;
    // Every project lives under src.
    window_->typeInto("codex-projects-search-field", "src");
    if (HasFatalFailure()) return;
    // The composer docks over the bottom of the column: a person scrolls the
    // archives up above it.
    for (int turn = 0; turn < 30; ++turn) {
      const auto button = window_->find("codex-archives-action-button");
      const auto dock = window_->find("codex-composer-dock");
      if (button && dock && button->y + button->height < dock->y - 10) break;
      window_->pointerAt(200, 300, {"click", "5"});
    }
    // Open: the archived projects are read and listed below the others.
    const std::size_t closed = texts("codex-project-card").size();
    window_->clickUntil("codex-archives-action-button", [&] { return texts("codex-project-card").size() > closed; });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host_->waitForOutput("VANTREL_CODEX_BRIDGE_ARCHIVES", seconds(30))) << host_->output();
    const std::size_t opened = texts("codex-project-card").size();
    const std::vector<std::string> counts = texts("codex-archives-count");
    ASSERT_EQ(counts.size(), 1u) << window_->describeScene();
    EXPECT_NE(counts.front().find("archived conversation"), std::string::npos) << counts.front();
    // Closed and opened again: listed again from what was read.
    window_->clickUntil("codex-archives-action-button", [&] { return texts("codex-project-card").size() == closed; });
    if (HasFatalFailure()) return;
    window_->clickUntil("codex-archives-action-button", [&] { return texts("codex-project-card").size() == opened; });
    if (HasFatalFailure()) return;
    EXPECT_EQ(occurrences(host_->output(), "VANTREL_CODEX_BRIDGE_ARCHIVES"), 1u) << host_->output();
  }
}

}  // namespace
}  // namespace vantrel::test
