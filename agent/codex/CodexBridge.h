#pragma once
// The host's side of the Codex integration: what the Codex desktop
// application, its command-line tool and its files show (a snapshot,
// archived projects, one conversation), and the two things it does to them
// (open a thread link, start the tool in a terminal). It reads the
// application's files and never writes them, raises no errors (a failure is
// an absent value, an empty list, a warning or a "failed" status with a
// reason) and works synchronously on the main actor.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codex/CodexRecords.h"
#include "core/codex/CodexWorkspaceCatalog.h"
#include "core/concurrency/Clock.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

class MainExecutor;

// A running application as the desktop reports it; on Linux the class of
// its windows' WM_CLASS stands for the bundle identifier.
struct CodexRunningApplication {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  bool isActive = false;
};

// Where applications are and what runs; opening links.
class CodexWorkspace {
 public:
  virtual ~CodexWorkspace() = default;
  // The application registered under a bundle identifier.
  virtual std::optional<std::string> applicationPath(const std::string& bundleIdentifier) = 0;
  // Whether anything exists at a path (the fallback application folder).
  virtual bool pathExists(const std::string& path) = 0;
  // The application's short version text.
  virtual std::optional<std::string> bundleShortVersion(const std::string& applicationPath) = 0;
  virtual std::vector<CodexRunningApplication> runningApplications() = 0;
  // Whether the desktop accepted the link.
  virtual bool openURL(const std::string& url) = 0;
};

// One command line run through the user's login shell; its trimmed standard
// output when it exited 0 and printed UTF-8 text, else nothing.
class CodexLoginShell {
 public:
  virtual ~CodexLoginShell() = default;
  virtual std::optional<std::string> run(const std::string& commandLine) = 0;
};

// Runs the Terminal script text: a new terminal window running its command.
class CodexTerminalRunner {
 public:
  struct Outcome {
    bool succeeded = false;
    std::optional<std::string> errorMessage;
  };
  virtual ~CodexTerminalRunner() = default;
  virtual Outcome runScript(const std::string& scriptText) = 0;
};

// The two process-wide caches: a snapshot for 45 s, archives for 180 s. The
// snapshot is shared, not copied, by every answer from the cache.
struct CodexBridgeCaches {
  std::optional<std::pair<Clock::Instant, std::shared_ptr<const CodexSnapshot>>> snapshot;
  std::optional<std::pair<Clock::Instant, std::vector<CodexProjectSummary>>> archives;
};

// What every bridge of the process shares; all of it must outlive the bridges.
struct CodexBridgeServices {
  const Clock& clock;
  CodexBridgeCaches& caches;
  CodexWorkspace& workspace;
  CodexLoginShell& shell;
  CodexTerminalRunner& terminal;
  // The host's windows, as the host snapshot lists them.
  std::function<std::vector<WindowInfo>()> windows;
  // The main actor, checked in debug builds; null where none runs (the
  // summary modes).
  const MainExecutor* main = nullptr;
};

inline constexpr auto kCodexSnapshotCacheLifetime = std::chrono::seconds(45);
inline constexpr auto kCodexArchivesCacheLifetime = std::chrono::seconds(180);

inline constexpr std::string_view kCodexCLINotAvailable = "codex_cli_not_available";
inline constexpr std::string_view kCodexCLIActionNotSupported = "codex_cli_action_not_supported";
inline constexpr std::string_view kMissingCodexSessionId = "missing_codex_session_id";
inline constexpr std::string_view kInvalidCodexSessionId = "invalid_codex_session_id";
inline constexpr std::string_view kCodexThreadOpenFailed = "codex_thread_open_failed";
inline constexpr std::string_view kTerminalAutomationFailed = "terminal_automation_failed";

class CodexBridge {
 public:
  struct SessionIndexMetadata {
    std::string title;                     // never empty
    std::optional<std::string> updatedAt;  // never empty when present
    friend bool operator==(const SessionIndexMetadata&, const SessionIndexMetadata&) = default;
  };
  using SessionIndex = std::map<std::string, SessionIndexMetadata>;

  struct ActionResult {
    std::string status;  // "succeeded" or "failed"
    JSONObject details;
  };

  // The values every caller gives.
  static std::vector<std::string> defaultBundleIdentifiers() { return {"com.openai.codex", "com.openai.Codex"}; }
  static constexpr std::int64_t kPerProjectSessionLimit = 500;
  static constexpr std::int64_t kArchivedSessionsPerProjectLimit = 24;

  CodexBridge(CodexBridgeServices services, std::string homeDirectory);

  std::vector<std::string> bundleIdentifiers = defaultBundleIdentifiers();
  std::string appName = "Codex";
  std::int64_t perProjectSessionLimit = kPerProjectSessionLimit;
  std::int64_t archivedSessionsPerProjectLimit = kArchivedSessionsPerProjectLimit;
  std::string homeDirectory;

  // ---- snapshot ----
  std::shared_ptr<const CodexSnapshot> snapshot(bool force);
  CodexSnapshot buildSnapshot();
  std::optional<std::string> appLocation();
  std::optional<std::string> bundleShortVersion(const std::string& applicationPath);
  bool isCodexApplication(const CodexRunningApplication& application) const;
  bool isCodexWindow(const WindowInfo& window) const;
  std::optional<std::string> cliPath();
  SessionIndex readSessionIndex() const;
  static void parseSessionIndexLine(std::string_view line, SessionIndex& index);
  std::optional<CodexWorkspaceProjectCatalog> loadWorkspaceCatalog() const;

  // ---- archives and conversations ----
  std::vector<CodexProjectSummary> archives(bool force);
  std::optional<CodexSessionSummary> session(const std::optional<std::string>& sessionId,
                                             const std::optional<std::string>& sourcePath);
  // The file a source path names when it lies inside the session folders,
  // links resolved first; absent otherwise.
  std::optional<std::string> validatedSessionFileURL(const std::string& path) const;
  std::vector<std::string> allSessionFiles() const;

  // ---- thread links and command-line actions ----
  ActionResult openThread(const std::optional<std::string>& sessionId);
  ActionResult runCLIAction(const CodexAction& action);

  std::string sessionsFolder() const;
  std::string archivedSessionsFolder() const;

 private:
  void assertMain() const;
  CodexBridgeServices services_;
};

// Between single quotes, each inner quote written '\''.
std::string shellSingleQuoted(std::string_view text);
// The four-line Terminal script that runs `commandLine` in a new window.
std::string terminalDoScriptAppleScript(std::string_view commandLine);
// The command line of such a script (escapes undone); absent for any other text.
std::optional<std::string> terminalScriptCommandLine(std::string_view scriptText);
// A Codex thread id as the command line takes it: letters and digits, then
// also "-", "_", "." and ":". Nothing that could read as an option.
bool isCodexSessionIdForm(std::string_view id);

}  // namespace vantrel
