#pragma once
// The Codex commands: "codex_snapshot", "codex_archives", "codex_session"
// and "codex_action". Reading and the command-line tool are the bridge's;
// the actions on the application itself are built here from the executor's
// own app, window, clipboard and keyboard handlers. Main actor only; the
// prompt sequence's steps are spaced by timers and answer when they end.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/codex/CodexBridge.h"
#include "agent/commands/CommandHandlers.h"
#include "core/concurrency/Clock.h"

namespace vantrel {

inline constexpr std::string_view kCodexSessionNotFound = "codex_session_not_found";
inline constexpr std::string_view kMissingCodexWindow = "missing_codex_window";
inline constexpr std::string_view kMissingCodexPrompt = "missing_codex_prompt";

// The prompt sequence's pauses: after opening the application, then before
// each keystroke.
inline constexpr std::chrono::milliseconds kCodexOpenPause{150};
inline constexpr std::chrono::milliseconds kCodexKeystrokePause{80};

class CodexCommands final : public CommandFamily {
 public:
  struct Dependencies {
    // The app, window, clipboard and keyboard handlers; must outlive this.
    CommandHandlers& input;
    // A fresh bridge for every command.
    std::function<CodexBridge()> makeBridge;
    // Times the prompt sequence's pauses; must wake on the main actor.
    // Null: no pauses.
    Sleeper* sleeper = nullptr;
    // One log line, without its line feed.
    std::function<void(const std::string&)> log;
  };

  explicit CodexCommands(Dependencies dependencies);

  // The Codex command of `type`, or absent for any other type.
  std::optional<CommandOutcome> handle(std::string_view type, const JSONObject& payload);
  std::optional<CommandOutcome> handle(std::string_view type, const JSONObject& payload,
                                       const CommandSessionId&) override {
    return handle(type, payload);
  }

  CommandOutcome codexSnapshot(const CodexSnapshotCommand& command);
  CommandOutcome codexArchives(const CodexArchivesCommand& command);
  CommandOutcome codexSession(const CodexSessionCommand& command);
  CommandOutcome runCodexAction(const CodexAction& action);

  // The commands that stand for the Codex application.
  static OpenAppCommand codexOpenCommand();
  static FocusAppCommand codexFocusCommand();

 private:
  CommandOutcome runCodexPromptAction(const CodexAction& action);

  Dependencies d_;
  // Steps still to come of a prompt sequence check this first.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// "VANTREL_CODEX_BRIDGE_SNAPSHOT projects=... warnings=a|b"
std::string codexSnapshotLogLine(const CodexSnapshot& snapshot);
std::string codexArchivesLogLine(const std::vector<CodexProjectSummary>& projects);

}  // namespace vantrel
