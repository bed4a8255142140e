// Tool calls and their outputs as tool activity records: the catalogue of
// names, categories, statuses and input previews, and the list operations
// that assemble a transcript.
#include <algorithm>
#include <unordered_set>

#include "core/codex/CodexSessionIndexer.h"
#include "core/codex/CodexSessionText.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

using codexText::member;
using codexText::parseObject;
using codexText::regex;
using codexText::trimmed;

namespace {

struct NameEntry {
  std::string_view name;
  std::string_view text;
};

constexpr NameEntry kDisplayNames[] = {
    {"exec_command", "Shell"},
    {"apply_patch", "Edit files"},
    {"spawn_agent", "Subagent"},
    {"wait_agent", "Wait for agent"},
    {"send_input", "Message agent"},
    {"update_plan", "Update plan"},
    {"request_user_input", "Ask user"},
    {"create_goal", "Create goal"},
    {"update_goal", "Update goal"},
    {"get_goal", "Read goal"},
    {"request_plugin_install", "Plugin install"},
    {"view_image", "View image"},
    {"tool_search_tool", "Find tool"},
    {"read_mcp_resource", "Read resource"},
    {"list_mcp_resources", "List resources"},
    {"list_mcp_resource_templates", "List resources"},
    {"automation_update", "Automation"},
    {"imagegen", "Generate image"},
    {"image_gen.imagegen", "Generate image"},
    {"web.run", "Web research"},
};

constexpr NameEntry kCategories[] = {
    {"exec_command", "shell"},
    {"apply_patch", "edit"},
    {"spawn_agent", "agent"},
    {"wait_agent", "agent"},
    {"send_input", "agent"},
    {"resume_agent", "agent"},
    {"close_agent", "agent"},
    {"update_plan", "plan"},
    {"request_user_input", "decision"},
    {"create_goal", "goal"},
    {"update_goal", "goal"},
    {"get_goal", "goal"},
    {"request_plugin_install", "plugin"},
    {"automation_update", "automation"},
    {"tool_search_tool", "tool-search"},
    {"imagegen", "image"},
    {"image_gen.imagegen", "image"},
    {"web.run", "research"},
    {"view_image", "media"},
    {"read_mcp_resource", "resource"},
    {"list_mcp_resources", "resource"},
    {"list_mcp_resource_templates", "resource"},
};

constexpr std::string_view kComputerTools[] = {"get_app_state", "click",     "scroll",   "drag",
                                               "type_text",     "press_key", "set_value"};

std::optional<std::string> compacted(CodexMember field) {
  auto text = CodexSessionIndexer::stringValue(field);
  return text ? CodexSessionIndexer::compactPreview(*text) : std::nullopt;
}

std::string joinedParts(const std::vector<std::optional<std::string>>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!part) continue;
    if (!joined.empty()) joined += " / ";
    joined += *part;
  }
  return joined;
}

std::string generatedId(const std::optional<std::string>& timestamp, std::string_view infix, std::int64_t line) {
  const std::string number = std::to_string(line);
  return (timestamp ? *timestamp : "line-" + number) + std::string(infix) + number;
}

}  // namespace

std::string CodexSessionIndexer::toolDisplayName(const std::string& name) {
  for (const auto& entry : kDisplayNames) {
    if (entry.name == name) return std::string(entry.text);
  }
  std::string spaced = name;
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::string display;
  for (std::string_view piece : splitKeepingEmpty(spaced, ' ')) {
    if (piece.empty()) continue;
    if (!display.empty()) display += ' ';
    display += capitalizedWord(piece);
  }
  return display;
}

std::string CodexSessionIndexer::toolCategory(const std::string& name) {
  for (const auto& entry : kCategories) {
    if (entry.name == name) return std::string(entry.text);
  }
  for (std::string_view word : {"browser", "playwright", "web"}) {
    if (name.find(word) != std::string::npos) return "browser";
  }
  if (name.find("computer") != std::string::npos) return "computer";
  for (std::string_view tool : kComputerTools) {
    if (tool == name) return "computer";
  }
  return "tool";
}

std::optional<std::string> CodexSessionIndexer::toolStatus(const std::optional<std::string>& status) {
  if (!status || status->empty()) return std::nullopt;
  const std::string lowered = unicodeLowercased(*status);
  if (lowered == "completed" || lowered == "success" || lowered == "succeeded") return std::string("completed");
  if (lowered == "failed" || lowered == "error") return std::string("failed");
  return status;
}

std::optional<std::string> CodexSessionIndexer::toolInputPreview(const std::string& name, CodexMember arguments) {
  if (name == "apply_patch") return std::string("Patch edit");
  std::optional<json::Document> parsed;
  CodexMember object;
  if (arguments && arguments->isString()) {
    parsed = parseObject(arguments->string());
    if (parsed) object = parsed->root();
  } else if (arguments && arguments->isObject()) {
    object = arguments;
  }
  if (!object) {
    auto text = stringValue(arguments);
    return text ? compactPreview(*text) : std::nullopt;
  }
  const json::ValueReader& args = *object;
  auto text = [&](std::string_view key) { return stringValue(member(args, key)); };
  auto count = [&](std::string_view key, std::string_view unit) -> std::optional<std::string> {
    CodexMember list = member(args, key);
    if (!list || !list->isArray()) return std::nullopt;
    return std::to_string(list->array().size()) + std::string(unit);
  };

  if (name == "exec_command") {
    auto folder = text("workdir");
    return joinedParts({compacted(member(args, "cmd")),
                        folder ? std::optional<std::string>(lastPathComponent(*folder)) : std::nullopt});
  }
  if (name == "spawn_agent") {
    return joinedParts({text("agent_type").value_or("agent"), compacted(member(args, "message"))});
  }
  if (name == "update_plan") return joinedParts({count("plan", " steps"), compacted(member(args, "explanation"))});
  if (name == "request_user_input") {
    std::optional<std::string> first;
    CodexMember questions = member(args, "questions");
    const auto elements = questions && questions->isArray() ? questions->array() : std::vector<json::ValueReader>{};
    if (!elements.empty() &&
        std::all_of(elements.begin(), elements.end(), [](const json::ValueReader& q) { return q.isObject(); })) {
      auto question = questionText(elements.front());
      if (question) first = compactPreview(*question);
    }
    return joinedParts({count("questions", " questions"), first});
  }
  if (name == "tool_search_tool") return compacted(member(args, "query"));
  if (name == "request_plugin_install") {
    return joinedParts({text("tool_id"), compacted(member(args, "suggest_reason"))});
  }
  if (name == "imagegen" || name == "image_gen.imagegen") return compacted(member(args, "prompt"));
  if (name == "web.run") return std::string("Search, open, finance, weather, sports, or sources");
  if (name == "create_goal") return compacted(member(args, "objective"));
  if (name == "update_goal") return text("status");
  if (name == "automation_update") return joinedParts({text("action"), compacted(member(args, "title"))});

  if (!args.isObject()) return std::nullopt;
  std::vector<std::string> keys = args.object().keys();
  if (keys.empty()) return std::nullopt;
  std::sort(keys.begin(), keys.end());
  std::string preview = "Fields: ";
  for (std::size_t i = 0; i < keys.size() && i < 4; ++i) {
    if (i > 0) preview += ", ";
    preview += keys[i];
  }
  return preview;
}

std::optional<CodexToolActivity> CodexSessionIndexer::toolCall(const json::ValueReader& payload,
                                                               const std::optional<std::string>& timestamp,
                                                               std::int64_t lineNumber) {
  auto name = stringValue(member(payload, "name"));
  if (!name) return std::nullopt;
  CodexToolActivity activity;
  CodexMember callId = member(payload, "call_id");
  activity.id = callId && callId->isString() ? callId->string() : generatedId(timestamp, "-tool-", lineNumber);
  CodexMember input = member(payload, "arguments");
  if (!input) input = member(payload, "input");
  activity.name = *name;
  activity.displayName = toolDisplayName(*name);
  activity.category = toolCategory(*name);
  CodexMember status = member(payload, "status");
  auto normalized =
      toolStatus(status && status->isString() ? std::optional<std::string>(status->string()) : std::nullopt);
  if (!normalized) {
    CodexMember type = member(payload, "type");
    const bool custom = type && type->isString() && type->string() == "custom_tool_call";
    normalized = custom ? "completed" : "started";
  }
  activity.status = *normalized;
  activity.inputPreview = toolInputPreview(*name, input);
  activity.timestamp = timestamp;
  return activity;
}

CodexToolActivity CodexSessionIndexer::toolOutput(const json::ValueReader& payload,
                                                  const std::optional<std::string>& timestamp,
                                                  std::int64_t lineNumber) {
  CodexToolActivity activity;
  CodexMember callId = member(payload, "call_id");
  activity.id = callId && callId->isString() ? callId->string() : generatedId(timestamp, "-tool-output-", lineNumber);
  auto text = toolOutputText(member(payload, "output"));
  activity.name = "tool_output";
  activity.displayName = "Tool output";
  activity.category = "tool";
  activity.status = toolOutputStatus(text);
  if (text) activity.outputPreview = toolOutputPreview(*text);
  activity.timestamp = timestamp;
  return activity;
}

void CodexSessionIndexer::mergeTool(std::vector<CodexToolActivity>& tools, const CodexToolActivity& activity) {
  for (auto it = tools.rbegin(); it != tools.rend(); ++it) {
    if (it->id != activity.id) continue;
    it->status = activity.status;
    if (activity.outputPreview) it->outputPreview = activity.outputPreview;
    if (activity.timestamp) it->timestamp = activity.timestamp;
    return;
  }
  tools.push_back(activity);
}

std::string CodexSessionIndexer::toolOutputStatus(const std::optional<std::string>& text) {
  const std::string lowered = text ? unicodeLowercased(*text) : std::string();
  auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
  if (has("process exited with code 0")) return "completed";
  if (has(R"("exit_code":0)")) return "completed";
  if (has("success")) return "completed";
  if (has("process exited with code 1")) return "failed";
  if (has("error")) return "failed";
  if (has("failed")) return "failed";
  return "completed";
}

std::optional<std::string> CodexSessionIndexer::toolOutputPreview(std::string_view text) {
  std::string cleaned(text);
  if (cleaned.find("Original token count: ") != std::string::npos) {
    cleaned = regex(R"((?s)Original token count: \d+)").removingAll(cleaned);
  }
  if (cleaned.find("Chunk ID: ") != std::string::npos) {
    cleaned = regex(R"((?s)Chunk ID: [A-Za-z0-9_-]+)").removingAll(cleaned);
  }
  return compactPreview(trimmed(cleaned));
}

std::string CodexSessionIndexer::transcriptMessageKey(const CodexTranscriptMessage& message) {
  std::string key = message.role + ":" + message.text + ":";
  for (std::size_t i = 0; i < message.changes.size(); ++i) key += (i ? "," : "") + message.changes[i].id;
  key += ":";
  for (std::size_t i = 0; i < message.tools.size(); ++i) key += (i ? "," : "") + message.tools[i].id;
  return key;
}

std::vector<CodexTranscriptMessage> CodexSessionIndexer::limitTranscript(
    const std::vector<CodexTranscriptMessage>& messages) const {
  std::vector<CodexTranscriptMessage> unique;
  std::unordered_set<std::string> keys;
  for (const auto& message : messages) {
    if (keys.insert(transcriptMessageKey(message)).second) unique.push_back(message);
  }
  const auto limit = static_cast<std::size_t>(kMaxTranscriptMessages);
  if (unique.size() <= limit) return unique;
  std::vector<CodexTranscriptMessage> selection(unique.begin(), unique.begin() + 3);
  selection.insert(selection.end(), unique.end() - static_cast<std::ptrdiff_t>(limit - 3), unique.end());
  std::vector<CodexTranscriptMessage> kept;
  std::unordered_set<std::string> ids;
  for (auto& message : selection) {
    if (ids.insert(message.id).second) kept.push_back(std::move(message));
  }
  return kept;
}

namespace {

template <class T>
std::vector<T> entriesWithNewIds(const std::vector<T>& added, const std::vector<T>& existing) {
  std::unordered_set<std::string> taken;
  for (const T& entry : existing) taken.insert(entry.id);
  std::vector<T> kept;
  for (const T& entry : added) {
    if (taken.insert(entry.id).second) kept.push_back(entry);
  }
  return kept;
}

}  // namespace

std::vector<CodexTranscriptChangeSummary> CodexSessionIndexer::newChangeSummaries(
    const std::vector<CodexTranscriptChangeSummary>& added, const std::vector<CodexTranscriptChangeSummary>& existing) {
  return entriesWithNewIds(added, existing);
}

std::vector<CodexToolActivity> CodexSessionIndexer::newToolActivities(const std::vector<CodexToolActivity>& added,
                                                                      const std::vector<CodexToolActivity>& existing) {
  return entriesWithNewIds(added, existing);
}

}  // namespace vantrel
