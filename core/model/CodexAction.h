#pragma once
// What a controller asks of the Codex desktop application: the record of a
// "codex_action" command. It reads through one field list (fromJSON); the
// object form a payload carries reads that list leniently.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/Json.h"
#include "core/model/Snapshot.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

enum class CodexActionKind {
  launch,
  focus,
  focusWindow,
  pastePrompt,
  sendPrompt,
  resumeLast,
  resumeSession,
  forkSession,
  startPrompt,
};
inline constexpr std::array<CodexActionKind, 9> kAllCodexActionKinds = {
    CodexActionKind::launch,        CodexActionKind::focus,       CodexActionKind::focusWindow,
    CodexActionKind::pastePrompt,   CodexActionKind::sendPrompt,  CodexActionKind::resumeLast,
    CodexActionKind::resumeSession, CodexActionKind::forkSession, CodexActionKind::startPrompt};
std::string_view rawValue(CodexActionKind kind);
// Exact, case-sensitive.
std::optional<CodexActionKind> codexActionKindFromRawValue(std::string_view raw);

struct CodexAction {
  CodexActionKind kind = CodexActionKind::launch;
  std::optional<std::string> sessionId;
  std::optional<WindowInfo> window;
  std::optional<std::string> prompt;
  std::optional<std::string> cwd;
  std::optional<bool> submit;

  // An action of that kind with every other field absent.
  static CodexAction withKind(CodexActionKind kind) {
    CodexAction action;
    action.kind = kind;
    return action;
  }
  static CodexAction launch() { return withKind(CodexActionKind::launch); }
  static CodexAction focus() { return withKind(CodexActionKind::focus); }
  static CodexAction focusWindow(WindowInfo window);
  static CodexAction pastePrompt(std::string prompt);
  static CodexAction sendPrompt(std::string prompt);
  static CodexAction resumeLast() { return withKind(CodexActionKind::resumeLast); }
  static CodexAction resumeSession(std::string sessionId);
  static CodexAction forkSession(std::string sessionId);
  static CodexAction startPrompt(std::string prompt, std::string cwd);

  static CodexAction fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  // Absent when "kind" is missing or not one of the nine raw values; a
  // window that does not read leaves the action without one.
  static std::optional<CodexAction> fromJSONObject(const JSONValue& value);
  static std::optional<CodexAction> fromJSONObject(const JSONObject& object);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexAction&, const CodexAction&) = default;
};

}  // namespace vantrel

namespace vantrel::json {
template <>
struct Decoder<CodexActionKind> {
  static CodexActionKind decode(const ValueReader& reader);
};
template <>
struct Encoder<CodexActionKind> {
  static void encode(const ValueWriter& writer, CodexActionKind kind);
};
}  // namespace vantrel::json
