#pragma once
// The Codex commands: "codex_snapshot", "codex_archives", "codex_session"
// and "codex_action". Reading and the command-line tool are the bridge's;
// the actions on the application itself are built here from the executor's
// own app, window, clipboard and keyboard handlers. Main actor only; the
// waits of the prompt sequence block it for their length.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/codex/CodexBridge.h"
#include "agent/commands/CommandHandlers.h"

namespace vantrel {

inline constexpr std::string_view kCodexSessionNotFound = "codex_session_not_found";
inline constexpr std::string_view kMissingCodexWindow = "missing_codex_window";
inline constexpr std::string_view kMissingCodexPrompt = "missing_codex_prompt";

class CodexCommands final : public CommandFamily {
 public:
  struct Dependencies {
    // The app, window, clipboard and keyboard handlers; must outlive this.
    CommandHandlers& input;
    // A fresh bridge for every command.
    std::function<CodexBridge()> makeBridge;
    // Blocks for the given time (the prompt sequence's pauses).
    std::function<void(std::chrono::milliseconds)> wait;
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

  CommandOutcome codexSnapshot(const JSONObject& payload);
  CommandOutcome codexArchives(const JSONObject& payload);
  CommandOutcome codexSession(const JSONObject& payload);
  CommandOutcome runCodexAction(const JSONObject& payload);

  // The payloads that stand for the Codex application.
  static JSONObject codexOpenPayload();
  static JSONObject codexFocusPayload();

 private:
  CommandOutcome runCodexPromptAction(const CodexAction& action);

  Dependencies d_;
};

// "VANTREL_CODEX_BRIDGE_SNAPSHOT projects=... warnings=a|b"
std::string codexSnapshotLogLine(const CodexSnapshot& snapshot);
std::string codexArchivesLogLine(const std::vector<CodexProjectSummary>& projects);

}  // namespace vantrel
