#pragma once
// The Codex application's own view of the user's projects, read from its
// global-state file: saved workspace roots with their labels, which are open,
// the root each thread belongs to, pinned threads, the sidebar's project
// order and thread titles. Read only, never written; a missing or unreadable
// file means there is no catalog.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/codex/CodexRecords.h"

namespace vantrel {

struct CodexWorkspaceProjectEntry {
  std::string path;  // as written, trimmed; not standardized
  std::string name;  // the label, else the last path component, else the path
  bool isActive = false;
  friend bool operator==(const CodexWorkspaceProjectEntry&, const CodexWorkspaceProjectEntry&) = default;
};

class CodexWorkspaceProjectCatalog {
 public:
  std::vector<CodexWorkspaceProjectEntry> entries;
  std::map<std::string, std::string> threadWorkspaceHints;
  std::map<std::string, std::string> threadTitles;
  std::set<std::string> pinnedThreadIds;
  std::vector<std::string> projectOrderPaths;

  friend bool operator==(const CodexWorkspaceProjectCatalog&, const CodexWorkspaceProjectCatalog&) = default;

  // Absent when there is no file, it cannot be read, or it is not a JSON object.
  static std::optional<CodexWorkspaceProjectCatalog> load(const std::string& path);
  static std::optional<CodexWorkspaceProjectCatalog> parse(std::string_view bytes);

  // Pinned state, title, working folder and project from the thread data.
  CodexSessionSummary annotate(CodexSessionSummary session) const;
  std::vector<CodexSessionSummary> annotateSessions(std::vector<CodexSessionSummary> sessions) const;
  // The display name of a project folder.
  std::string projectName(std::string_view path) const;
  // The sessions a snapshot lists, newest first: annotated, not archived, one
  // per id, and per saved root only what the application itself shows.
  std::vector<CodexSessionSummary> visibleSessions(const std::vector<CodexSessionSummary>& sessions) const;
};

// The form in which Codex paths are compared: absolute (relative to the
// current folder), "." and ".." resolved, no trailing separator. No tilde
// expansion and no link resolution.
std::string standardizedFilePath(std::string_view path);

// Newest `updatedAt` (else `createdAt`) first, then title (localized,
// ignoring case).
bool codexSessionPrecedes(const CodexSessionSummary& a, const CodexSessionSummary& b);

}  // namespace vantrel
