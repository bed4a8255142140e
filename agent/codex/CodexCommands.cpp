#include "agent/codex/CodexCommands.h"

#include <cstdio>
#include <vector>

#include "core/model/Commands.h"
#include "core/services/CommandSteps.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

CommandOutcome failedWith(std::string_view reason) {
  return {std::string(commandStatus::kFailed), {{"reason", jsonText(reason)}}};
}

CommandOutcome outcomeOf(CodexBridge::ActionResult result) {
  return {std::move(result.status), std::move(result.details)};
}

std::int64_t sessionTotal(const std::vector<CodexProjectSummary>& projects) {
  std::int64_t total = 0;
  for (const auto& project : projects) total += static_cast<std::int64_t>(project.sessions.size());
  return total;
}

}  // namespace

std::string codexSnapshotLogLine(const CodexSnapshot& snapshot) {
  std::string warnings;
  for (std::size_t i = 0; i < snapshot.warnings.size(); ++i) warnings += (i ? "|" : "") + snapshot.warnings[i];
  return "VANTREL_CODEX_BRIDGE_SNAPSHOT projects=" + std::to_string(snapshot.projects.size()) +
         " projectSessions=" + std::to_string(sessionTotal(snapshot.projects)) +
         " recentSessions=" + std::to_string(snapshot.recentSessions.size()) +
         " windows=" + std::to_string(snapshot.windows.size()) + " warnings=" + warnings;
}

std::string codexArchivesLogLine(const std::vector<CodexProjectSummary>& projects) {
  return "VANTREL_CODEX_BRIDGE_ARCHIVES projects=" + std::to_string(projects.size()) +
         " sessions=" + std::to_string(sessionTotal(projects));
}

CodexCommands::CodexCommands(Dependencies dependencies) : d_(std::move(dependencies)) {
  if (!d_.log) d_.log = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
}

OpenAppCommand CodexCommands::codexOpenCommand() {
  return {.bundleIdentifiers = CodexBridge::defaultBundleIdentifiers(), .appName = "Codex"};
}

FocusAppCommand CodexCommands::codexFocusCommand() {
  return {.bundleIdentifier = "com.openai.codex", .appName = "Codex"};
}

std::optional<CommandOutcome> CodexCommands::handle(std::string_view type, const JSONObject& payload) {
  if (type == "codex_snapshot") return codexSnapshot(decodeCodexSnapshot(payload));
  if (type == "codex_archives") return codexArchives(decodeCodexArchives(payload));
  if (type == "codex_session") return codexSession(decodeCodexSession(payload));
  if (type == "codex_action") {
    auto action = CodexAction::fromJSONObject(payload);
    if (!action) return failedWith("invalid_codex_action");
    return runCodexAction(*action);
  }
  return std::nullopt;
}

CommandOutcome CodexCommands::codexSnapshot(const CodexSnapshotCommand& command) {
  auto snapshot = d_.makeBridge().snapshot(command.force.value_or(false));
  d_.log(codexSnapshotLogLine(*snapshot));
  return {std::string(commandStatus::kSucceeded), {{"snapshot", JSONValue::object(snapshot->toJSONObject())}}};
}

CommandOutcome CodexCommands::codexArchives(const CodexArchivesCommand& command) {
  std::vector<CodexProjectSummary> projects = d_.makeBridge().archives(command.force.value_or(false));
  d_.log(codexArchivesLogLine(projects));
  JSONArray objects;
  for (const auto& project : projects) objects.push_back(JSONValue::object(project.toJSONObject()));
  return {std::string(commandStatus::kSucceeded),
          {{"projects", JSONValue::array(std::move(objects))},
           {"sessionCount", JSONValue::number(static_cast<double>(sessionTotal(projects)))}}};
}

CommandOutcome CodexCommands::codexSession(const CodexSessionCommand& command) {
  auto session = d_.makeBridge().session(command.sessionId, command.sourcePath);
  if (!session) return failedWith(kCodexSessionNotFound);
  return {std::string(commandStatus::kSucceeded), {{"session", JSONValue::object(session->toJSONObject())}}};
}

CommandOutcome CodexCommands::runCodexAction(const CodexAction& action) {
  switch (action.kind) {
    case CodexActionKind::launch: return d_.input.openApp(codexOpenCommand());
    case CodexActionKind::focus: {
      CommandOutcome focused = d_.input.focusApp(codexFocusCommand());
      if (focused.succeeded()) return focused;
      return d_.input.openApp(codexOpenCommand());
    }
    case CodexActionKind::focusWindow: {
      if (!action.window) return failedWith(kMissingCodexWindow);
      auto window = decodeFocusWindow(action.window->toJSONObject());
      if (!window) return failedWith("invalid_codex_action");
      return d_.input.focusWindow(*window);
    }
    case CodexActionKind::pastePrompt:
    case CodexActionKind::sendPrompt: return runCodexPromptAction(action);
    case CodexActionKind::resumeSession: return outcomeOf(d_.makeBridge().openThread(action.sessionId));
    case CodexActionKind::resumeLast:
    case CodexActionKind::forkSession:
    case CodexActionKind::startPrompt: return outcomeOf(d_.makeBridge().runCLIAction(action));
  }
  return failedWith("invalid_codex_action");
}

CommandOutcome CodexCommands::runCodexPromptAction(const CodexAction& action) {
  const std::string prompt(trimmedWhitespaceAndNewlines(action.prompt.value_or("")));
  if (prompt.empty()) return failedWith(kMissingCodexPrompt);
  const bool submit = action.kind == CodexActionKind::sendPrompt || action.submit.value_or(false);
  // Each step gives the application time to take the one before.
  auto ok = [](CommandOutcome outcome) -> std::optional<CommandOutcome> {
    if (outcome.succeeded()) return std::nullopt;
    return outcome;
  };
  CommandHandlers& input = d_.input;
  std::vector<CommandStep> steps{
      {std::chrono::milliseconds::zero(), [&input, ok] { return ok(input.openApp(codexOpenCommand())); }},
      {kCodexOpenPause, [&input, ok, prompt] { return ok(input.setClipboard(ClipboardSetCommand{prompt})); }},
      {kCodexKeystrokePause, [&input, ok] {
         return ok(input.sendKeyboardShortcut({.key = "v", .modifiers = std::vector<std::string>{"command"}}));
       }}};
  if (submit) {
    steps.push_back({kCodexKeystrokePause, [&input, ok] { return ok(input.sendKeyboardShortcut({.key = "return"})); }});
  }
  return runCommandSteps(d_.sleeper, lifetime_, std::move(steps), [kind = action.kind, prompt, submit] {
    return CommandOutcome{std::string(commandStatus::kSucceeded),
                          {{"action", jsonText(rawValue(kind))},
                           {"characters", JSONValue::number(static_cast<double>(graphemeCount(prompt)))},
                           {"submitted", JSONValue::boolean(submit)}}};
  });
}

}  // namespace vantrel
