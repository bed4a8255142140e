#include "agent/codex/CodexHostServices.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "agent/codex/CodexDesktop.h"

namespace vantrel {

CodexHostServices::CodexHostServices(Options options, ApplicationLauncher& applications, WindowSystem& windows,
                                     asio::io_context& childExits)
    : options_(std::move(options)) {
  if (!options_.workspace) {
    options_.workspace = std::make_unique<DesktopCodexWorkspace>(applications, windows, childExits);
  }
  if (!options_.shell) options_.shell = std::make_unique<LoginShellRunner>();
  if (!options_.terminal) options_.terminal = std::make_unique<DesktopTerminalRunner>(childExits);
}

CodexHostServices::CodexHostServices(Options options) : options_(std::move(options)) {}

CodexBridge CodexHostServices::bridge() {
  return CodexBridge(CodexBridgeServices{options_.clock, caches_, *options_.workspace, *options_.shell,
                                         *options_.terminal, options_.hostWindows, options_.main},
                     options_.home);
}

std::unique_ptr<CodexCommands> CodexHostServices::makeCommands(CommandHandlers& input, Sleeper* sleeper) {
  return std::make_unique<CodexCommands>(CodexCommands::Dependencies{input, [this] { return bridge(); }, sleeper, {}});
}

std::string currentUserHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

}  // namespace vantrel
