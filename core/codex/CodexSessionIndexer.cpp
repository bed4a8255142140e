// The folder scan, the head-only parse of a session file and its full parse
// into a transcript.
#include "core/codex/CodexSessionIndexer.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "core/codex/CodexSessionText.h"
#include "core/util/Text.h"

namespace vantrel {

using codexText::member;
using codexText::trimmed;

namespace {

namespace fs = std::filesystem;

bool isSessionFileName(const std::string& name) {
  // The extension is what follows the last full stop of a name that does not
  // begin with one.
  return name.size() > 6 && name.ends_with(".jsonl");
}

std::optional<json::Document> parseLine(std::string_view line) {
  auto document = json::parse(line);
  if (!document || !document->root().isObject()) return std::nullopt;
  return std::move(document).value();
}

const std::string* stringMember(const json::ValueReader& object, std::string_view key) {
  CodexMember value = member(object, key);
  return value && value->isString() ? &value->string() : nullptr;
}

std::optional<std::string> optionalString(const json::ValueReader& object, std::string_view key) {
  const std::string* value = stringMember(object, key);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string> projectNameOf(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  std::string name = lastPathComponent(*folder);
  if (name.empty()) return std::nullopt;
  return name;
}

// What both parses learn of a session from its lines.
struct SessionState {
  std::optional<std::string> sessionId;
  std::optional<std::string> workingFolder;
  std::optional<std::string> sourceLabel;
  std::optional<std::string> threadName;
  std::optional<std::string> firstUserText;
  std::optional<std::string> firstTimestamp;
  std::optional<std::string> lastTimestamp;
  std::optional<CodexGoalSummary> goal;
  CodexSessionIndexer::SubagentInfo subagent;

  void noteTimestamp(const std::string& timestamp) {
    lastTimestamp = timestamp;
    if (!firstTimestamp) firstTimestamp = timestamp;
  }

  void applyFastPath(std::string_view line) {
    auto found = CodexSessionIndexer::sessionMetaFastPath(line);
    if (!found) return;
    if (found->id) sessionId = found->id;
    if (found->cwd) workingFolder = found->cwd;
    if (found->source) sourceLabel = found->source;
  }

  void applySessionMeta(const json::ValueReader& payload) {
    if (const std::string* id = stringMember(payload, "id")) sessionId = *id;
    if (const std::string* cwd = stringMember(payload, "cwd")) workingFolder = *cwd;
    CodexMember source = member(payload, "source");
    if (auto label = CodexSessionIndexer::sourceLabel(source)) sourceLabel = label;
    CodexSessionIndexer::SubagentInfo info = CodexSessionIndexer::subagentInfo(source);
    if (info.isSubagent) subagent.isSubagent = true;
    if (info.parentThreadId) subagent.parentThreadId = info.parentThreadId;
    if (info.depth) subagent.depth = info.depth;
    if (info.role) subagent.role = info.role;
    if (info.nickname) subagent.nickname = info.nickname;
    if (const std::string* stamp = stringMember(payload, "timestamp")) noteTimestamp(*stamp);
  }

  void applyGoal(const json::ValueReader& event, const std::optional<std::string>& timestamp) {
    if (auto next = CodexSessionIndexer::goalFromEvent(event, timestamp))
      goal = CodexSessionIndexer::mergeGoal(goal, *next);
  }

  // One line read into what both parses take from every line: the fast
  // path of a line that is no object, else the goal, the timestamps, the
  // metadata, the working folder and the thread name. The event, for the
  // caller's own rows, when it has a type and a payload object.
  struct Event {
    json::Document document;
    std::optional<std::string> timestamp;
    const std::string* type = nullptr;
    CodexMember payload;
    const std::string* payloadType = nullptr;
  };
  std::optional<Event> read(const std::string& line) {
    auto document = parseLine(line);
    if (!document) {
      applyFastPath(line);
      return std::nullopt;
    }
    Event event{std::move(*document)};
    const json::ValueReader& object = event.document.root();
    event.timestamp = optionalString(object, "timestamp");
    applyGoal(object, event.timestamp);
    if (event.timestamp) noteTimestamp(*event.timestamp);
    event.type = stringMember(object, "type");
    CodexMember payload = member(object, "payload");
    if (!event.type || !payload || !payload->isObject()) return std::nullopt;
    event.payload = payload;
    event.payloadType = stringMember(*payload, "type");
    if (*event.type == "session_meta") {
      applySessionMeta(*payload);
    } else if (*event.type == "turn_context") {
      if (const std::string* cwd = stringMember(*payload, "cwd")) workingFolder = *cwd;
    } else if (*event.type == "event_msg" && event.payloadType && *event.payloadType == "thread_name_updated") {
      if (const std::string* name = stringMember(*payload, "thread_name")) threadName = *name;
    }
    return event;
  }

  // The file's summary with what the lines said; a title given from
  // outside wins over them. The update time is the caller's.
  CodexSessionSummary summarize(CodexSessionSummary summary, const std::optional<std::string>& titleOverride,
                                const std::string& file) const {
    if (auto overridden = CodexSessionIndexer::trimmedNonEmpty(titleOverride)) {
      summary.title = *overridden;
    } else if (auto name = CodexSessionIndexer::trimmedNonEmpty(threadName)) {
      summary.title = *name;
    } else if (auto fromText = CodexSessionIndexer::titleFromText(firstUserText)) {
      summary.title = *fromText;
    } else {
      summary.title = CodexSessionIndexer::fallbackTitle(workingFolder, file);
    }
    if (sessionId && !sessionId->empty()) summary.id = *sessionId;
    summary.cwd = workingFolder;
    if (firstTimestamp) summary.createdAt = firstTimestamp;
    summary.displayLabel = CodexSessionIndexer::sessionDisplayLabel(summary.title, workingFolder, sourceLabel);
    summary.preview = firstUserText;
    summary.projectPath = workingFolder;
    summary.projectName = projectNameOf(workingFolder);
    summary.isSubagent = subagent.isSubagent;
    summary.parentThreadId = subagent.parentThreadId;
    summary.subagentDepth = subagent.depth;
    summary.subagentRole = subagent.role;
    summary.subagentNickname = subagent.nickname;
    summary.goalSummary = goal;
    return summary;
  }
};

}  // namespace

CodexSessionIndexer::CodexSessionIndexer(std::string sessionsDirectory,
                                         std::vector<std::string> additionalSessionDirectories,
                                         std::int64_t maxLinesPerSessionFile, std::int64_t maxBytesPerSessionFile,
                                         bool includeTranscriptMessages)
    : sessionsDirectory_(std::move(sessionsDirectory)),
      additionalSessionDirectories_(std::move(additionalSessionDirectories)),
      maxLines_(std::max(maxLinesPerSessionFile, kMinLinesPerSessionFile)),
      maxBytes_(std::max(maxBytesPerSessionFile, kMinBytesPerSessionFile)),
      includeTranscriptMessages_(includeTranscriptMessages) {}

// ---- scan ----

std::vector<std::string> CodexSessionIndexer::sessionFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return files;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) {
      if (entry.is_directory(error)) it.disable_recursion_pending();
      error.clear();
      continue;
    }
    if (!isSessionFileName(name)) continue;
    // A link is not a regular file of the folder: it could lead anywhere.
    std::error_code statusError;
    fs::file_status status = entry.symlink_status(statusError);
    if (!statusError && fs::is_regular_file(status)) files.push_back(entry.path().string());
  }
  return files;
}

std::vector<std::string> CodexSessionIndexer::scannedSessionFiles() const {
  std::vector<std::string> folders{sessionsDirectory_};
  folders.insert(folders.end(), additionalSessionDirectories_.begin(), additionalSessionDirectories_.end());
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    std::error_code error;
    if (!fs::exists(folder, error)) continue;
    std::vector<std::string> found = sessionFiles(folder);
    files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return files;
}

std::string CodexSessionIndexer::sessionId(std::string_view stem) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  constexpr std::size_t kLength = 36;
  for (std::size_t start = 0; start + kLength <= stem.size(); ++start) {
    std::size_t at = start;
    bool matches = true;
    for (std::size_t g = 0; g < 5 && matches; ++g) {
      if (g > 0) {
        if (stem[at] != '-') matches = false;
        ++at;
      }
      for (std::size_t k = 0; k < kGroups[g] && matches; ++k, ++at) matches = hex(stem[at]);
    }
    if (matches) return std::string(stem.substr(start, kLength));
  }
  return std::string(stem);
}

std::optional<CodexSessionSummary> CodexSessionIndexer::fileSummary(const std::string& file) {
  const std::string stem = codexText::fileStem(file);
  if (stem.empty()) return std::nullopt;
  auto modified = fileModifiedAt(file);
  CodexSessionSummary summary;
  summary.id = sessionId(stem);
  summary.title = stem;
  summary.createdAt = modified;
  summary.updatedAt = modified;
  summary.sourcePath = file;
  summary.archived = file.find("/archived_sessions/") != std::string::npos;
  return summary;
}

std::vector<CodexSessionSummary> CodexSessionIndexer::recentSessionSummaries(
    const std::map<std::string, std::string>& titles, const std::map<std::string, std::string>& updateTimes) const {
  std::vector<CodexSessionSummary> summaries;
  for (const std::string& file : scannedSessionFiles()) {
    const std::string id = sessionId(codexText::fileStem(file));
    std::optional<std::string> title, updatedAt;
    if (auto found = titles.find(id); found != titles.end()) title = found->second;
    if (auto found = updateTimes.find(id); found != updateTimes.end()) updatedAt = found->second;
    if (auto summary = parseSessionHeader(file, title, updatedAt)) summaries.push_back(std::move(*summary));
  }
  std::stable_sort(summaries.begin(), summaries.end(), codexSessionListPrecedes);
  return summaries;
}

std::optional<CodexSessionSummary> CodexSessionIndexer::parseSessionHeader(
    const std::string& file, const std::optional<std::string>& title,
    const std::optional<std::string>& updatedAt) const {
  SessionState state;
  for (const std::string& line : headLines(file).lines) {
    auto event = state.read(line);
    if (!event || !event->payloadType || state.firstUserText) continue;
    const json::ValueReader& payload = *event->payload;
    if (*event->type == "event_msg" && *event->payloadType == "user_message") {
      auto text = shapedText(member(payload, "message"), Shape::preview);
      if (text && !isInjectedContext(*text)) state.firstUserText = text;
    } else if (*event->type == "response_item" && *event->payloadType == "message" &&
               normalizedRole(optionalString(payload, "role")) == std::optional<std::string>("user")) {
      auto text = contentText(member(payload, "content"), false);
      if (text && !isInjectedContext(*text)) state.firstUserText = text;
    }
  }

  auto base = fileSummary(file);
  if (!base) return std::nullopt;
  CodexSessionSummary summary = state.summarize(*base, title, file);
  if (updatedAt) {
    summary.updatedAt = updatedAt;
  } else if (auto modified = fileModifiedAt(file)) {
    summary.updatedAt = modified;
  } else if (state.lastTimestamp) {
    summary.updatedAt = state.lastTimestamp;
  }
  return summary;
}

// ---- full parse ----

std::optional<CodexLineWindow> CodexSessionIndexer::sessionLines(const std::string& file) const {
  CodexLineWindow head = headLines(file);
  CodexLineWindow tail = tailLines(file);
  CodexLineWindow merged;
  merged.truncated = head.truncated || tail.truncated;
  std::unordered_set<std::string_view> seen;
  merged.lines.reserve(head.lines.size() + tail.lines.size());
  for (auto* window : {&head, &tail}) {
    for (std::string& line : window->lines) {
      if (seen.insert(line).second) merged.lines.push_back(std::move(line));
    }
  }
  if (merged.lines.empty()) return std::nullopt;
  return merged;
}

void CodexSessionIndexer::appendTranscriptMessage(const std::string& role, std::string_view rawText,
                                                  const std::optional<std::string>& timestamp, std::int64_t index,
                                                  const std::vector<CodexTranscriptChangeSummary>& changes,
                                                  const std::vector<CodexToolActivity>& tools,
                                                  std::vector<CodexTranscriptMessage>& messages) {
  std::string text = sanitizeCodexTranscriptText(rawText);
  if (text.empty() && changes.empty() && tools.empty()) return;
  if (!messages.empty() && messages.back().role == role && messages.back().text == text) {
    CodexTranscriptMessage& last = messages.back();
    if (!changes.empty()) {
      auto fresh = newChangeSummaries(changes, last.changes);
      last.changes.insert(last.changes.end(), fresh.begin(), fresh.end());
    }
    if (!tools.empty()) {
      auto fresh = newToolActivities(tools, last.tools);
      last.tools.insert(last.tools.end(), fresh.begin(), fresh.end());
    }
    return;
  }
  const std::string number = std::to_string(index);
  CodexTranscriptMessage message;
  message.id = (timestamp ? *timestamp : "line-" + number) + "-" + role + "-" + number;
  message.role = role;
  message.text = std::move(text);
  message.timestamp = timestamp;
  message.changes = changes;
  message.tools = tools;
  messages.push_back(std::move(message));
}

std::optional<CodexTranscriptChangeSummary> CodexSessionIndexer::patchChangeSummary(
    const json::ValueReader& payload, const std::optional<std::string>& timestamp, std::int64_t index) {
  std::vector<CodexTranscriptFileChange> changes;
  CodexMember changeMap = member(payload, "changes");
  if (changeMap && changeMap->isObject()) {
    std::vector<std::string> keys = changeMap->object().keys();
    std::sort(keys.begin(), keys.end());  // byte order of UTF-8 is code-point order
    for (const std::string& key : keys) changes.push_back(patchFileChange(key, *changeMap));
  }
  std::string output;
  for (std::string_view key : {"stdout", "stderr"}) {
    auto text = toolOutputText(member(payload, key));
    if (!text) continue;
    if (!output.empty()) output += '\n';
    output += *text;
  }
  auto summary = changeSummary(output, timestamp, index, "Patch");
  if (changes.empty()) return summary;

  std::vector<CodexTranscriptFileChange> kept = uniqueFileChanges(changes);
  LineTotals totals = lineTotals(kept);
  const std::string number = std::to_string(index);
  std::string id = summary ? summary->id : "change-" + (timestamp ? *timestamp : "line-" + number) + "-" + number;
  const auto count = static_cast<std::int64_t>(kept.size());
  std::optional<std::int64_t> insertions = totals.anyCounts ? std::optional<std::int64_t>(totals.insertions)
                                                            : (summary ? summary->insertions : std::nullopt);
  std::optional<std::int64_t> deletions =
      totals.anyCounts ? std::optional<std::int64_t>(totals.deletions) : (summary ? summary->deletions : std::nullopt);
  std::vector<std::string> paths;
  for (const auto& change : kept) paths.push_back(change.path);
  return CodexTranscriptChangeSummary::make(std::move(id), codexFilesChangedTitle(count), count, insertions, deletions,
                                            uniquePaths(paths), std::move(kept), "Patch");
}

std::optional<CodexSessionSummary> CodexSessionIndexer::parseTranscript(const std::string& file) const {
  auto window = sessionLines(file);
  if (!window) return fileSummary(file);

  SessionState state;
  std::vector<CodexTranscriptMessage> messages;
  std::vector<CodexTranscriptChangeSummary> pendingChanges;
  std::vector<CodexToolActivity> pendingTools;
  const bool transcripts = includeTranscriptMessages_;

  auto takeMessage = [&](const json::ValueReader& payload, const std::string& type, const std::optional<std::string>& t,
                         const std::optional<std::string>& timestamp, std::int64_t index) {
    if (type == "user_message") {
      if (!state.firstUserText) state.firstUserText = t;
      if (!transcripts) return;
      auto text = shapedText(member(payload, "message"), Shape::transcript);
      appendTranscriptMessage("user", text ? *text : *t, timestamp, index, {}, {}, messages);
      return;
    }
    if (!transcripts) return;
    auto text = shapedText(member(payload, "message"), Shape::transcript);
    appendTranscriptMessage("assistant", text ? *text : *t, timestamp, index, pendingChanges, pendingTools, messages);
    pendingChanges.clear();
    pendingTools.clear();
  };

  for (std::size_t position = 0; position < window->lines.size(); ++position) {
    const auto index = static_cast<std::int64_t>(position);
    auto event = state.read(window->lines[position]);
    if (!event) continue;
    const json::ValueReader& payload = *event->payload;
    const std::string* type = event->type;
    const std::string* payloadType = event->payloadType;
    const std::optional<std::string>& timestamp = event->timestamp;

    if (*type == "event_msg" && payloadType) {
      if (*payloadType == "user_message" || *payloadType == "agent_message") {
        auto t = shapedText(member(payload, "message"), Shape::preview);
        if (t && !isInjectedContext(*t)) takeMessage(payload, *payloadType, t, timestamp, index);
      } else if (*payloadType == "patch_apply_end") {
        if (auto summary = patchChangeSummary(payload, timestamp, index)) pendingChanges.push_back(std::move(*summary));
      } else if (*payloadType == "exec_command_end") {
        std::string output;
        for (std::string_view key : {"aggregated_output", "stdout", "stderr"}) {
          auto text = toolOutputText(member(payload, key));
          if (!text) continue;
          if (!output.empty()) output += '\n';
          output += *text;
        }
        if (auto summary = changeSummary(output, timestamp, index, "Command")) {
          pendingChanges.push_back(std::move(*summary));
        }
      }
    } else if (*type == "response_item" && payloadType) {
      const std::string& kind = *payloadType;
      if (kind == "function_call" || kind == "custom_tool_call") {
        if (transcripts) {
          if (auto call = toolCall(payload, timestamp, index)) pendingTools.push_back(std::move(*call));
        }
      } else if (kind == "function_call_output" || kind == "custom_tool_call_output") {
        if (transcripts) mergeTool(pendingTools, toolOutput(payload, timestamp, index));
        if (auto text = toolOutputText(member(payload, "output"))) {
          if (auto summary = changeSummary(*text, timestamp, index, "Tool"))
            pendingChanges.push_back(std::move(*summary));
        }
      } else if (kind == "message") {
        auto role = normalizedRole(optionalString(payload, "role"));
        if (!role) continue;
        auto t = contentText(member(payload, "content"), false);
        if (!t || isInjectedContext(*t)) continue;
        if (*role == "user" && !state.firstUserText) state.firstUserText = t;
        if (!transcripts) continue;
        auto text = contentText(member(payload, "content"), true);
        if (*role == "assistant") {
          appendTranscriptMessage(*role, text ? *text : *t, timestamp, index, pendingChanges, pendingTools, messages);
          pendingChanges.clear();
          pendingTools.clear();
        } else {
          appendTranscriptMessage(*role, text ? *text : *t, timestamp, index, {}, {}, messages);
        }
      }
    }
  }

  const auto lineCount = static_cast<std::int64_t>(window->lines.size());
  if (transcripts && (!pendingChanges.empty() || !pendingTools.empty())) {
    appendTranscriptMessage("assistant", "", state.lastTimestamp, lineCount, pendingChanges, pendingTools, messages);
  }

  auto base = fileSummary(file);
  if (!base) return std::nullopt;
  CodexSessionSummary summary = state.summarize(*base, std::nullopt, file);
  auto modified = fileModifiedAt(file);
  if (!window->truncated) {
    if (state.lastTimestamp)
      summary.updatedAt = state.lastTimestamp;
    else if (modified)
      summary.updatedAt = modified;
  } else {
    if (modified)
      summary.updatedAt = modified;
    else if (state.lastTimestamp)
      summary.updatedAt = state.lastTimestamp;
  }
  summary.messages = transcripts ? limitTranscript(messages) : std::vector<CodexTranscriptMessage>{};
  return summary;
}

std::vector<CodexSessionSummary> CodexSessionIndexer::sessionSummaries() const {
  std::vector<CodexSessionSummary> summaries;
  for (const std::string& file : scannedSessionFiles()) {
    if (auto summary = parseTranscript(file)) summaries.push_back(std::move(*summary));
  }
  std::stable_sort(summaries.begin(), summaries.end(), codexSessionListPrecedes);
  return summaries;
}

std::vector<CodexSessionSummary> CodexSessionIndexer::sessionSummaries(std::int64_t limit) const {
  if (limit < 1) return {};
  std::vector<CodexSessionSummary> summaries = sessionSummaries();
  if (static_cast<std::int64_t>(summaries.size()) > limit) summaries.resize(static_cast<std::size_t>(limit));
  return summaries;
}

}  // namespace vantrel
