#include "core/model/CodexAction.h"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 9> kActionKindNames = {"launch",        "focus",       "focusWindow",
                                                              "pastePrompt",   "sendPrompt",  "resumeLast",
                                                              "resumeSession", "forkSession", "startPrompt"};

}  // namespace

std::string_view rawValue(CodexActionKind kind) { return kActionKindNames[static_cast<std::size_t>(kind)]; }

std::optional<CodexActionKind> codexActionKindFromRawValue(std::string_view raw) {
  for (CodexActionKind kind : kAllCodexActionKinds) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

CodexAction CodexAction::focusWindow(WindowInfo window) {
  CodexAction action = withKind(CodexActionKind::focusWindow);
  action.window = std::move(window);
  return action;
}

CodexAction CodexAction::pastePrompt(std::string prompt) {
  CodexAction action = withKind(CodexActionKind::pastePrompt);
  action.prompt = std::move(prompt);
  action.submit = false;
  return action;
}

CodexAction CodexAction::sendPrompt(std::string prompt) {
  CodexAction action = withKind(CodexActionKind::sendPrompt);
  action.prompt = std::move(prompt);
  action.submit = true;
  return action;
}

CodexAction CodexAction::resumeSession(std::string sessionId) {
  CodexAction action = withKind(CodexActionKind::resumeSession);
  action.sessionId = std::move(sessionId);
  return action;
}

CodexAction CodexAction::forkSession(std::string sessionId) {
  CodexAction action = withKind(CodexActionKind::forkSession);
  action.sessionId = std::move(sessionId);
  return action;
}

CodexAction CodexAction::startPrompt(std::string prompt, std::string cwd) {
  CodexAction action = withKind(CodexActionKind::startPrompt);
  action.prompt = std::move(prompt);
  action.cwd = std::move(cwd);
  return action;
}

CodexAction CodexAction::fromJSON(const json::ObjectReader& r) {
  return CodexAction{r.required<CodexActionKind>("kind"), r.optional<std::string>("sessionId"),
                     r.optional<WindowInfo>("window"),    r.optional<std::string>("prompt"),
                     r.optional<std::string>("cwd"),      r.optional<bool>("submit")};
}

void CodexAction::toJSON(const json::ObjectWriter& w) const {
  w.put("kind", kind);
  w.put("sessionId", sessionId);
  w.put("window", window);
  w.put("prompt", prompt);
  w.put("cwd", cwd);
  w.put("submit", submit);
}

std::optional<CodexAction> CodexAction::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexAction>(value);
}

std::optional<CodexAction> CodexAction::fromJSONObject(const JSONObject& object) {
  return fromJSONObject(JSONValue::object(object));
}

JSONObject CodexAction::toJSONObject() const {
  JSONObject object{{"kind", JSONValue::string(std::string(rawValue(kind)))}};
  if (sessionId) object.emplace("sessionId", JSONValue::string(*sessionId));
  if (window) object.emplace("window", JSONValue::object(window->toJSONObject()));
  if (prompt) object.emplace("prompt", JSONValue::string(*prompt));
  if (cwd) object.emplace("cwd", JSONValue::string(*cwd));
  if (submit) object.emplace("submit", JSONValue::boolean(*submit));
  return object;
}

}  // namespace vantrel

namespace vantrel::json {

CodexActionKind Decoder<CodexActionKind>::decode(const ValueReader& reader) {
  auto kind = codexActionKindFromRawValue(reader.string());
  if (!kind) reader.corrupted("Cannot initialize CodexActionKind from invalid String value " + reader.string());
  return *kind;
}

void Encoder<CodexActionKind>::encode(const ValueWriter& writer, CodexActionKind kind) {
  writer.setString(rawValue(kind));
}

}  // namespace vantrel::json
