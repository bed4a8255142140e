#include "core/codex/CodexWorkspaceCatalog.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "core/codex/CodexSessionIndexer.h"
#include "core/codex/CodexSessionText.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

using codexText::member;
using codexText::trimmed;

namespace {

std::vector<std::string> globalStateStringList(const json::ValueReader& state, std::string_view key) {
  std::vector<std::string> list;
  CodexMember value = member(state, key);
  if (!value || !value->isArray()) return list;
  for (const auto& element : value->array()) {
    if (!element.isString()) continue;
    std::string_view t = trimmed(element.string());
    if (!t.empty()) list.emplace_back(t);
  }
  return list;
}

std::map<std::string, std::string> stringMembers(const json::ValueReader& object) {
  std::map<std::string, std::string> map;
  if (!object.isObject()) return map;
  for (const auto& [key, value] : object.object().members()) {
    if (value.isString()) map.insert_or_assign(key, value.string());
  }
  return map;
}

std::map<std::string, std::string> globalStateStringMap(const json::ValueReader& state, std::string_view key) {
  CodexMember value = member(state, key);
  return value ? stringMembers(*value) : std::map<std::string, std::string>{};
}

std::map<std::string, std::string> globalStateThreadTitles(const json::ValueReader& state) {
  CodexMember value = member(state, "thread-titles");
  if (!value || !value->isObject()) return {};
  CodexMember inner = member(*value, "titles");
  if (inner && inner->isObject()) return stringMembers(*inner);
  return stringMembers(*value);
}

std::vector<CodexWorkspaceProjectEntry> makeWorkspaceEntries(const std::vector<std::string>& roots,
                                                             const std::map<std::string, std::string>& labels,
                                                             const std::unordered_set<std::string>& activeSet) {
  std::vector<CodexWorkspaceProjectEntry> entries;
  std::unordered_set<std::string> seen;
  for (const std::string& root : roots) {
    std::string t(trimmed(root));
    if (t.empty()) continue;
    std::string standardized = standardizedFilePath(t);
    if (!seen.insert(standardized).second) continue;
    std::string name = lastPathComponent(t);
    if (auto label = labels.find(t); label != labels.end()) {
      std::string_view trimmedLabel = trimmed(label->second);
      if (!trimmedLabel.empty()) name = std::string(trimmedLabel);
    }
    if (name.empty()) name = t;
    entries.push_back({t, name, activeSet.contains(standardized)});
  }
  return entries;
}

std::string recencyKey(const CodexSessionSummary& session) {
  if (session.updatedAt) return *session.updatedAt;
  if (session.createdAt) return *session.createdAt;
  return {};
}

}  // namespace

std::string standardizedFilePath(std::string_view path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    std::error_code error;
    std::string current = std::filesystem::current_path(error).string();
    absolute = error ? std::string("/") : current;
    absolute += '/';
  }
  absolute.append(path);
  std::vector<std::string_view> kept;
  for (std::string_view piece : splitKeepingEmpty(absolute, '/')) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(piece);
  }
  std::string out;
  for (std::string_view piece : kept) out.append("/").append(piece);
  return out.empty() ? "/" : out;
}

bool codexSessionPrecedes(const CodexSessionSummary& a, const CodexSessionSummary& b) {
  std::string left = recencyKey(a), right = recencyKey(b);
  if (left != right) return left > right;
  return localizedCaseInsensitiveCompare(a.title, b.title) < 0;
}

std::optional<CodexWorkspaceProjectCatalog> CodexWorkspaceProjectCatalog::load(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return parse(bytes);
}

std::optional<CodexWorkspaceProjectCatalog> CodexWorkspaceProjectCatalog::parse(std::string_view bytes) {
  auto document = json::parse(bytes);
  if (!document) return std::nullopt;
  const json::ValueReader& state = document->root();
  if (!state.isObject()) return std::nullopt;
  std::vector<std::string> saved = globalStateStringList(state, "electron-saved-workspace-roots");
  std::vector<std::string> active = globalStateStringList(state, "active-workspace-roots");
  auto labels = globalStateStringMap(state, "electron-workspace-root-labels");
  std::unordered_set<std::string> activeSet;
  for (const std::string& root : active) activeSet.insert(standardizedFilePath(root));

  CodexWorkspaceProjectCatalog catalog;
  catalog.entries = makeWorkspaceEntries(saved.empty() ? active : saved, labels, activeSet);
  catalog.threadWorkspaceHints = globalStateStringMap(state, "thread-workspace-root-hints");
  catalog.threadTitles = globalStateThreadTitles(state);
  for (std::string& id : globalStateStringList(state, "pinned-thread-ids"))
    catalog.pinnedThreadIds.insert(std::move(id));
  catalog.projectOrderPaths = globalStateStringList(state, "project-order");
  return catalog;
}

CodexSessionSummary CodexWorkspaceProjectCatalog::annotate(CodexSessionSummary session) const {
  if (pinnedThreadIds.contains(session.id)) session.pinned = true;
  if (auto title = threadTitles.find(session.id); title != threadTitles.end()) {
    std::string_view t = trimmed(title->second);
    if (!t.empty()) session.title = std::string(t);
  }
  if (auto hint = threadWorkspaceHints.find(session.id); hint != threadWorkspaceHints.end()) {
    std::string h(trimmed(hint->second));
    if (!h.empty()) {
      session.cwd = h;
      session.projectPath = h;
      session.projectName = projectName(h);
    }
  }
  return session;
}

std::vector<CodexSessionSummary> CodexWorkspaceProjectCatalog::annotateSessions(
    std::vector<CodexSessionSummary> sessions) const {
  for (auto& session : sessions) session = annotate(std::move(session));
  return sessions;
}

std::string CodexWorkspaceProjectCatalog::projectName(std::string_view path) const {
  const std::string standardized = standardizedFilePath(path);
  for (const auto& entry : entries) {
    if (standardizedFilePath(entry.path) == standardized) return entry.name;
  }
  std::string last = lastPathComponent(path);
  return last.empty() ? std::string(path) : last;
}

std::vector<CodexSessionSummary> CodexWorkspaceProjectCatalog::visibleSessions(
    const std::vector<CodexSessionSummary>& sessions) const {
  std::vector<CodexSessionSummary> live;
  for (auto& session : annotateSessions(sessions)) {
    if (!session.archived) live.push_back(std::move(session));
  }
  std::stable_sort(live.begin(), live.end(), codexSessionPrecedes);
  std::vector<CodexSessionSummary> unique;
  std::unordered_set<std::string> ids;
  for (auto& session : live) {
    if (ids.insert(session.id).second) unique.push_back(std::move(session));
  }

  std::unordered_set<std::string> entryPaths, orderPaths;
  for (const auto& entry : entries) entryPaths.insert(standardizedFilePath(entry.path));
  for (const auto& path : projectOrderPaths) orderPaths.insert(standardizedFilePath(path));

  std::vector<std::string> groupOrder;
  std::unordered_map<std::string, std::vector<CodexSessionSummary>> groups;
  for (auto& session : unique) {
    const std::string& folder = session.projectPath ? *session.projectPath
                                : session.cwd       ? *session.cwd
                                                    : session.sourcePath;
    std::string key = standardizedFilePath(folder);
    auto [slot, inserted] = groups.try_emplace(key);
    if (inserted) groupOrder.push_back(key);
    slot->second.push_back(std::move(session));
  }

  std::vector<CodexSessionSummary> kept;
  for (const std::string& key : groupOrder) {
    std::vector<CodexSessionSummary>& group = groups[key];
    std::stable_sort(group.begin(), group.end(), codexSessionPrecedes);
    if (orderPaths.contains(key) || !entryPaths.contains(key)) {
      std::move(group.begin(), group.end(), std::back_inserter(kept));
      continue;
    }
    bool any = false;
    for (auto& session : group) {
      if (session.pinned || pinnedThreadIds.contains(session.id) || threadWorkspaceHints.contains(session.id)) {
        kept.push_back(session);
        any = true;
      }
    }
    if (!any && !group.empty()) kept.push_back(group.front());
  }
  std::stable_sort(kept.begin(), kept.end(), codexSessionPrecedes);
  return kept;
}

}  // namespace vantrel
