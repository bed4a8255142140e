#pragma once
// What the host knows about the Codex desktop application and its
// coding-agent sessions, as plain values: snapshots, projects,
// conversations with their transcripts, tool activity and file changes, and
// goals. The actions a controller asks for are command records.
//
// Each record reads through one field list (fromJSON). A strict reader is
// for files and tests; the object form that command payloads and results
// carry (fromJSONObject) reads the same list leniently: it takes defaults and
// skips members and list elements it cannot read. Their writers differ only
// in what they leave out (toJSON/toJSONObject).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/model/CodexAction.h"
#include "core/model/Snapshot.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

enum class VantrelAppProfileTemplate { generic, codex };
inline constexpr std::array<VantrelAppProfileTemplate, 2> kAllVantrelAppProfileTemplates = {
    VantrelAppProfileTemplate::generic, VantrelAppProfileTemplate::codex};
std::string_view rawValue(VantrelAppProfileTemplate profile);
std::optional<VantrelAppProfileTemplate> vantrelAppProfileTemplateFromRawValue(std::string_view raw);

// Message texts cleaned of the application's directive tags and of empty
// code fences, trimmed.
std::string sanitizeCodexTranscriptText(std::string_view text);

struct CodexGoalSummary {
  std::string objective;
  std::string status;
  std::optional<std::int64_t> tokenBudget;
  std::optional<std::int64_t> tokensUsed;
  std::optional<std::int64_t> timeUsedSeconds;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;

  // "complete" in any letter case ("completed" does not count).
  bool isComplete() const;

  static CodexGoalSummary fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  static std::optional<CodexGoalSummary> fromJSONObject(const JSONValue& value);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexGoalSummary&, const CodexGoalSummary&) = default;
};

struct CodexToolActivity {
  std::string id;
  std::string name;
  std::string displayName;
  std::string category;
  std::string status;
  std::optional<std::string> inputPreview;
  std::optional<std::string> outputPreview;
  std::optional<std::string> timestamp;

  // Status, lower-cased, is "completed" or "success" / "failed" or "error".
  bool isCompleted() const;
  bool isFailed() const;

  static CodexToolActivity fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  static std::optional<CodexToolActivity> fromJSONObject(const JSONValue& value);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexToolActivity&, const CodexToolActivity&) = default;
};

struct CodexTranscriptFileChange {
  std::string path;
  std::optional<std::int64_t> insertions;
  std::optional<std::int64_t> deletions;
  std::optional<std::string> status;

  static CodexTranscriptFileChange fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  static std::optional<CodexTranscriptFileChange> fromJSONObject(const JSONValue& value);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexTranscriptFileChange&, const CodexTranscriptFileChange&) = default;
};

struct CodexTranscriptChangeSummary {
  std::string id;
  std::string title;
  std::int64_t filesChanged = 0;
  std::optional<std::int64_t> insertions;
  std::optional<std::int64_t> deletions;
  std::vector<std::string> files;
  std::vector<CodexTranscriptFileChange> fileChanges;
  std::optional<std::string> source;

  // Construction from all fields: an empty `fileChanges` is filled with one
  // path-only entry per element of `files`.
  static CodexTranscriptChangeSummary make(std::string id, std::string title, std::int64_t filesChanged,
                                           std::optional<std::int64_t> insertions,
                                           std::optional<std::int64_t> deletions, std::vector<std::string> files,
                                           std::vector<CodexTranscriptFileChange> fileChanges,
                                           std::optional<std::string> source);

  static CodexTranscriptChangeSummary fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  static std::optional<CodexTranscriptChangeSummary> fromJSONObject(const JSONValue& value);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexTranscriptChangeSummary&, const CodexTranscriptChangeSummary&) = default;
};

struct CodexTranscriptMessage {
  std::string id;
  std::string role;  // "user" or "assistant"
  std::string text;
  std::optional<std::string> timestamp;
  std::vector<CodexTranscriptChangeSummary> changes;
  std::vector<CodexToolActivity> tools;

  std::string sanitizedText() const { return sanitizeCodexTranscriptText(text); }
  // Sanitized text, changes or tools.
  bool hasVisibleContent() const;

  // Both codings store and write the sanitized text.
  static CodexTranscriptMessage fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  // Absent as well for a message that sanitizes to nothing and carries no
  // changes and no tools.
  static std::optional<CodexTranscriptMessage> fromJSONObject(const JSONValue& value);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexTranscriptMessage&, const CodexTranscriptMessage&) = default;
};

struct CodexSessionSummary {
  std::string id;
  std::string title;
  std::optional<std::string> cwd;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::string sourcePath;
  bool archived = false;
  std::optional<std::string> displayLabel;
  std::optional<std::string> preview;
  std::optional<std::string> projectPath;
  std::optional<std::string> projectName;
  std::optional<std::int64_t> sessionCount;
  bool pinned = false;
  bool isSubagent = false;
  std::optional<std::string> parentThreadId;
  std::optional<std::int64_t> subagentDepth;
  std::optional<std::string> subagentRole;
  std::optional<std::string> subagentNickname;
  std::optional<CodexGoalSummary> goalSummary;
  std::vector<CodexTranscriptMessage> messages;

  static CodexSessionSummary fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  static std::optional<CodexSessionSummary> fromJSONObject(const JSONValue& value);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexSessionSummary&, const CodexSessionSummary&) = default;
};

struct CodexProjectSummary {
  std::string id;  // "cwd:" + path
  std::string name;
  std::string path;
  std::optional<std::string> updatedAt;
  std::int64_t conversationCount = 0;
  bool pinned = false;
  std::vector<CodexSessionSummary> sessions;

  static CodexProjectSummary fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  static std::optional<CodexProjectSummary> fromJSONObject(const JSONValue& value);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexProjectSummary&, const CodexProjectSummary&) = default;
};

struct CodexSnapshot {
  bool appInstalled = false;
  std::optional<std::string> appVersion;
  bool cliAvailable = false;
  std::optional<std::string> cliVersion;
  bool appRunning = false;
  bool appFocused = false;
  std::vector<WindowInfo> windows;
  std::vector<CodexSessionSummary> recentSessions;
  std::vector<CodexProjectSummary> projects;
  std::vector<CodexProjectSummary> archivedProjects;
  std::vector<CodexActionKind> availableActions;
  std::vector<std::string> warnings;
  std::string capturedAt;

  // A missing "capturedAt" becomes the decoding time.
  static CodexSnapshot fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  // Absent only for a value that is not an object.
  static std::optional<CodexSnapshot> fromJSONObject(const JSONValue& value);
  JSONObject toJSONObject() const;
  friend bool operator==(const CodexSnapshot&, const CodexSnapshot&) = default;
};

// Payload members of the wrong type read as absent.
std::optional<std::string> jsonObjectString(const JSONObject& object, std::string_view key);
const JSONValue* jsonObjectValue(const JSONObject& object, std::string_view key);
std::optional<bool> jsonObjectBool(const JSONObject& object, std::string_view key);

}  // namespace vantrel

namespace vantrel::json {
template <>
struct Decoder<VantrelAppProfileTemplate> {
  static VantrelAppProfileTemplate decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelAppProfileTemplate> {
  static void encode(const ValueWriter& writer, VantrelAppProfileTemplate profile);
};
}  // namespace vantrel::json
