// The Codex commands over recording input handlers and a bridge on a fake
// desktop; the login shell for real.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "agent/codex/CodexCommands.h"
#include "agent/codex/CodexDesktop.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "platform/apps/DesktopApplications.h"
#include "tests/agent/codex/CodexBridgeFakes.h"
#include "tests/support/MissingService.h"
#include "tests/support/PendingCommand.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/platform/x11/FakeWindowSystem.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

JSONValue str(const char* text) { return JSONValue::string(text); }

class CodexCommandsTest : public ::testing::Test {
 protected:
  CodexCommandsTest()
      : commands_({input_, [this] { return rig_.bridge(); }, &steps_,
                   [this](const std::string& line) { log_.push_back(line); }}) {
    writeStandardCodexHome(rig_.home);
  }

  CommandOutcome run(const char* type, JSONObject payload = {}) { return *commands_.handle(type, payload); }
  std::vector<std::string> handlerNames() const {
    std::vector<std::string> names;
    for (const auto& call : input_.calls) names.push_back(call.handler);
    return names;
  }

  BridgeRig rig_;
  RecordingCommandHandlers input_;
  // Times the prompt sequence's steps.
  ManualClock steps_;
  std::vector<std::string> log_;
  CodexCommands commands_;
};

TEST_F(CodexCommandsTest, SnapshotForceFlagAndLogLine) {
  EXPECT_FALSE(commands_.handle("keyboard_text", {}));
  CommandOutcome first = run("codex_snapshot");
  EXPECT_EQ(first.status, "succeeded");
  auto snapshot = CodexSnapshot::fromJSONObject(first.result.at("snapshot"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->projects.size(), 3u);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "VANTREL_CODEX_BRIDGE_SNAPSHOT projects=3 projectSessions=5 recentSessions=6 windows=0 "
            "warnings=Codex.app is not installed in Applications.|The codex CLI is not available on PATH.");
  rig_.clock.advance(1s);
  EXPECT_EQ(run("codex_snapshot", {{"force", str("yes")}}).result, first.result);
  EXPECT_NE(run("codex_snapshot", {{"force", JSONValue::boolean(true)}}).result, first.result);

  CodexSnapshot none;
  none.capturedAt = "t";
  EXPECT_TRUE(codexSnapshotLogLine(none).ends_with(" warnings="));
}

TEST_F(CodexCommandsTest, ArchivesAndSessions) {
  CommandOutcome archives = run("codex_archives");
  EXPECT_EQ(archives.result.at("sessionCount"), JSONValue::number(2));
  EXPECT_EQ(archives.result.at("projects").asArray()->size(), 2u);
  EXPECT_EQ(log_.back(), "VANTREL_CODEX_BRIDGE_ARCHIVES projects=2 sessions=2");

  CodexHome empty;
  CodexCommands bare({input_,
                      [&] {
                        return CodexBridge(
                            CodexBridgeServices{rig_.clock, rig_.caches, rig_.workspace, rig_.shell, rig_.terminal, {}},
                            empty.path().string());
                      },
                      {},
                      [](const std::string&) {}});
  CommandOutcome nothing = *bare.handle("codex_archives", {{"force", JSONValue::boolean(true)}});
  EXPECT_EQ(nothing.result, (JSONObject{{"projects", JSONValue::array({})}, {"sessionCount", JSONValue::number(0)}}));

  CommandOutcome found =
      run("codex_session", {{"sessionId", str(codexFixture::kBetaPinned)}, {"sourcePath", JSONValue::number(3)}});
  ASSERT_EQ(found.status, "succeeded");
  EXPECT_EQ(CodexSessionSummary::fromJSONObject(found.result.at("session"))->id, codexFixture::kBetaPinned);
  EXPECT_EQ(run("codex_session").result, (JSONObject{{"reason", str("codex_session_not_found")}}));
}

TEST_F(CodexCommandsTest, ActionsThatAreRefused) {
  struct Case {
    JSONObject payload;
    const char* reason;
  };
  const Case cases[] = {
      {{{"kind", str("teleport")}}, "invalid_codex_action"},
      {{{"kind", str("SendPrompt")}, {"prompt", str("x")}}, "invalid_codex_action"},
      {{}, "invalid_codex_action"},
      {{{"kind", str("pastePrompt")}, {"prompt", str("  \n ")}}, "missing_codex_prompt"},
      {{{"kind", str("sendPrompt")}}, "missing_codex_prompt"},
      {{{"kind", str("focusWindow")}}, "missing_codex_window"},
      {{{"kind", str("focusWindow")}, {"window", JSONValue::object({{"browserTabIndex", JSONValue::number(0)}})}},
       "missing_codex_window"},
      {{{"kind", str("resumeSession")}}, "missing_codex_session_id"},
      {{{"kind", str("resumeLast")}}, "codex_cli_not_available"},
  };
  for (const Case& c : cases) {
    CommandOutcome outcome = run("codex_action", c.payload);
    EXPECT_EQ(outcome.status, "failed");
    EXPECT_EQ(outcome.result.at("reason"), str(c.reason)) << c.reason;
  }
  EXPECT_TRUE(input_.calls.empty());
}

TEST_F(CodexCommandsTest, PromptSequence) {
  struct Case {
    const char* kind;
    std::optional<bool> submit;
    bool returned;
  };
  for (const Case& c :
       {Case{"pastePrompt", std::nullopt, false}, Case{"pastePrompt", true, true}, Case{"sendPrompt", false, true}}) {
    input_.calls.clear();
    JSONObject payload{{"kind", str(c.kind)}, {"prompt", str("  hello\n")}};
    if (c.submit) payload["submit"] = JSONValue::boolean(*c.submit);
    PendingCommand action([&] { return run("codex_action", payload); });
    // Open now, the clipboard 150 ms later, then a keystroke every 80 ms.
    const std::pair<std::chrono::milliseconds, std::size_t> timeline[] = {{149ms, 1}, {1ms, 2}, {79ms, 2}, {1ms, 3}};
    for (const auto& [advance, calls] : timeline) {
      steps_.advance(advance);
      EXPECT_EQ(input_.calls.size(), calls) << c.kind;
    }
    EXPECT_EQ(action.answered(), !c.returned);
    steps_.advance(80ms);
    ASSERT_TRUE(action.answered());
    CommandOutcome outcome = action.outcome();
    ASSERT_EQ(outcome.status, "succeeded") << c.kind;
    EXPECT_EQ(outcome.result, (JSONObject{{"action", str(c.kind)},
                                          {"characters", JSONValue::number(5)},
                                          {"submitted", JSONValue::boolean(c.returned)}}));
    std::vector<std::string> expected{"openApp", "setClipboard", "sendKeyboardShortcut"};
    if (c.returned) expected.push_back("sendKeyboardShortcut");
    EXPECT_EQ(handlerNames(), expected);
    EXPECT_EQ(input_.calls[0].payload, encodeCommand(CodexCommands::codexOpenCommand()));
    EXPECT_EQ(input_.calls[1].payload, (JSONObject{{"text", str("hello")}}));
    EXPECT_EQ(input_.calls[2].payload,
              (JSONObject{{"key", str("v")}, {"modifiers", JSONValue::stringArray({"command"})}}));
    if (c.returned) {
      EXPECT_EQ(input_.calls[3].payload, (JSONObject{{"key", str("return")}}));
    }
  }
  // A step that fails ends the sequence with its own answer.
  input_.calls.clear();
  input_.answer = {"failed", {{"reason", str("app_not_installed")}}};
  PendingCommand refused([&] { return run("codex_action", {{"kind", str("sendPrompt")}, {"prompt", str("x")}}); });
  ASSERT_TRUE(refused.answered());
  EXPECT_EQ(refused.outcome().result.at("reason"), str("app_not_installed"));
  EXPECT_EQ(handlerNames(), std::vector<std::string>{"openApp"});
  EXPECT_EQ(steps_.pendingSleepers(), 0u);
}

TEST_F(CodexCommandsTest, LaunchFocusAndWindows) {
  run("codex_action", {{"kind", str("launch")}});
  input_.answer = {"failed", {{"reason", str("app_not_running")}}};
  run("codex_action", {{"kind", str("focus")}});
  EXPECT_EQ(handlerNames(), (std::vector<std::string>{"openApp", "focusApp", "openApp"}));
  EXPECT_EQ(input_.calls[1].payload, encodeCommand(CodexCommands::codexFocusCommand()));
  input_.calls.clear();
  input_.answer = {"succeeded", {}};
  run("codex_action",
      {{"kind", str("focusWindow")}, {"window", JSONValue::object({{"id", str("42")}, {"appName", str("Codex")}})}});
  ASSERT_EQ(input_.calls.size(), 1u);
  EXPECT_EQ(input_.calls[0].handler, "focusWindow");
  EXPECT_EQ(input_.calls[0].payload, (JSONObject{{"id", str("42")}, {"appName", str("Codex")}}));

  CommandOutcome opened = run("codex_action", {{"kind", str("resumeSession")}, {"sessionId", str("t1")}});
  EXPECT_EQ(opened.result.at("urlScheme"), str("codex://threads"));
  rig_.installTool("/opt/x/codex");
  CommandOutcome resumed = run("codex_action", {{"kind", str("resumeLast")}});
  EXPECT_EQ(resumed.result, (JSONObject{{"action", str("resumeLast")}, {"terminal", JSONValue::boolean(true)}}));
  EXPECT_EQ(rig_.terminal.scripts.back(), terminalDoScriptAppleScript("'/opt/x/codex' resume --last"));
}

// ---- the login shell ----

struct ShellCase {
  const char* name;
  std::string command;
  std::optional<std::string> output;
};

class LoginShellRunnerTest : public ::testing::TestWithParam<ShellCase> {};

TEST_P(LoginShellRunnerTest, Runs) {
  if (!std::filesystem::exists("/bin/zsh")) VANTREL_SKIP_MISSING_SERVICE("zsh is not installed");
  CodexHome home;  // an empty login profile
  setenv("ZDOTDIR", home.path().c_str(), 1);
  LoginShellRunner shell("/bin/zsh", 3000ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shell.run(GetParam().command), GetParam().output);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  unsetenv("ZDOTDIR");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LoginShellRunnerTest,
    ::testing::Values(ShellCase{"trimmedOutput", "printf '  /opt/bin/codex \\n\\n'", "/opt/bin/codex"},
                      ShellCase{"failureGivesNothing", "echo found; exit 3", std::nullopt},
                      ShellCase{"silenceGivesNothing", "true", std::nullopt},
                      // A child that fills both pipes before it ends still finishes.
                      ShellCase{
                          "bothPipesDrained",
                          "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; echo",
                          std::string(300000, 'o')},
                      ShellCase{"notUTF8", "printf '\\377\\376'", std::nullopt},
                      ShellCase{"timeOutGivesNothing", "sleep 30; echo late", std::nullopt},
                      ShellCase{"timeOutOfAGrandchild", "(sleep 30; echo late) & wait", std::nullopt}),
    [](const ::testing::TestParamInfo<ShellCase>& info) { return std::string(info.param.name); });

TEST(DesktopTerminalRunnerTest, RunsTheScriptsCommandOrSaysWhy) {
  IoRuntime exits(1, "test-exits");
  exits.start();
  DesktopTerminalRunner missing(exits.context(), "vantrel-no-such-terminal");
  auto outcome = missing.runScript(terminalDoScriptAppleScript("echo hi"));
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_NE(outcome.errorMessage.value_or("").find("vantrel-no-such-terminal"), std::string::npos);
  EXPECT_FALSE(DesktopTerminalRunner(exits.context(), "true").runScript("not a script").succeeded);
  EXPECT_TRUE(
      DesktopTerminalRunner(exits.context(), "true").runScript(terminalDoScriptAppleScript("echo hi")).succeeded);
}

// A thread link goes to the desktop's opener as one argument, and its
// failure comes back with the link.
TEST(DesktopCodexWorkspaceTest, HandsThreadLinksToTheOpener) {
  TemporaryFolder folder;
  const fs::path opener = folder.path() / "opener";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (folder.path() / "opened").string() << "'\nexit 4\n";
  fs::permissions(opener, fs::perms::owner_all);
  FakeWindowSystem windows;
  IoRuntime exits(1, "test-exits");
  exits.start();
  auto applications = makeDesktopApplicationLauncher(exits.context(), {});
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::pair<std::string, LinkOpenOutcome>> settled;
  DesktopCodexWorkspace workspace(*applications, windows, exits.context(), opener.string(),
                                  [&](const std::string& url, const LinkOpenOutcome& outcome) {
                                    std::lock_guard lock(mutex);
                                    settled.emplace(url, outcome);
                                    changed.notify_all();
                                  });
  ASSERT_TRUE(workspace.openURL("codex://threads/a%20b"));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return settled.has_value(); }));
  EXPECT_EQ(settled->first, "codex://threads/a%20b");
  EXPECT_FALSE(settled->second.opened);
  EXPECT_EQ(settled->second.exitCode, std::optional<int>(4));
  std::ifstream recorded(folder.path() / "opened");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}), "codex://threads/a%20b");
}

}  // namespace
}  // namespace vantrel::test
