#pragma once
// The bridge's reach into this desktop: the login shell, the application
// entries and running windows, links and a terminal window.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/codex/CodexBridge.h"
#include "platform/apps/LinkOpener.h"

namespace asio {
class io_context;
}

namespace vantrel {

class ApplicationLauncher;
class WindowSystem;

// "/bin/zsh -lc <command>": both pipes are read while it runs; a run that
// has not ended within the time-out is killed and gives nothing, as does
// one that prints more than `maxOutputBytes`.
class LoginShellRunner final : public CodexLoginShell {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{10};
  static constexpr std::size_t kDefaultMaxOutputBytes = 1 << 20;

  explicit LoginShellRunner(std::string shell = "/bin/zsh", std::chrono::milliseconds timeout = kDefaultTimeout,
                            std::size_t maxOutputBytes = kDefaultMaxOutputBytes);
  std::optional<std::string> run(const std::string& commandLine) override;

 private:
  std::string shell_;
  std::chrono::milliseconds timeout_;
  std::size_t maxOutputBytes_;
};

// Applications are desktop entries named after the bundle identifier
// ("com.openai.codex.desktop") in the application folders, with their version
// under "X-AppImage-Version"; running applications are the window system's
// (WM_CLASS class as bundle identifier and name); links go to the desktop's
// link opener (xdg-open): a link is taken once the opener has started.
class DesktopCodexWorkspace final : public CodexWorkspace {
 public:
  // How one link's opener settled. Called on a thread of `childExits`.
  using OpenerSettled = std::function<void(const std::string& url, const LinkOpenOutcome& outcome)>;

  // All three must outlive this; the openers' exits arrive on `childExits`.
  // `opener` is looked up on the search path; `onOpenerSettled` unset: a
  // failure is a "VANTREL_CODEX_LINK_OPEN_FAILED" line on standard error.
  DesktopCodexWorkspace(ApplicationLauncher& applications, WindowSystem& windows, asio::io_context& childExits,
                        std::string opener = "xdg-open", OpenerSettled onOpenerSettled = {});
  std::optional<std::string> applicationPath(const std::string& bundleIdentifier) override;
  bool pathExists(const std::string& path) override;
  std::optional<std::string> bundleShortVersion(const std::string& applicationPath) override;
  std::vector<CodexRunningApplication> runningApplications() override;
  bool openURL(const std::string& url) override;

 private:
  ApplicationLauncher& applications_;
  WindowSystem& windows_;
  LinkOpener opener_;
  OpenerSettled onOpenerSettled_;
};

// The desktop's terminal emulator ("x-terminal-emulator -e /bin/zsh -lc
// <command>") for the command of a Terminal script; it is not waited for.
class DesktopTerminalRunner final : public CodexTerminalRunner {
 public:
  // The emulator's exit is reaped on `childExits`, which must outlive this.
  explicit DesktopTerminalRunner(asio::io_context& childExits, std::string emulator = "x-terminal-emulator");
  Outcome runScript(const std::string& scriptText) override;

 private:
  asio::io_context& childExits_;
  std::string emulator_;
};

// The version an application entry declares, if any.
std::optional<std::string> desktopEntryVersion(const std::string& path);

}  // namespace vantrel
