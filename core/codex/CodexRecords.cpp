#include "core/codex/CodexRecords.h"

#include <chrono>

#include "core/codex/CodexRegex.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 2> kProfileTemplateNames = {"generic", "codex"};

JSONValue str(const std::string& text) { return JSONValue::string(text); }
JSONValue num(std::int64_t value) { return JSONValue::number(static_cast<double>(value)); }

void putString(JSONObject& object, const char* key, const std::optional<std::string>& value) {
  if (value) object.emplace(key, JSONValue::string(*value));
}
void putInt(JSONObject& object, const char* key, const std::optional<std::int64_t>& value) {
  if (value) object.emplace(key, num(*value));
}

template <class T>
JSONValue objectArray(const std::vector<T>& records) {
  JSONArray elements;
  elements.reserve(records.size());
  for (const T& record : records) elements.push_back(JSONValue::object(record.toJSONObject()));
  return JSONValue::array(std::move(elements));
}

// How many elements the list under `key` holds, readable or not.
std::int64_t elementCount(const json::ObjectReader& r, std::string_view key) {
  auto found = r.find(key);
  return found && found->isArray() ? static_cast<std::int64_t>(found->array().size()) : 0;
}

std::vector<CodexTranscriptFileChange> fileChangesFromPaths(const std::vector<std::string>& files) {
  std::vector<CodexTranscriptFileChange> changes;
  changes.reserve(files.size());
  for (const std::string& path : files) changes.push_back({path, std::nullopt, std::nullopt, std::nullopt});
  return changes;
}

std::string currentTimeText() { return VantrelISO8601::format(std::chrono::system_clock::now()); }

}  // namespace

std::string_view rawValue(VantrelAppProfileTemplate profile) {
  return kProfileTemplateNames[static_cast<std::size_t>(profile)];
}

std::optional<VantrelAppProfileTemplate> vantrelAppProfileTemplateFromRawValue(std::string_view raw) {
  for (VantrelAppProfileTemplate profile : kAllVantrelAppProfileTemplates) {
    if (rawValue(profile) == raw) return profile;
  }
  return std::nullopt;
}

std::string sanitizeCodexTranscriptText(std::string_view text) {
  static const codex::Regex directiveTags(
      R"((?:::)?(?:git-stage|git-commit|git-push|git-create-branch|git-create-pr|code-comment|archive)\{[^}]*\})");
  static const codex::Regex emptyFencedBlocks(R"((?m)^\s*`{3,}\s*`{3,}\s*$)");
  static const codex::Regex emptyInlineCode(R"((?<!`)`\s*`(?!`))");
  std::string cleaned(text);
  // Most texts hold neither braces nor backticks: nothing to match.
  if (cleaned.find('{') != std::string::npos) cleaned = directiveTags.removingAll(cleaned);
  if (cleaned.find('`') != std::string::npos) {
    cleaned = emptyFencedBlocks.removingAll(cleaned);
    cleaned = emptyInlineCode.removingAll(cleaned);
  }
  return std::string(trimmedWhitespaceAndNewlines(cleaned));
}

// ---- field readers ----

const JSONValue* jsonObjectValue(const JSONObject& object, std::string_view key) {
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

std::optional<std::string> jsonObjectString(const JSONObject& object, std::string_view key) {
  const JSONValue* value = jsonObjectValue(object, key);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

std::optional<bool> jsonObjectBool(const JSONObject& object, std::string_view key) {
  const JSONValue* value = jsonObjectValue(object, key);
  return value ? value->asBool() : std::nullopt;
}

// ---- CodexGoalSummary ----

bool CodexGoalSummary::isComplete() const { return unicodeLowercased(status) == "complete"; }

CodexGoalSummary CodexGoalSummary::fromJSON(const json::ObjectReader& r) {
  return CodexGoalSummary{
      r.required<std::string>("objective"),
      // A payload may leave the status out: the goal is still being worked on.
      r.expected<std::string>("status").value_or("active"),
      r.optional<std::int64_t>("tokenBudget"),
      r.optional<std::int64_t>("tokensUsed"),
      r.optional<std::int64_t>("timeUsedSeconds"),
      r.optional<std::string>("createdAt"),
      r.optional<std::string>("updatedAt"),
  };
}

void CodexGoalSummary::toJSON(const json::ObjectWriter& w) const {
  w.put("objective", objective);
  w.put("status", status);
  w.put("tokenBudget", tokenBudget);
  w.put("tokensUsed", tokensUsed);
  w.put("timeUsedSeconds", timeUsedSeconds);
  w.put("createdAt", createdAt);
  w.put("updatedAt", updatedAt);
}

std::optional<CodexGoalSummary> CodexGoalSummary::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexGoalSummary>(value);
}

JSONObject CodexGoalSummary::toJSONObject() const {
  JSONObject object{{"objective", str(objective)}, {"status", str(status)}};
  putInt(object, "tokenBudget", tokenBudget);
  putInt(object, "tokensUsed", tokensUsed);
  putInt(object, "timeUsedSeconds", timeUsedSeconds);
  putString(object, "createdAt", createdAt);
  putString(object, "updatedAt", updatedAt);
  return object;
}

// ---- CodexToolActivity ----

bool CodexToolActivity::isCompleted() const {
  std::string lowered = unicodeLowercased(status);
  return lowered == "completed" || lowered == "success";
}

bool CodexToolActivity::isFailed() const {
  std::string lowered = unicodeLowercased(status);
  return lowered == "failed" || lowered == "error";
}

CodexToolActivity CodexToolActivity::fromJSON(const json::ObjectReader& r) {
  return CodexToolActivity{
      r.required<std::string>("id"),
      r.required<std::string>("name"),
      r.required<std::string>("displayName"),
      r.required<std::string>("category"),
      r.required<std::string>("status"),
      r.optional<std::string>("inputPreview"),
      r.optional<std::string>("outputPreview"),
      r.optional<std::string>("timestamp"),
  };
}

void CodexToolActivity::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("name", name);
  w.put("displayName", displayName);
  w.put("category", category);
  w.put("status", status);
  w.put("inputPreview", inputPreview);
  w.put("outputPreview", outputPreview);
  w.put("timestamp", timestamp);
}

std::optional<CodexToolActivity> CodexToolActivity::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexToolActivity>(value);
}

JSONObject CodexToolActivity::toJSONObject() const {
  JSONObject object{{"id", str(id)},
                    {"name", str(name)},
                    {"displayName", str(displayName)},
                    {"category", str(category)},
                    {"status", str(status)}};
  putString(object, "inputPreview", inputPreview);
  putString(object, "outputPreview", outputPreview);
  putString(object, "timestamp", timestamp);
  return object;
}

// ---- CodexTranscriptFileChange ----

CodexTranscriptFileChange CodexTranscriptFileChange::fromJSON(const json::ObjectReader& r) {
  return CodexTranscriptFileChange{r.required<std::string>("path"), r.optional<std::int64_t>("insertions"),
                                   r.optional<std::int64_t>("deletions"), r.optional<std::string>("status")};
}

void CodexTranscriptFileChange::toJSON(const json::ObjectWriter& w) const {
  w.put("path", path);
  w.put("insertions", insertions);
  w.put("deletions", deletions);
  w.put("status", status);
}

std::optional<CodexTranscriptFileChange> CodexTranscriptFileChange::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexTranscriptFileChange>(value);
}

JSONObject CodexTranscriptFileChange::toJSONObject() const {
  JSONObject object{{"path", str(path)}};
  putInt(object, "insertions", insertions);
  putInt(object, "deletions", deletions);
  putString(object, "status", status);
  return object;
}

// ---- CodexTranscriptChangeSummary ----

CodexTranscriptChangeSummary CodexTranscriptChangeSummary::make(
    std::string id, std::string title, std::int64_t filesChanged, std::optional<std::int64_t> insertions,
    std::optional<std::int64_t> deletions, std::vector<std::string> files,
    std::vector<CodexTranscriptFileChange> fileChanges, std::optional<std::string> source) {
  if (fileChanges.empty()) fileChanges = fileChangesFromPaths(files);
  return CodexTranscriptChangeSummary{std::move(id), std::move(title), filesChanged,           insertions,
                                      deletions,     std::move(files), std::move(fileChanges), std::move(source)};
}

CodexTranscriptChangeSummary CodexTranscriptChangeSummary::fromJSON(const json::ObjectReader& r) {
  auto files = r.optional<std::vector<std::string>>("files").value_or(std::vector<std::string>{});
  auto fileChanges = r.optional<std::vector<CodexTranscriptFileChange>>("fileChanges")
                         .value_or(std::vector<CodexTranscriptFileChange>{});
  auto id = r.required<std::string>("id");
  auto title = r.required<std::string>("title");
  auto filesChanged = r.required<std::int64_t>("filesChanged");
  auto insertions = r.optional<std::int64_t>("insertions");
  auto deletions = r.optional<std::int64_t>("deletions");
  auto source = r.optional<std::string>("source");
  return make(std::move(id), std::move(title), filesChanged, insertions, deletions, std::move(files),
              std::move(fileChanges), std::move(source));
}

void CodexTranscriptChangeSummary::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("title", title);
  w.put("filesChanged", filesChanged);
  w.put("insertions", insertions);
  w.put("deletions", deletions);
  w.put("files", files);
  w.put("fileChanges", fileChanges);
  w.put("source", source);
}

std::optional<CodexTranscriptChangeSummary> CodexTranscriptChangeSummary::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexTranscriptChangeSummary>(value);
}

JSONObject CodexTranscriptChangeSummary::toJSONObject() const {
  JSONObject object{{"id", str(id)},
                    {"title", str(title)},
                    {"filesChanged", num(filesChanged)},
                    {"files", JSONValue::stringArray(files)}};
  putInt(object, "insertions", insertions);
  putInt(object, "deletions", deletions);
  if (!fileChanges.empty()) object.emplace("fileChanges", objectArray(fileChanges));
  putString(object, "source", source);
  return object;
}

// ---- CodexTranscriptMessage ----

bool CodexTranscriptMessage::hasVisibleContent() const {
  return !changes.empty() || !tools.empty() || !sanitizedText().empty();
}

CodexTranscriptMessage CodexTranscriptMessage::fromJSON(const json::ObjectReader& r) {
  std::string text = sanitizeCodexTranscriptText(r.required<std::string>("text"));
  auto id = r.required<std::string>("id");
  auto role = r.required<std::string>("role");
  auto timestamp = r.optional<std::string>("timestamp");
  auto changes = r.optional<std::vector<CodexTranscriptChangeSummary>>("changes").value_or(
      std::vector<CodexTranscriptChangeSummary>{});
  auto tools = r.optional<std::vector<CodexToolActivity>>("tools").value_or(std::vector<CodexToolActivity>{});
  // A payload leaves out what would show as an empty bubble.
  if (r.lenient() && text.empty() && changes.empty() && tools.empty()) r.corrupted("message has nothing to show");
  return CodexTranscriptMessage{std::move(id),        std::move(role),    std::move(text),
                                std::move(timestamp), std::move(changes), std::move(tools)};
}

void CodexTranscriptMessage::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("role", role);
  w.put("text", sanitizedText());
  w.put("timestamp", timestamp);
  w.put("changes", changes);
  w.put("tools", tools);
}

std::optional<CodexTranscriptMessage> CodexTranscriptMessage::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexTranscriptMessage>(value);
}

JSONObject CodexTranscriptMessage::toJSONObject() const {
  JSONObject object{{"id", str(id)}, {"role", str(role)}, {"text", str(sanitizedText())}};
  putString(object, "timestamp", timestamp);
  if (!changes.empty()) object.emplace("changes", objectArray(changes));
  if (!tools.empty()) object.emplace("tools", objectArray(tools));
  return object;
}

// ---- CodexSessionSummary ----

CodexSessionSummary CodexSessionSummary::fromJSON(const json::ObjectReader& r) {
  return CodexSessionSummary{
      r.required<std::string>("id"),
      r.required<std::string>("title"),
      r.optional<std::string>("cwd"),
      r.optional<std::string>("createdAt"),
      r.optional<std::string>("updatedAt"),
      r.required<std::string>("sourcePath"),
      r.optional<bool>("archived").value_or(false),
      r.optional<std::string>("displayLabel"),
      r.optional<std::string>("preview"),
      r.optional<std::string>("projectPath"),
      r.optional<std::string>("projectName"),
      r.optional<std::int64_t>("sessionCount"),
      r.optional<bool>("pinned").value_or(false),
      r.optional<bool>("isSubagent").value_or(false),
      r.optional<std::string>("parentThreadId"),
      r.optional<std::int64_t>("subagentDepth"),
      r.optional<std::string>("subagentRole"),
      r.optional<std::string>("subagentNickname"),
      r.optional<CodexGoalSummary>("goalSummary"),
      r.optional<std::vector<CodexTranscriptMessage>>("messages").value_or(std::vector<CodexTranscriptMessage>{}),
  };
}

void CodexSessionSummary::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("title", title);
  w.put("cwd", cwd);
  w.put("createdAt", createdAt);
  w.put("updatedAt", updatedAt);
  w.put("sourcePath", sourcePath);
  w.put("archived", archived);
  w.put("displayLabel", displayLabel);
  w.put("preview", preview);
  w.put("projectPath", projectPath);
  w.put("projectName", projectName);
  w.put("sessionCount", sessionCount);
  w.put("pinned", pinned);
  w.put("isSubagent", isSubagent);
  w.put("parentThreadId", parentThreadId);
  w.put("subagentDepth", subagentDepth);
  w.put("subagentRole", subagentRole);
  w.put("subagentNickname", subagentNickname);
  w.put("goalSummary", goalSummary);
  w.put("messages", messages);
}

std::optional<CodexSessionSummary> CodexSessionSummary::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexSessionSummary>(value);
}

JSONObject CodexSessionSummary::toJSONObject() const {
  JSONObject object{{"id", str(id)},
                    {"title", str(title)},
                    {"sourcePath", str(sourcePath)},
                    {"archived", JSONValue::boolean(archived)}};
  putString(object, "cwd", cwd);
  putString(object, "createdAt", createdAt);
  putString(object, "updatedAt", updatedAt);
  putString(object, "displayLabel", displayLabel);
  putString(object, "preview", preview);
  putString(object, "projectPath", projectPath);
  putString(object, "projectName", projectName);
  putInt(object, "sessionCount", sessionCount);
  if (pinned) object.emplace("pinned", JSONValue::boolean(true));
  if (isSubagent) object.emplace("isSubagent", JSONValue::boolean(true));
  putString(object, "parentThreadId", parentThreadId);
  putInt(object, "subagentDepth", subagentDepth);
  putString(object, "subagentRole", subagentRole);
  putString(object, "subagentNickname", subagentNickname);
  if (goalSummary) object.emplace("goalSummary", JSONValue::object(goalSummary->toJSONObject()));
  if (!messages.empty()) object.emplace("messages", objectArray(messages));
  return object;
}

// ---- CodexProjectSummary ----

CodexProjectSummary CodexProjectSummary::fromJSON(const json::ObjectReader& r) {
  CodexProjectSummary project;
  project.id = r.required<std::string>("id");
  project.name = r.required<std::string>("name");
  project.path = r.required<std::string>("path");
  project.updatedAt = r.optional<std::string>("updatedAt");
  auto count = r.expected<std::int64_t>("conversationCount");
  project.pinned = r.expected<bool>("pinned").value_or(false);
  project.sessions =
      r.expected<std::vector<CodexSessionSummary>>("sessions").value_or(std::vector<CodexSessionSummary>{});
  // Without a usable count, every element of "sessions" counts, readable or not.
  project.conversationCount = count ? *count : elementCount(r, "sessions");
  return project;
}

void CodexProjectSummary::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("name", name);
  w.put("path", path);
  w.put("updatedAt", updatedAt);
  w.put("conversationCount", conversationCount);
  w.put("pinned", pinned);
  w.put("sessions", sessions);
}

std::optional<CodexProjectSummary> CodexProjectSummary::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexProjectSummary>(value);
}

JSONObject CodexProjectSummary::toJSONObject() const {
  JSONObject object{{"id", str(id)},
                    {"name", str(name)},
                    {"path", str(path)},
                    {"conversationCount", num(conversationCount)},
                    {"pinned", JSONValue::boolean(pinned)},
                    {"sessions", objectArray(sessions)}};
  putString(object, "updatedAt", updatedAt);
  return object;
}

// ---- CodexSnapshot ----

CodexSnapshot CodexSnapshot::fromJSON(const json::ObjectReader& r) {
  CodexSnapshot snapshot;
  snapshot.appInstalled = r.optional<bool>("appInstalled").value_or(false);
  snapshot.appVersion = r.optional<std::string>("appVersion");
  snapshot.cliAvailable = r.optional<bool>("cliAvailable").value_or(false);
  snapshot.cliVersion = r.optional<std::string>("cliVersion");
  snapshot.appRunning = r.optional<bool>("appRunning").value_or(false);
  snapshot.appFocused = r.optional<bool>("appFocused").value_or(false);
  snapshot.windows = r.optional<std::vector<WindowInfo>>("windows").value_or(std::vector<WindowInfo>{});
  snapshot.recentSessions =
      r.optional<std::vector<CodexSessionSummary>>("recentSessions").value_or(std::vector<CodexSessionSummary>{});
  snapshot.projects =
      r.optional<std::vector<CodexProjectSummary>>("projects").value_or(std::vector<CodexProjectSummary>{});
  snapshot.archivedProjects =
      r.optional<std::vector<CodexProjectSummary>>("archivedProjects").value_or(std::vector<CodexProjectSummary>{});
  snapshot.availableActions =
      r.optional<std::vector<CodexActionKind>>("availableActions").value_or(std::vector<CodexActionKind>{});
  snapshot.warnings = r.optional<std::vector<std::string>>("warnings").value_or(std::vector<std::string>{});
  auto capturedAt = r.optional<std::string>("capturedAt");
  snapshot.capturedAt = capturedAt ? *capturedAt : currentTimeText();
  return snapshot;
}

void CodexSnapshot::toJSON(const json::ObjectWriter& w) const {
  w.put("appInstalled", appInstalled);
  w.put("appVersion", appVersion);
  w.put("cliAvailable", cliAvailable);
  w.put("cliVersion", cliVersion);
  w.put("appRunning", appRunning);
  w.put("appFocused", appFocused);
  w.put("windows", windows);
  w.put("recentSessions", recentSessions);
  w.put("projects", projects);
  w.put("archivedProjects", archivedProjects);
  w.put("availableActions", availableActions);
  w.put("warnings", warnings);
  w.put("capturedAt", capturedAt);
}

std::optional<CodexSnapshot> CodexSnapshot::fromJSONObject(const JSONValue& value) {
  return json::decodeLeniently<CodexSnapshot>(value);
}

JSONObject CodexSnapshot::toJSONObject() const {
  JSONArray windowObjects;
  for (const WindowInfo& window : windows) windowObjects.push_back(JSONValue::object(window.toJSONObject()));
  std::vector<std::string> actions;
  for (CodexActionKind kind : availableActions) actions.emplace_back(rawValue(kind));
  JSONObject object{{"appInstalled", JSONValue::boolean(appInstalled)},
                    {"cliAvailable", JSONValue::boolean(cliAvailable)},
                    {"appRunning", JSONValue::boolean(appRunning)},
                    {"appFocused", JSONValue::boolean(appFocused)},
                    {"windows", JSONValue::array(std::move(windowObjects))},
                    {"recentSessions", objectArray(recentSessions)},
                    {"projects", objectArray(projects)},
                    {"archivedProjects", objectArray(archivedProjects)},
                    {"availableActions", JSONValue::stringArray(actions)},
                    {"warnings", JSONValue::stringArray(warnings)},
                    {"capturedAt", str(capturedAt)}};
  putString(object, "appVersion", appVersion);
  putString(object, "cliVersion", cliVersion);
  return object;
}

}  // namespace vantrel

namespace vantrel::json {

VantrelAppProfileTemplate Decoder<VantrelAppProfileTemplate>::decode(const ValueReader& reader) {
  auto profile = vantrelAppProfileTemplateFromRawValue(reader.string());
  if (!profile) {
    reader.corrupted("Cannot initialize VantrelAppProfileTemplate from invalid String value " + reader.string());
  }
  return *profile;
}

void Encoder<VantrelAppProfileTemplate>::encode(const ValueWriter& writer, VantrelAppProfileTemplate profile) {
  writer.setString(rawValue(profile));
}

}  // namespace vantrel::json
