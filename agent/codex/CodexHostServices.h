#pragma once
// What the host's Codex commands and summary modes share for the life of
// the process: the two caches, the desktop workspace, the login shell and the
// terminal runner. Each command gets a fresh bridge over them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/codex/CodexBridge.h"
#include "agent/codex/CodexCommands.h"

namespace asio {
class io_context;
}

namespace vantrel {

class ApplicationLauncher;
class WindowSystem;

class CodexHostServices {
 public:
  struct Options {
    const Clock& clock;
    // The user's home folder, under which the Codex files lie.
    std::string home;
    // The host's windows as the host snapshot lists them.
    std::function<std::vector<WindowInfo>()> hostWindows;
    const MainExecutor* main = nullptr;
    // Desktop stand-ins; each defaults to this desktop's.
    std::unique_ptr<CodexWorkspace> workspace;
    std::unique_ptr<CodexLoginShell> shell;
    std::unique_ptr<CodexTerminalRunner> terminal;
  };

  // `applications` and `windows` back the default workspace, whose link
  // openers and terminal windows end on `childExits`; all must outlive this.
  CodexHostServices(Options options, ApplicationLauncher& applications, WindowSystem& windows,
                    asio::io_context& childExits);
  // With all three stand-ins given in `options`.
  explicit CodexHostServices(Options options);

  CodexBridge bridge();
  // The Codex commands over the given app, window, clipboard and keyboard
  // handlers; `sleeper` times the prompt sequence (null: no pauses).
  std::unique_ptr<CodexCommands> makeCommands(CommandHandlers& input, Sleeper* sleeper);

  CodexBridgeCaches& caches() { return caches_; }

 private:
  Options options_;
  CodexBridgeCaches caches_;
};

// The user's home folder: $HOME, else the password database's.
std::string currentUserHome();

}  // namespace vantrel
