#include "agent/codex/CodexBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/codex/CodexSessionIndexer.h"
#include "core/concurrency/MainExecutor.h"
#include "core/model/Commands.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSessionIndexChunk = 65536;
constexpr int kSnapshotMaxLines = 32;
constexpr int kArchiveMaxLines = 48;
constexpr int kHeadMaxBytes = 65536;
constexpr int kConversationMaxLines = 2400;
constexpr int kConversationMaxBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxRecentSessions = 120;
constexpr std::int64_t kMaxSnapshotProjects = 80;
constexpr std::int64_t kMaxArchivedProjects = 120;

constexpr const char* kCLICandidates[] = {"/opt/homebrew/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex"};
constexpr const char* kCLILookup =
    "PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin command -v codex";
constexpr const char* kFallbackApplication = "/Applications/Codex.app";

CodexBridge::ActionResult failed(JSONObject details, std::string_view reason) {
  details["reason"] = jsonText(reason);
  return {std::string(commandStatus::kFailed), std::move(details)};
}

CodexBridge::ActionResult succeeded(JSONObject details) {
  return {std::string(commandStatus::kSucceeded), std::move(details)};
}

bool isExecutableFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> trimmedText(const json::ObjectReader& object, const char* key) {
  auto found = object.find(key);
  if (!found || !found->isString()) return std::nullopt;
  std::string t = trimmedString(found->string());
  if (t.empty()) return std::nullopt;
  return t;
}

// Path characters a URL keeps as they are (RFC 3986 pchar and "/").
bool isURLPathCharacter(unsigned char c) {
  return isURLUnreserved(c) || std::string_view("!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// A folder the command line cannot take for an option.
std::string folderArgument(const std::string& folder) { return folder.starts_with('-') ? "./" + folder : folder; }

}  // namespace

std::string shellSingleQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string terminalDoScriptAppleScript(std::string_view commandLine) {
  std::string escaped;
  for (char c : commandLine) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else
      escaped += c;
  }
  return "tell application \"Terminal\"\n  activate\n  do script \"" + escaped + "\"\nend tell";
}

std::optional<std::string> terminalScriptCommandLine(std::string_view script) {
  constexpr std::string_view kHead = "tell application \"Terminal\"\n  activate\n  do script \"";
  constexpr std::string_view kTail = "\"\nend tell";
  if (!script.starts_with(kHead) || !script.ends_with(kTail) || script.size() < kHead.size() + kTail.size()) {
    return std::nullopt;
  }
  std::string_view literal = script.substr(kHead.size(), script.size() - kHead.size() - kTail.size());
  std::string command;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    char c = literal[i];
    if (c == '"') return std::nullopt;  // an unescaped quote would end the literal early
    if (c == '\\') {
      if (i + 1 >= literal.size() || (literal[i + 1] != '\\' && literal[i + 1] != '"')) return std::nullopt;
      c = literal[++i];
    }
    command += c;
  }
  return command;
}

bool isCodexSessionIdForm(std::string_view id) {
  auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (id.empty() || id.size() > 256 || !alphanumeric(id.front())) return false;
  return std::all_of(id.begin(), id.end(),
                     [&](char c) { return alphanumeric(c) || c == '-' || c == '_' || c == '.' || c == ':'; });
}

CodexBridge::CodexBridge(CodexBridgeServices services, std::string home)
    : homeDirectory(std::move(home)), services_(std::move(services)) {}

void CodexBridge::assertMain() const {
  if (services_.main) VANTREL_ASSERT_MAIN(*services_.main);
}

std::string CodexBridge::sessionsFolder() const { return homeDirectory + "/.codex/sessions"; }
std::string CodexBridge::archivedSessionsFolder() const { return homeDirectory + "/.codex/archived_sessions"; }

// ---- snapshot ----

std::shared_ptr<const CodexSnapshot> CodexBridge::snapshot(bool force) {
  assertMain();
  auto& cache = services_.caches.snapshot;
  if (!force && cache && services_.clock.now() - cache->first < kCodexSnapshotCacheLifetime) return cache->second;
  auto built = std::make_shared<const CodexSnapshot>(buildSnapshot());
  cache = std::make_pair(services_.clock.now(), built);
  return built;
}

CodexSnapshot CodexBridge::buildSnapshot() {
  auto application = appLocation();
  std::optional<CodexRunningApplication> running;
  for (auto& candidate : services_.workspace.runningApplications()) {
    if (isCodexApplication(candidate)) {
      running = std::move(candidate);
      break;
    }
  }
  auto tool = cliPath();
  std::optional<std::string> toolVersion;
  if (tool) toolVersion = services_.shell.run(shellSingleQuoted(*tool) + " --version");

  std::map<std::string, std::string> titles, updateTimes;
  for (const auto& [id, entry] : readSessionIndex()) {
    titles.emplace(id, entry.title);
    if (entry.updatedAt) updateTimes.emplace(id, *entry.updatedAt);
  }
  CodexSessionIndexer indexer(sessionsFolder(), {}, kSnapshotMaxLines, kHeadMaxBytes, false);
  std::vector<CodexSessionSummary> summaries = indexer.recentSessionSummaries(titles, updateTimes);
  auto catalog = loadWorkspaceCatalog();
  std::vector<CodexSessionSummary> visible;
  if (catalog) {
    visible = catalog->visibleSessions(summaries);
  } else {
    for (auto& summary : summaries) {
      if (!summary.archived) visible.push_back(std::move(summary));
    }
  }

  CodexSnapshot snapshot;
  snapshot.projects =
      indexer.projectSummaries(visible, catalog, kMaxSnapshotProjects, perProjectSessionLimit, false, true);
  if (visible.size() > kMaxRecentSessions) visible.resize(kMaxRecentSessions);
  snapshot.recentSessions = std::move(visible);
  if (services_.windows) {
    for (auto& window : services_.windows()) {
      if (isCodexWindow(window)) snapshot.windows.push_back(std::move(window));
    }
  }
  snapshot.availableActions = {CodexActionKind::launch, CodexActionKind::focus, CodexActionKind::focusWindow,
                               CodexActionKind::pastePrompt, CodexActionKind::sendPrompt};
  if (tool) {
    for (auto kind : {CodexActionKind::resumeLast, CodexActionKind::resumeSession, CodexActionKind::forkSession,
                      CodexActionKind::startPrompt}) {
      snapshot.availableActions.push_back(kind);
    }
  }
  if (!application) snapshot.warnings.emplace_back("Codex.app is not installed in Applications.");
  if (!tool) snapshot.warnings.emplace_back("The codex CLI is not available on PATH.");
  if (snapshot.projects.empty()) snapshot.warnings.emplace_back("No local Codex projects were found.");
  snapshot.appInstalled = application.has_value();
  if (application) snapshot.appVersion = bundleShortVersion(*application);
  snapshot.cliAvailable = tool.has_value();
  snapshot.cliVersion = toolVersion;
  snapshot.appRunning = running.has_value();
  snapshot.appFocused = running && running->isActive;
  snapshot.capturedAt = VantrelISO8601::format(services_.clock.wallNow());
  return snapshot;
}

std::optional<std::string> CodexBridge::appLocation() {
  for (const auto& identifier : bundleIdentifiers) {
    if (auto path = services_.workspace.applicationPath(identifier)) return path;
  }
  if (services_.workspace.pathExists(kFallbackApplication)) return std::string(kFallbackApplication);
  return std::nullopt;
}

std::optional<std::string> CodexBridge::bundleShortVersion(const std::string& applicationPath) {
  return services_.workspace.bundleShortVersion(applicationPath);
}

bool CodexBridge::isCodexApplication(const CodexRunningApplication& application) const {
  if (application.bundleIdentifier && std::find(bundleIdentifiers.begin(), bundleIdentifiers.end(),
                                                *application.bundleIdentifier) != bundleIdentifiers.end()) {
    return true;
  }
  return application.localizedName && *application.localizedName == appName;
}

bool CodexBridge::isCodexWindow(const WindowInfo& window) const {
  if (window.bundleIdentifier) {
    return std::find(bundleIdentifiers.begin(), bundleIdentifiers.end(), *window.bundleIdentifier) !=
           bundleIdentifiers.end();
  }
  return window.appName && *window.appName == appName;
}

std::optional<std::string> CodexBridge::cliPath() {
  for (const char* candidate : kCLICandidates) {
    if (isExecutableFile(candidate)) return std::string(candidate);
  }
  return services_.shell.run(kCLILookup);
}

CodexBridge::SessionIndex CodexBridge::readSessionIndex() const {
  SessionIndex index;
  const std::string path = homeDirectory + "/.codex/session_index.jsonl";
  std::error_code error;
  if (!fs::exists(path, error)) return index;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return index;
  // Lines are cut at line-feed bytes before they are decoded, so a
  // character that straddles two reads stays whole.
  std::string pending;
  std::string chunk(kSessionIndexChunk, '\0');
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk.data(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n', start)) {
      parseSessionIndexLine(decodedUTF8Replacing(std::string_view(pending).substr(start, feed - start)), index);
      start = feed + 1;
    }
    pending.erase(0, start);
  }
  parseSessionIndexLine(decodedUTF8Replacing(pending), index);
  ::close(fd);
  return index;
}

void CodexBridge::parseSessionIndexLine(std::string_view line, SessionIndex& index) {
  if (line.find('{') == std::string_view::npos) return;
  try {
    json::Document document = json::Document::parse(line);
    if (!document.root().isObject()) return;
    const json::ObjectReader object = document.root().object();
    auto id = trimmedText(object, "id");
    auto title = trimmedText(object, "thread_name");
    if (!id || !title) return;
    index.insert_or_assign(*id, SessionIndexMetadata{*title, trimmedText(object, "updated_at")});
  } catch (const std::exception&) {
  }
}

std::optional<CodexWorkspaceProjectCatalog> CodexBridge::loadWorkspaceCatalog() const {
  auto catalog = CodexWorkspaceProjectCatalog::load(homeDirectory + "/.codex/.codex-global-state.json");
  if (!catalog) return std::nullopt;
  std::map<std::string, std::string> titles;
  for (const auto& [id, entry] : readSessionIndex()) titles.emplace(id, entry.title);
  for (const auto& [id, title] : catalog->threadTitles) {
    auto found = titles.find(id);
    if (found == titles.end())
      titles.emplace(id, title);
    else if (!title.empty())
      found->second = title;
  }
  catalog->threadTitles = std::move(titles);
  return catalog;
}

// ---- archives and conversations ----

std::vector<CodexProjectSummary> CodexBridge::archives(bool force) {
  assertMain();
  auto& cache = services_.caches.archives;
  if (!force && cache && services_.clock.now() - cache->first < kCodexArchivesCacheLifetime) return cache->second;
  CodexSessionIndexer indexer(archivedSessionsFolder(), {}, kArchiveMaxLines, kHeadMaxBytes, false);
  auto catalog = loadWorkspaceCatalog();
  std::vector<CodexSessionSummary> sessions = indexer.sessionSummaries();
  for (auto& session : sessions) session.archived = true;
  if (catalog) sessions = catalog->annotateSessions(std::move(sessions));
  auto projects =
      indexer.projectSummaries(sessions, catalog, kMaxArchivedProjects, archivedSessionsPerProjectLimit, true, false);
  cache = std::make_pair(services_.clock.now(), projects);
  return projects;
}

std::optional<std::string> CodexBridge::validatedSessionFileURL(const std::string& path) const {
  const std::string standardized = standardizedFilePath(path);
  if (lastPathComponent(standardized).find('.') == std::string::npos || !standardized.ends_with(".jsonl")) {
    return std::nullopt;
  }
  // Containment is judged on real paths: a link inside the session folders
  // may point anywhere.
  std::error_code error;
  fs::path real = fs::canonical(standardized, error);
  if (error || !fs::is_regular_file(real, error)) return std::nullopt;
  const std::string resolved = real.string();
  for (const std::string& folder : {sessionsFolder(), archivedSessionsFolder()}) {
    if (!standardized.starts_with(standardizedFilePath(folder) + "/")) continue;
    fs::path realFolder = fs::canonical(folder, error);
    if (error) continue;
    if (resolved.starts_with(realFolder.string() + "/")) return resolved;
  }
  return std::nullopt;
}

std::vector<std::string> CodexBridge::allSessionFiles() const {
  std::vector<std::string> files = CodexSessionIndexer::sessionFiles(sessionsFolder());
  std::vector<std::string> archived = CodexSessionIndexer::sessionFiles(archivedSessionsFolder());
  files.insert(files.end(), archived.begin(), archived.end());
  return files;
}

std::optional<CodexSessionSummary> CodexBridge::session(const std::optional<std::string>& sessionId,
                                                        const std::optional<std::string>& sourcePath) {
  assertMain();
  CodexSessionIndexer indexer(sessionsFolder(), {archivedSessionsFolder()}, kConversationMaxLines,
                              kConversationMaxBytes, true);
  auto catalog = loadWorkspaceCatalog();
  auto found = [&](CodexSessionSummary summary) -> std::optional<CodexSessionSummary> {
    if (catalog) return catalog->annotate(std::move(summary));
    return summary;
  };
  if (sourcePath) {
    if (auto file = validatedSessionFileURL(*sourcePath)) {
      if (auto summary = indexer.parseTranscript(*file)) return found(std::move(*summary));
    }
  }
  if (!sessionId) return std::nullopt;
  const std::string id(trimmedWhitespaceAndNewlines(*sessionId));
  if (id.empty()) return std::nullopt;
  for (const std::string& file : allSessionFiles()) {
    std::string name = lastPathComponent(file);
    name.resize(name.size() - std::string_view(".jsonl").size());
    if (name.find(id) == std::string::npos) continue;
    if (auto summary = indexer.parseTranscript(file)) return found(std::move(*summary));
  }
  for (const std::string& file : allSessionFiles()) {
    auto summary = indexer.parseTranscript(file);
    if (summary && summary->id == id) return found(std::move(*summary));
  }
  return std::nullopt;
}

// ---- thread links and command-line actions ----

CodexBridge::ActionResult CodexBridge::openThread(const std::optional<std::string>& sessionId) {
  assertMain();
  const std::string id = sessionId ? std::string(trimmedWhitespaceAndNewlines(*sessionId)) : std::string();
  if (id.empty()) return failed({}, kMissingCodexSessionId);
  std::string encoded;
  for (unsigned char c : id) {
    if (isURLPathCharacter(c))
      encoded += static_cast<char>(c);
    else
      appendPercentEscape(encoded, c);
  }
  if (!services_.workspace.openURL("codex://threads/" + encoded)) {
    return failed({{"sessionId", jsonText(id)}}, kCodexThreadOpenFailed);
  }
  return succeeded(
      {{"action", jsonText("resumeSession")}, {"sessionId", jsonText(id)}, {"urlScheme", jsonText("codex://threads")}});
}

CodexBridge::ActionResult CodexBridge::runCLIAction(const CodexAction& action) {
  assertMain();
  auto tool = cliPath();
  if (!tool) return failed({}, kCodexCLINotAvailable);
  const std::string quotedTool = shellSingleQuoted(*tool);
  std::string command;
  switch (action.kind) {
    case CodexActionKind::resumeLast: command = quotedTool + " resume --last"; break;
    case CodexActionKind::resumeSession:
    case CodexActionKind::forkSession: {
      if (!action.sessionId || action.sessionId->empty()) return failed({}, kMissingCodexSessionId);
      // Quoting keeps the shell out, not the tool's option parser: only an
      // id of thread-id form reaches the command line.
      if (!isCodexSessionIdForm(*action.sessionId)) {
        return failed({{"sessionId", jsonText(*action.sessionId)}}, kInvalidCodexSessionId);
      }
      command = quotedTool + (action.kind == CodexActionKind::resumeSession ? " resume " : " fork ") +
                shellSingleQuoted(*action.sessionId);
      break;
    }
    case CodexActionKind::startPrompt: {
      std::string folder = action.cwd ? "-C " + shellSingleQuoted(folderArgument(*action.cwd)) + " " : "";
      std::string prompt;
      if (action.prompt && !trimmedWhitespaceAndNewlines(*action.prompt).empty()) {
        // After "--" a prompt that begins with "-" is still the prompt.
        prompt = std::string(action.prompt->starts_with('-') ? " -- " : " ") + shellSingleQuoted(*action.prompt);
      }
      command = std::string(trimmedWhitespaceAndNewlines(quotedTool + " " + folder + prompt));
      break;
    }
    default: return failed({{"kind", jsonText(rawValue(action.kind))}}, kCodexCLIActionNotSupported);
  }
  CodexTerminalRunner::Outcome outcome = services_.terminal.runScript(terminalDoScriptAppleScript(command));
  if (!outcome.succeeded) {
    return failed({{"error", jsonText(outcome.errorMessage.value_or("unknown"))}}, kTerminalAutomationFailed);
  }
  return succeeded({{"action", jsonText(rawValue(action.kind))}, {"terminal", JSONValue::boolean(true)}});
}

}  // namespace vantrel
