#include "agent/codex/CodexDesktop.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/util/Text.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/process/ChildProcess.h"
#include "platform/x11/WindowSystem.h"

namespace vantrel {

LoginShellRunner::LoginShellRunner(std::string shell, std::chrono::milliseconds timeout, std::size_t maxOutputBytes)
    : shell_(std::move(shell)), timeout_(timeout), maxOutputBytes_(maxOutputBytes) {}

std::optional<std::string> LoginShellRunner::run(const std::string& commandLine) {
  ChildProcessOptions options;
  options.arguments = {shell_, "-lc", commandLine};
  options.standardOutput = ChildOutput::capture;
  // One byte over the bound tells a run that printed too much.
  options.outputCap = maxOutputBytes_ + 1;
  options.deadline = timeout_;
  auto exit = runChild(std::move(options));
  if (!exit || !exit->succeeded() || exit->outputTruncated || exit->standardOutput.size() > maxOutputBytes_) {
    return std::nullopt;
  }
  if (!isValidUTF8(exit->standardOutput)) return std::nullopt;
  std::string_view trimmed = trimmedWhitespaceAndNewlines(exit->standardOutput);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// ---- workspace ----

std::optional<std::string> desktopEntryVersion(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  bool inMainGroup = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    auto eq = line.find('=');
    if (!inMainGroup || eq == std::string::npos) continue;
    if (trimmedWhitespaceAndNewlines(std::string_view(line).substr(0, eq)) != "X-AppImage-Version") continue;
    std::string value(trimmedWhitespaceAndNewlines(std::string_view(line).substr(eq + 1)));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

DesktopCodexWorkspace::DesktopCodexWorkspace(ApplicationLauncher& applications, WindowSystem& windows,
                                             asio::io_context& childExits, std::string opener,
                                             OpenerSettled onOpenerSettled)
    : applications_(applications),
      windows_(windows),
      opener_(childExits, std::move(opener)),
      onOpenerSettled_(std::move(onOpenerSettled)) {
  if (!onOpenerSettled_) {
    onOpenerSettled_ = [](const std::string&, const LinkOpenOutcome& outcome) {
      // The link itself names a conversation: it stays out of the log.
      if (!outcome.opened)
        std::fprintf(stderr, "VANTREL_CODEX_LINK_OPEN_FAILED exit=%d\n", outcome.exitCode.value_or(-1));
    };
  }
}

std::optional<std::string> DesktopCodexWorkspace::applicationPath(const std::string& bundleIdentifier) {
  return applications_.findApplication({bundleIdentifier}, std::nullopt);
}

bool DesktopCodexWorkspace::pathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::optional<std::string> DesktopCodexWorkspace::bundleShortVersion(const std::string& applicationPath) {
  return desktopEntryVersion(applicationPath);
}

std::vector<CodexRunningApplication> DesktopCodexWorkspace::runningApplications() {
  std::vector<CodexRunningApplication> running;
  for (const AppRecord& app : windows_.listApps()) {
    CodexRunningApplication application;
    if (!app.appId.empty()) application.bundleIdentifier = app.appId;
    if (!app.name.empty()) application.localizedName = app.name;
    application.isActive = app.active;
    running.push_back(std::move(application));
  }
  return running;
}

bool DesktopCodexWorkspace::openURL(const std::string& url) {
  return opener_.open(url,
                      [url, settled = onOpenerSettled_](const LinkOpenOutcome& outcome) { settled(url, outcome); });
}

// ---- terminal ----

DesktopTerminalRunner::DesktopTerminalRunner(asio::io_context& childExits, std::string emulator)
    : childExits_(childExits), emulator_(std::move(emulator)) {}

CodexTerminalRunner::Outcome DesktopTerminalRunner::runScript(const std::string& scriptText) {
  auto command = terminalScriptCommandLine(scriptText);
  if (!command) return {false, "The Terminal script could not be read."};
  ChildProcessOptions options;
  options.arguments = {emulator_, "-e", "/bin/zsh", "-lc", *command};
  options.searchPath = true;
  options.standardOutput = ChildOutput::inherit;
  options.standardError = ChildOutput::inherit;
  // The window lives on its own; its exit is only reaped.
  if (!RunningChild::start(childExits_, std::move(options), nullptr)) {
    return {false, "No terminal emulator (" + emulator_ + ") could be started."};
  }
  return {true, std::nullopt};
}

}  // namespace vantrel
