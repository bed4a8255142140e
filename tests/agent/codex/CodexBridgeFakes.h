#pragma once
// Stand-ins for the bridge's desktop: a workspace that knows what the test
// tells it, a login shell answering from a table, and a terminal runner that
// records the scripts it is handed.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/codex/CodexBridge.h"
#include "core/concurrency/ManualClock.h"
#include "tests/support/CodexFixtureHome.h"

namespace vantrel::test {

class FakeCodexWorkspace final : public CodexWorkspace {
 public:
  std::map<std::string, std::string> applications;  // bundle identifier → path
  std::set<std::string> existingPaths;
  std::map<std::string, std::string> versions;  // path → version
  std::vector<CodexRunningApplication> running;
  bool acceptsURLs = true;
  std::vector<std::string> openedURLs;

  std::optional<std::string> applicationPath(const std::string& id) override {
    auto found = applications.find(id);
    return found == applications.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  bool pathExists(const std::string& path) override { return existingPaths.contains(path); }
  std::optional<std::string> bundleShortVersion(const std::string& path) override {
    auto found = versions.find(path);
    return found == versions.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  std::vector<CodexRunningApplication> runningApplications() override { return running; }
  bool openURL(const std::string& url) override {
    openedURLs.push_back(url);
    return acceptsURLs;
  }
};

class FakeLoginShell final : public CodexLoginShell {
 public:
  std::map<std::string, std::string> answers;  // command line → output
  std::vector<std::string> commands;
  std::optional<std::string> run(const std::string& commandLine) override {
    commands.push_back(commandLine);
    auto found = answers.find(commandLine);
    return found == answers.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

class RecordingTerminalRunner final : public CodexTerminalRunner {
 public:
  Outcome outcome{true, std::nullopt};
  std::vector<std::string> scripts;
  Outcome runScript(const std::string& scriptText) override {
    scripts.push_back(scriptText);
    return outcome;
  }
};

inline constexpr const char* kToolLookup =
    "PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin command -v codex";

// A bridge over a home folder and the fakes above, on a manual clock.
struct BridgeRig {
  CodexHome home;
  ManualClock clock;
  CodexBridgeCaches caches;
  FakeCodexWorkspace workspace;
  FakeLoginShell shell;
  RecordingTerminalRunner terminal;
  std::vector<WindowInfo> windows;

  CodexBridge bridge() {
    return CodexBridge(CodexBridgeServices{clock, caches, workspace, shell, terminal, [this] { return windows; }},
                       home.path().string());
  }
  void installTool(const std::string& path = "/opt/codex/bin/codex") {
    shell.answers[kToolLookup] = path;
    shell.answers["'" + path + "' --version"] = "codex-cli 1.2.3";
  }
};

}  // namespace vantrel::test
