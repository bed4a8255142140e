// The full-screen remote screen's copy and paste against a terminal and a
// toolkit text field on the host, driven by a person's clicks on the
// controller window. The host runs xterm, whose shell program notes any
// interrupt it gets, and a Qt text field; on a second display another
// agent's controller window, approved beforehand, holds a session with the
// host. Copying a selection never interrupts the terminal and brings the
// selected text to the controller's desktop clipboard; pasting inserts the
// controller's clipboard in the terminal and in the field alike. Runs inside
// with-avahi.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/ControllerWindowDriver.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kClipboardPairingCode = "31415926";
constexpr const char* kTerminalWord = "terminalword7391";
constexpr const char* kFieldWord = "fieldword2468";

// What the terminal's program wrote of its input so far.
std::string terminalInput(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ClipboardEndToEndTest : public TwoDisplaysTest {
 protected:
  void SetUp() override {
    TwoDisplaysTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!programAvailable("xterm")) VANTREL_SKIP_MISSING_SERVICE("xterm is missing");
    if (!programAvailable("xclip")) VANTREL_SKIP_MISSING_SERVICE("xclip is missing");
    // The terminal's program prints the word to select, then copies what is
    // typed to a file; an interrupt is written down and ends it.
    const std::string script = "trap 'echo interrupted > " + (folder_.path() / "interrupted").string() +
                               "; exit 1' INT; echo " + kTerminalWord + "; cat > " +
                               (folder_.path() / "typed").string();
    terminal_ = ChildProcess::spawnCapturingAll(
        {"xterm", "-T", "Terminal", "-geometry", "60x8+20+20", "-e", "sh", "-c", script},
        {"DISPLAY=" + hostX_->displayName()});
    ASSERT_TRUE(terminal_);
    ASSERT_TRUE(waitUntil(
        "the terminal's window", [&] { return (terminalWindow_ = windowNamed("^Terminal$")).has_value(); },
        seconds(30)));
    field_ = ChildProcess::spawnCapturingAll({VANTREL_QT_FIELD_CLIENT, "Field", kFieldWord},
                                             {"DISPLAY=" + hostX_->displayName(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(field_);
    ASSERT_TRUE(field_->waitForOutput("ready ", seconds(30))) << field_->output();
    ASSERT_TRUE(waitUntil(
        "the field's window", [&] { return (fieldWindow_ = windowNamed("^Field$")).has_value(); }, seconds(30)));
    ASSERT_TRUE(hostX_->run({"xdotool", "windowmove", "--sync", *fieldWindow_, "20", "400"}));
  }
  void TearDown() override {
    if (field_) field_->stop();
    if (terminal_) terminal_->stop();
    TwoDisplaysTest::TearDown();
  }

  std::optional<std::string> windowNamed(const std::string& pattern) {
    const std::string found = hostX_->run({"xdotool", "search", "--onlyvisible", "--name", pattern}).value_or("");
    std::smatch id;
    if (!std::regex_search(found, id, std::regex("[0-9]+"))) return std::nullopt;
    return id.str();
  }

  // Both agents up and the host's screen shown full-screen on the
  // controller, started from the controller's screens.
  void startSession() {
    preapprove(kClipboardPairingCode);
    if (HasFatalFailure()) return;
    // The launch window would cover the host's windows.
    startAgentsAndOpenWindow({"VANTREL_NATIVE_VIDEO_CODEC=h264", kAgentWithoutLaunchWindow});
    if (HasFatalFailure()) return;
    openHostDetail();
    if (HasFatalFailure()) return;
    pressStart();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_SESSION id=local_session_", seconds(60)))
        << controller_->output() << window_->describeScene();
    ASSERT_TRUE(waitUntil(
        "the toolbar's copy button", [&] { return window_->find("mac-desktop-copy-selection-button").has_value(); },
        seconds(60)))
        << window_->describeScene();
  }

  // Selects on the host what a double click on `window` at (x, y) selects,
  // as the person at the host would.
  void selectOnHost(const std::string& window, int x, int y) {
    ASSERT_TRUE(hostX_->run({"xdotool", "windowactivate", "--sync", window}));
    ASSERT_TRUE(hostX_->run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                             "--repeat", "2", "--delay", "60", "1"}));
  }

  // Selects `word` on the host with a double click at (x, y) on `window`,
  // then presses the toolbar's copy until the controller's clipboard holds
  // it.
  void copyHostSelection(const std::string& window, int x, int y, const std::string& word) {
    // On a loaded machine xdotool's two clicks can land further apart than
    // the double-click time, which selects nothing: the person clicks again.
    bool selected = false;
    for (int attempt = 0; attempt < 4 && !selected; ++attempt) {
      selectOnHost(window, x, y);
      if (HasFatalFailure()) return;
      selected = waitUntil(
          "the host's selection",
          [&] {
            return hostX_->run({"xclip", "-o", "-selection", "primary"}) == std::optional<std::string>(word);
          },
          seconds(5));
    }
    ASSERT_TRUE(selected) << hostX_->run({"xclip", "-o", "-selection", "primary"}).value_or("<none>");
    window_->clickUntil("mac-desktop-copy-selection-button", [&] { return controllerClipboard() == word; });
  }

  // This controller's desktop clipboard now.
  std::string controllerClipboard() {
    return controllerX_->run({"xclip", "-o", "-selection", "clipboard"}).value_or("<none>");
  }
  // Puts `text` on this controller's desktop clipboard, as another
  // application on its desktop would.
  void setControllerClipboard(const std::string& text) {
    const fs::path file = folder_.path() / "controller-clipboard.txt";
    std::ofstream(file) << text;
    ASSERT_TRUE(controllerX_->run(
        {"sh", "-c", "xclip -selection clipboard -i '" + file.string() + "' >/dev/null 2>&1 </dev/null"}));
    ASSERT_TRUE(waitUntil(
        "the controller's clipboard", [&] { return controllerClipboard() == text; }, seconds(10)));
  }

  std::unique_ptr<ChildProcess> terminal_;
  std::unique_ptr<ChildProcess> field_;
  std::optional<std::string> terminalWindow_;
  std::optional<std::string> fieldWindow_;
};

TEST_F(ClipboardEndToEndTest, CopyAndPasteReachATerminalAndAToolkitFieldWithoutInterruptingTheShell) {
  startSession();
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path interrupted = folder_.path() / "interrupted";
  const fs::path typed = folder_.path() / "typed";

  {
    SCOPED_TRACE("a terminal's selection reaches the controller's clipboard, and the shell lives");
    // The word sits at the start of the terminal's first line.
    copyHostSelection(*terminalWindow_, 30, 8, kTerminalWord);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(
        controller_->waitForOutput("VANTREL_CONTROLLER_MESSAGE Mac clipboard copied to controller", seconds(10)))
        << controller_->output();
    EXPECT_FALSE(fs::exists(interrupted)) << "the copy interrupted the terminal's program";
    EXPECT_TRUE(terminal_->running());
  }

  {
    SCOPED_TRACE("the controller's clipboard is pasted into the terminal");
    setControllerClipboard("pasted-into-terminal");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(hostX_->run({"xdotool", "windowactivate", "--sync", *terminalWindow_}));
    window_->click("mac-desktop-paste-clipboard-button");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(
        controller_->waitForOutput("VANTREL_CONTROLLER_MESSAGE Controller clipboard pasted into target", seconds(20)))
        << controller_->output();
    // The pasted text is in the program's input once a Return ends its line;
    // one pressed before the paste landed ends an empty line.
    ASSERT_TRUE(waitUntil(
        "the pasted line", [&] { return terminalInput(typed).find("pasted-into-terminal\n") != std::string::npos; },
        seconds(30),
        [&] {
          // Typed on the host's keyboard: a terminal ignores sent events.
          (void)hostX_->run({"xdotool", "key", "Return"});
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }))
        << "typed: " << terminalInput(typed);
    std::string lines = terminalInput(typed);
    std::erase(lines, '\n');
    EXPECT_EQ(lines, "pasted-into-terminal") << "typed: " << terminalInput(typed);
    EXPECT_FALSE(fs::exists(interrupted)) << "the paste interrupted the terminal's program";
    EXPECT_TRUE(terminal_->running());
  }

  {
    SCOPED_TRACE("a toolkit field's selection reaches the controller's clipboard");
    copyHostSelection(*fieldWindow_, 30, 20, kFieldWord);
  }

  {
    SCOPED_TRACE("the controller's clipboard is pasted into the toolkit field");
    setControllerClipboard("pasted-into-field");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(hostX_->run({"xdotool", "windowactivate", "--sync", *fieldWindow_}));
    // The caret at the end, the selection gone.
    ASSERT_TRUE(hostX_->run({"xdotool", "key", "End"}));
    window_->click("mac-desktop-paste-clipboard-button");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(field_->waitForOutput(std::string("text ") + kFieldWord + "pasted-into-field", seconds(20)))
        << field_->output();
  }
}

// Text copied on the host by any program reaches the controller's copy of
// the host's clipboard (the "Mac clipboard" field) on its own, within 2 s.
TEST_F(ClipboardEndToEndTest, AHostClipboardChangeReachesTheControllerWithinTwoSeconds) {
  startSession();
  if (IsSkipped() || HasFatalFailure()) return;
  // The first text only shows the clipboard's channel open: the toolbar
  // comes with the session, and on a loaded machine the channel opens
  // seconds later (the host sends what it holds then). The two seconds are
  // a change's on an open channel.
  for (const std::string text : {"host-copied-while-opening", "host-copied-first", "host-copied-second"}) {
    SCOPED_TRACE(text);
    const fs::path file = folder_.path() / "host-clipboard.txt";
    std::ofstream(file) << text;
    ASSERT_TRUE(
        hostX_->run({"sh", "-c", "xclip -selection clipboard -i '" + file.string() + "' >/dev/null 2>&1 </dev/null"}));
    ASSERT_TRUE(waitUntil(
        "the host's clipboard",
        [&] {
          return hostX_->run({"xclip", "-o", "-selection", "clipboard"}) == text;
        },
        seconds(10)));
    const bool opening = text == "host-copied-while-opening";
    EXPECT_TRUE(waitUntil(
        "the host's text on the controller", [&] { return window_->find("target-clipboard-field", text).has_value(); },
        opening ? seconds(60) : seconds(2)))
        << window_->describeScene() << controller_->outputTail(4000);
  }
}

TEST_F(ClipboardEndToEndTest, CopyWithNothingSelectedSaysSoAndLeavesTheClipboard) {
  startSession();
  if (IsSkipped() || HasFatalFailure()) return;
  setControllerClipboard("kept on the controller");
  if (HasFatalFailure()) return;
  // Nobody on the host holds a selection.
  window_->click("mac-desktop-copy-selection-button");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(controller_->waitForOutput("VANTREL_CONTROLLER_MESSAGE Mac has no selected text to copy.", seconds(20)))
      << controller_->output();
  // Said on the remote screen too, where the person pressed Copy.
  EXPECT_TRUE(waitUntil(
      "the copy's outcome on the screen",
      [&] { return window_->find("full-screen-top-hint-text", "Mac has no selected text to copy.").has_value(); },
      seconds(10)))
      << window_->describeScene();
  // An outcome, not a fault.
  expectStatusLine("Mac has no selected text to copy.");
  EXPECT_EQ(controllerClipboard(), "kept on the controller");
  EXPECT_FALSE(fs::exists(folder_.path() / "interrupted"));

  // An empty clipboard pastes nothing, and the screen says so.
  setControllerClipboard("");
  if (HasFatalFailure()) return;
  window_->click("mac-desktop-paste-clipboard-button");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil(
      "the paste's outcome on the screen",
      [&] {
        return window_->find("full-screen-top-hint-text", "Controller clipboard has no text to paste.").has_value();
      },
      seconds(10)))
      << window_->describeScene() << controller_->output();
  EXPECT_EQ(controller_->output().find("Controller clipboard pasted into target"), std::string::npos)
      << controller_->output();
}

}  // namespace
}  // namespace vantrel::test
