#pragma once
// The Codex application's session files (JSON Lines, one event a line) read
// into conversations: the folder scan, the head-only parse a snapshot uses,
// the full transcript parse, the small readers both share, tool activity,
// change summaries and the grouping into projects. Files are only read;
// nothing here writes, throws or logs: what cannot be read is passed over.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codex/CodexRecords.h"
#include "core/json/Json.h"

namespace vantrel {

class CodexWorkspaceProjectCatalog;

// One member of a parsed event, null included; absent when the key is.
using CodexMember = std::optional<json::ValueReader>;

// Lines read through a window of a file; `truncated` when the window did not
// see the whole file.
struct CodexLineWindow {
  std::vector<std::string> lines;
  bool truncated = false;
  friend bool operator==(const CodexLineWindow&, const CodexLineWindow&) = default;
};

// What the fast path cuts out of a "session_meta" line that is not JSON.
inline constexpr std::string_view kMetaIdPattern = R"re("id"\s*:\s*"([^"]+)")re";
inline constexpr std::string_view kMetaCwdPattern = R"re("cwd"\s*:\s*"([^"]+)")re";
inline constexpr std::string_view kMetaSourcePattern = R"re("source"\s*:\s*"([^"]+)")re";

class CodexSessionIndexer {
 public:
  static constexpr std::int64_t kMaxTranscriptMessages = 160;
  static constexpr std::int64_t kMaxPreviewTextLength = 4000;
  static constexpr std::int64_t kMaxTranscriptTextLength = 20000;
  static constexpr std::int64_t kMinLinesPerSessionFile = 1;
  static constexpr std::int64_t kMinBytesPerSessionFile = 4096;

  // Caps below their minimum are raised to it.
  CodexSessionIndexer(std::string sessionsDirectory, std::vector<std::string> additionalSessionDirectories,
                      std::int64_t maxLinesPerSessionFile, std::int64_t maxBytesPerSessionFile,
                      bool includeTranscriptMessages);

  const std::string& sessionsDirectory() const { return sessionsDirectory_; }
  const std::vector<std::string>& additionalSessionDirectories() const { return additionalSessionDirectories_; }
  std::int64_t maxLinesPerSessionFile() const { return maxLines_; }
  std::int64_t maxBytesPerSessionFile() const { return maxBytes_; }
  bool includeTranscriptMessages() const { return includeTranscriptMessages_; }

  // ---- scan and header parse ----

  // Every session file's head, with titles and update times (by session id)
  // from the session index taking precedence; in list order.
  std::vector<CodexSessionSummary> recentSessionSummaries(const std::map<std::string, std::string>& titles,
                                                          const std::map<std::string, std::string>& updateTimes) const;
  // The session files below one folder: regular "jsonl" files at any depth,
  // neither hidden nor inside a hidden folder, symbolic links left out.
  static std::vector<std::string> sessionFiles(const std::string& folder);
  // The first lower-case UUID in a file name's stem, else the whole stem.
  static std::string sessionId(std::string_view stem);
  // What the file alone says (name and modification time); absent for an
  // empty stem.
  static std::optional<CodexSessionSummary> fileSummary(const std::string& file);
  std::optional<CodexSessionSummary> parseSessionHeader(const std::string& file,
                                                        const std::optional<std::string>& title,
                                                        const std::optional<std::string>& updatedAt) const;

  // ---- full parse ----

  std::optional<CodexSessionSummary> parseTranscript(const std::string& file) const;
  // Every session file parsed whole, in list order; the first `limit` of them.
  std::vector<CodexSessionSummary> sessionSummaries() const;
  std::vector<CodexSessionSummary> sessionSummaries(std::int64_t limit) const;
  // Head and tail windows merged, repeated lines dropped; absent when empty.
  std::optional<CodexLineWindow> sessionLines(const std::string& file) const;
  static void appendTranscriptMessage(const std::string& role, std::string_view text,
                                      const std::optional<std::string>& timestamp, std::int64_t index,
                                      const std::vector<CodexTranscriptChangeSummary>& changes,
                                      const std::vector<CodexToolActivity>& tools,
                                      std::vector<CodexTranscriptMessage>& messages);
  static std::optional<CodexTranscriptChangeSummary> patchChangeSummary(const json::ValueReader& payload,
                                                                        const std::optional<std::string>& timestamp,
                                                                        std::int64_t index);

  // ---- payload readers ----

  static std::optional<std::string> stringValue(CodexMember member);
  static std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text);
  static std::optional<std::int64_t> integerValue(CodexMember member);
  static std::optional<double> doubleValue(CodexMember member);
  static std::optional<std::string> toolOutputText(CodexMember member);
  static std::optional<std::string> questionText(const json::ValueReader& question);
  static std::optional<std::string> normalizedRole(const std::optional<std::string>& role);
  std::optional<std::string> contentText(CodexMember content, bool transcript) const;
  std::optional<std::string> previewText(std::string_view text) const;
  std::optional<std::string> transcriptText(std::string_view text) const;
  static std::optional<std::string> compactPreview(std::string_view text);
  static std::optional<std::string> titleFromText(const std::optional<std::string>& text);
  static std::string fallbackTitle(const std::optional<std::string>& workingFolder, const std::string& file);
  static std::string sessionDisplayLabel(const std::string& title, const std::optional<std::string>& workingFolder,
                                         const std::optional<std::string>& source);
  static std::optional<std::string> fileModifiedAt(const std::string& file);
  // The quoted string value in the first match of `pattern` (an ICU
  // expression) in the line, escapes left as written.
  static std::optional<std::string> quotedValue(std::string_view pattern, std::string_view line);
  CodexLineWindow headLines(const std::string& file) const;
  CodexLineWindow tailLines(const std::string& file) const;
  static std::optional<CodexGoalSummary> goalSummary(const json::ValueReader& goal,
                                                     const std::optional<std::string>& fallbackUpdatedAt);

  // ---- session event readers ----

  struct MetaFastPath {
    std::optional<std::string> id;
    std::optional<std::string> cwd;
    std::optional<std::string> source;
  };
  // The id, folder and source of a "session_meta" line that is not JSON.
  static std::optional<MetaFastPath> sessionMetaFastPath(std::string_view line);
  static std::optional<CodexGoalSummary> goalFromEvent(const json::ValueReader& event,
                                                       const std::optional<std::string>& timestamp);
  static CodexGoalSummary mergeGoal(const std::optional<CodexGoalSummary>& current, const CodexGoalSummary& next);
  static std::optional<std::string> sourceLabel(CodexMember source);
  struct SubagentInfo {
    bool isSubagent = false;
    std::optional<std::string> parentThreadId;
    std::optional<std::int64_t> depth;
    std::optional<std::string> role;
    std::optional<std::string> nickname;
    friend bool operator==(const SubagentInfo&, const SubagentInfo&) = default;
  };
  static SubagentInfo subagentInfo(CodexMember source);
  static bool isInjectedContext(std::string_view text);
  enum class Shape { preview, transcript };
  std::optional<std::string> shapedText(CodexMember member, Shape shape) const;

  // ---- tool activity ----

  static std::string toolDisplayName(const std::string& name);
  static std::string toolCategory(const std::string& name);
  static std::optional<std::string> toolStatus(const std::optional<std::string>& status);
  static std::optional<std::string> toolInputPreview(const std::string& name, CodexMember arguments);
  static std::optional<CodexToolActivity> toolCall(const json::ValueReader& payload,
                                                   const std::optional<std::string>& timestamp,
                                                   std::int64_t lineNumber);
  static CodexToolActivity toolOutput(const json::ValueReader& payload, const std::optional<std::string>& timestamp,
                                      std::int64_t lineNumber);
  static void mergeTool(std::vector<CodexToolActivity>& tools, const CodexToolActivity& activity);
  static std::string toolOutputStatus(const std::optional<std::string>& text);
  static std::optional<std::string> toolOutputPreview(std::string_view text);
  std::vector<CodexTranscriptMessage> limitTranscript(const std::vector<CodexTranscriptMessage>& messages) const;
  static std::string transcriptMessageKey(const CodexTranscriptMessage& message);
  static std::vector<CodexTranscriptChangeSummary> newChangeSummaries(
      const std::vector<CodexTranscriptChangeSummary>& added,
      const std::vector<CodexTranscriptChangeSummary>& existing);
  static std::vector<CodexToolActivity> newToolActivities(const std::vector<CodexToolActivity>& added,
                                                          const std::vector<CodexToolActivity>& existing);

  // ---- change summaries ----

  static std::optional<CodexTranscriptChangeSummary> changeSummary(std::string_view text,
                                                                   const std::optional<std::string>& timestamp,
                                                                   std::int64_t lineNumber, const std::string& source);
  static std::optional<std::int64_t> firstMatchedInteger(std::string_view pattern, std::string_view text);
  static std::vector<std::string> updatedFileList(std::string_view text);
  static std::optional<CodexTranscriptFileChange> lineFileChange(std::string_view line);
  static std::optional<CodexTranscriptFileChange> numstatFileChange(std::string_view line);
  static std::optional<CodexTranscriptFileChange> plusMinusFileChange(std::string_view line);
  using LineCounts = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
  static std::optional<LineCounts> plusMinusCounts(std::string_view text);
  static LineCounts diffstatBarCounts(std::string_view line);
  static std::vector<CodexTranscriptFileChange> uniqueFileChanges(
      const std::vector<CodexTranscriptFileChange>& changes);
  static std::vector<std::string> uniquePaths(const std::vector<std::string>& paths);
  static CodexTranscriptFileChange patchFileChange(const std::string& path, const json::ValueReader& changes);
  static std::pair<std::int64_t, std::int64_t> unifiedDiffCounts(std::string_view diff);
  struct LineTotals {
    std::int64_t insertions = 0;
    std::int64_t deletions = 0;
    bool anyCounts = false;
  };
  static LineTotals lineTotals(const std::vector<CodexTranscriptFileChange>& changes);

  // ---- projects ----

  struct ProjectInfo {
    std::string name;
    std::string path;
  };
  std::vector<CodexProjectSummary> projectSummaries(const std::vector<CodexSessionSummary>& sessions,
                                                    const std::optional<CodexWorkspaceProjectCatalog>& catalog,
                                                    std::int64_t maxProjects, std::int64_t perProjectLimit,
                                                    bool includeUncataloguedProjects,
                                                    bool includeEmptyCatalogProjects) const;
  static std::vector<CodexProjectSummary> groupProjects(const std::vector<CodexSessionSummary>& sessions,
                                                        std::int64_t maxProjects, std::int64_t perProjectLimit,
                                                        bool includeUnmatchedSessions);
  std::vector<CodexProjectSummary> groupProjects(std::int64_t maxProjects, std::int64_t perProjectLimit,
                                                 bool includeUnmatchedSessions) const;
  // One row per project of a fresh scan, standing for the whole project.
  std::vector<CodexSessionSummary> projectRows(std::int64_t limit) const;
  static bool isUserProjectPath(std::string_view path);
  static std::optional<std::string> worktreeComponent(std::string_view path);
  static std::string projectKey(std::string_view name);

 private:
  std::string sessionsDirectory_;
  std::vector<std::string> additionalSessionDirectories_;
  std::int64_t maxLines_;
  std::int64_t maxBytes_;
  bool includeTranscriptMessages_;

  std::vector<std::string> scannedSessionFiles() const;
};

// Scan order: pinned first, then later `updatedAt`, then title (localized,
// ignoring case).
bool codexSessionListPrecedes(const CodexSessionSummary& a, const CodexSessionSummary& b);

// "1 file changed", "3 files changed".
std::string codexFilesChangedTitle(std::int64_t count);
// a + b, held at the ends of the 64-bit range instead of overflowing.
std::int64_t codexSaturatingAdd(std::int64_t a, std::int64_t b);

// The last component of a file path ("app" for "/Users/me/app/", "/" for "/").
std::string lastPathComponent(std::string_view path);
// The components of a file path, the root "/" first for an absolute one.
std::vector<std::string> pathComponents(std::string_view path);

}  // namespace vantrel
