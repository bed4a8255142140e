#pragma once
// Hand-written homes of the Codex desktop application for tests: session
// files at several depths, archived sessions, the session index and the
// global state, with modification times set when the home is written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {

namespace codexfs = std::filesystem;

// 2025-01-01T00:00:00Z.
inline constexpr std::int64_t kCodexFixtureEpoch = 1735689600;

// A temporary home folder, removed on destruction.
class CodexHome {
 public:
  CodexHome() = default;
  // A home written into `root` (which its owner removes) instead.
  explicit CodexHome(codexfs::path root) : root_(std::move(root)) { codexfs::create_directories(root_); }

  const codexfs::path& path() const { return root_; }
  codexfs::path sessions() const { return root_ / ".codex" / "sessions"; }
  codexfs::path archived() const { return root_ / ".codex" / "archived_sessions"; }

  // Writes `text` at `relative` (folders made as needed); with `modifiedAt`
  // (seconds since the epoch) the file's modification time is set to it.
  codexfs::path write(const codexfs::path& relative, const std::string& text,
                      std::optional<std::int64_t> modifiedAt = std::nullopt) const {
    codexfs::path file = root_ / relative;
    codexfs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    if (modifiedAt) setModified(file, *modifiedAt);
    return file;
  }

  static void setModified(const codexfs::path& file, std::int64_t seconds) {
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  }

 private:
  TemporaryFolder folder_;
  codexfs::path root_ = folder_.path();
};

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The ids of the standard home below.
namespace codexFixture {
inline constexpr const char* kAlphaLogin = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr const char* kAlphaOlder = "aaaaaaaa-0000-4000-8000-000000000002";
inline constexpr const char* kBetaPinned = "bbbbbbbb-0000-4000-8000-000000000003";
inline constexpr const char* kAlphaWorktree = "cccccccc-0000-4000-8000-000000000004";
inline constexpr const char* kScratch = "dddddddd-0000-4000-8000-000000000005";
inline constexpr const char* kBetaSubagent = "eeeeeeee-0000-4000-8000-000000000006";
inline constexpr const char* kGammaArchived = "ffffffff-0000-4000-8000-000000000007";
inline constexpr const char* kAlphaArchived = "ffffffff-0000-4000-8000-000000000008";
}  // namespace codexFixture

// The standard home: projects alpha (two sessions and a worktree session
// that joins it), beta (a pinned session and a sub-agent's), a scratch
// session under /tmp that makes no project, archived sessions of gamma and
// alpha, the session index, and a global state that saves alpha (labelled
// "Alpha App", open), beta (written with a trailing separator) and delta
// (no sessions), pins the beta session and renames the older alpha one.
inline void writeStandardCodexHome(const CodexHome& home) {
  using namespace codexFixture;
  const std::int64_t day = 86400;
  const std::string sessions = ".codex/sessions/2025/01/";
  home.write(
      sessions + "02/rollout-2025-01-02T10-00-00-" + std::string(kAlphaLogin) + ".jsonl",
      joinLines({
          R"({"timestamp":"2025-01-02T10:00:00.000Z","type":"session_meta","payload":{"id":"aaaaaaaa-0000-4000-8000-000000000001","cwd":"/home/me/src/alpha","source":"cli","timestamp":"2025-01-02T09:59:59.000Z"}})",
          R"({"timestamp":"2025-01-02T10:00:01.000Z","type":"turn_context","payload":{"cwd":"/home/me/src/alpha"}})",
          R"({"timestamp":"2025-01-02T10:00:02.000Z","type":"event_msg","payload":{"type":"user_message","message":"<environment_context>\n  <cwd>/home/me/src/alpha</cwd>\n</environment_context>"}})",
          R"({"timestamp":"2025-01-02T10:00:03.000Z","type":"event_msg","payload":{"type":"user_message","message":"Fix the login bug\nin the web app"}})",
          R"({"timestamp":"2025-01-02T10:00:03.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Fix the login bug\nin the web app"}]}})",
          R"({"timestamp":"2025-01-02T10:00:04.000Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","call_id":"call-1","arguments":"{\"cmd\":\"git diff --stat\",\"workdir\":\"/home/me/src/alpha\"}"}})",
          R"({"timestamp":"2025-01-02T10:00:05.000Z","type":"response_item","payload":{"type":"function_call_output","call_id":"call-1","output":"{\"output\":\" src/login.ts | 3 ++-\\n 1 file changed, 2 insertions(+), 1 deletion(-)\\nProcess exited with code 0\"}"}})",
          R"({"timestamp":"2025-01-02T10:00:06.000Z","type":"event_msg","payload":{"type":"patch_apply_end","changes":{"src/login.ts":{"type":"update","unified_diff":"--- a/src/login.ts\n+++ b/src/login.ts\n@@ -1 +1,2 @@\n-old\n+new\n+more"}},"stdout":"Success. Updated the following files:\nM src/login.ts\n"}})",
          R"({"timestamp":"2025-01-02T10:00:07.000Z","type":"event_msg","payload":{"type":"agent_message","message":"Fixed the login bug. ::git-commit{cwd=/home/me/src/alpha}"}})",
      }),
      kCodexFixtureEpoch + 2 * day);
  home.write(
      sessions + "01/rollout-2025-01-01T08-00-00-" + std::string(kAlphaOlder) + ".jsonl",
      joinLines({
          R"({"timestamp":"2025-01-01T08:00:00.000Z","type":"session_meta","payload":{"id":"aaaaaaaa-0000-4000-8000-000000000002","cwd":"/home/me/src/alpha","source":"vscode"}})",
          R"({"timestamp":"2025-01-01T08:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"# Add tests:\nfor the parser"}})",
          R"({"timestamp":"2025-01-01T08:00:02.000Z","type":"event_msg","payload":{"type":"agent_message","message":"Added them."}})",
      }),
      kCodexFixtureEpoch + day);
  home.write(
      sessions + "01/rollout-2025-01-01T09-00-00-" + std::string(kBetaPinned) + ".jsonl",
      joinLines({
          R"({"timestamp":"2025-01-01T09:00:00.000Z","type":"session_meta","payload":{"id":"bbbbbbbb-0000-4000-8000-000000000003","cwd":"/home/me/src/beta"}})",
          R"({"timestamp":"2025-01-01T09:00:01.000Z","type":"event_msg","payload":{"type":"thread_name_updated","thread_name":"  Beta release notes  "}})",
          R"({"timestamp":"2025-01-01T09:00:02.000Z","type":"event_msg","payload":{"type":"user_message","message":"Write the release notes"}})",
      }),
      kCodexFixtureEpoch + day + 3600);
  home.write(
      ".codex/sessions/rollout-" + std::string(kAlphaWorktree) + ".jsonl",
      joinLines({
          R"({"timestamp":"2025-01-01T07:00:00.000Z","type":"session_meta","payload":{"id":"cccccccc-0000-4000-8000-000000000004","cwd":"/home/me/.codex/worktrees/ab12/alpha"}})",
          R"({"timestamp":"2025-01-01T07:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Try the refactor in a worktree"}})",
      }),
      kCodexFixtureEpoch + 7 * 3600);
  home.write(
      sessions + "02/rollout-" + std::string(kScratch) + ".jsonl",
      joinLines({
          R"({"timestamp":"2025-01-02T11:00:00.000Z","type":"session_meta","payload":{"id":"dddddddd-0000-4000-8000-000000000005","cwd":"/tmp/scratch"}})",
          R"({"timestamp":"2025-01-02T11:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Scratch work"}})",
      }),
      kCodexFixtureEpoch + 2 * day + 3600);
  home.write(
      sessions + "01/deep/er/rollout-" + std::string(kBetaSubagent) + ".jsonl",
      joinLines({
          R"({"timestamp":"2025-01-01T06:00:00.000Z","type":"session_meta","payload":{"id":"eeeeeeee-0000-4000-8000-000000000006","cwd":"/home/me/src/beta","source":{"subagent":{"thread_spawn":{"parent_thread_id":"bbbbbbbb-0000-4000-8000-000000000003","depth":1,"agent_role":"reviewer","agent_nickname":"Rev"}}}}})",
          R"({"timestamp":"2025-01-01T06:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Review the notes"}})",
      }),
      kCodexFixtureEpoch + 6 * 3600);
  home.write(
      ".codex/archived_sessions/2024/12/rollout-" + std::string(kGammaArchived) + ".jsonl",
      joinLines({
          R"({"timestamp":"2024-12-20T10:00:00.000Z","type":"session_meta","payload":{"id":"ffffffff-0000-4000-8000-000000000007","cwd":"/home/me/src/gamma"}})",
          R"({"timestamp":"2024-12-20T10:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Old gamma work"}})",
      }),
      kCodexFixtureEpoch - 12 * day);
  home.write(
      ".codex/archived_sessions/rollout-" + std::string(kAlphaArchived) + ".jsonl",
      joinLines({
          R"({"timestamp":"2024-12-21T10:00:00.000Z","type":"session_meta","payload":{"id":"ffffffff-0000-4000-8000-000000000008","cwd":"/home/me/src/alpha"}})",
          R"({"timestamp":"2024-12-21T10:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Archived alpha idea"}})",
      }),
      kCodexFixtureEpoch - 11 * day);
  // Not session files: another extension, hidden, inside a hidden folder.
  home.write(sessions + "notes.JSONL", "{}\n");
  home.write(sessions + ".hidden.jsonl", "{}\n");
  home.write(".codex/sessions/.cache/rollout-hidden.jsonl", "{}\n");

  home.write(
      ".codex/session_index.jsonl",
      joinLines({
          R"({"id":"aaaaaaaa-0000-4000-8000-000000000001","thread_name":"Login bug","updated_at":"2025-01-03T00:00:00.000Z"})",
          R"({"id":"aaaaaaaa-0000-4000-8000-000000000001","thread_name":"Login bug fix","updated_at":"2025-01-03T01:00:00.000Z"})",
          R"({"id":"aaaaaaaa-0000-4000-8000-000000000002","thread_name":"Parser tests"})",
          R"(not json)",
          R"({"id":"bbbbbbbb-0000-4000-8000-000000000003","thread_name":"   "})",
      }));
  home.write(".codex/.codex-global-state.json", R"json({
  "electron-saved-workspace-roots": ["/home/me/src/alpha", "/home/me/src/beta/", "/home/me/src/delta", 7],
  "active-workspace-roots": ["/home/me/src/alpha"],
  "electron-workspace-root-labels": {"/home/me/src/alpha": "Alpha App"},
  "thread-workspace-root-hints": {},
  "thread-titles": {"titles": {"aaaaaaaa-0000-4000-8000-000000000002": "Parser tests (renamed)"}},
  "pinned-thread-ids": ["bbbbbbbb-0000-4000-8000-000000000003"],
  "project-order": ["/home/me/src/alpha", "/home/me/src/beta"]
})json");
}

// A codex the login shell finds (a function of the user's zsh profile, since
// the lookup sets its own PATH), a terminal emulator that writes down its
// arguments in "terminal-arguments", and an xdg-open that appends each link
// it is handed to "opened-links", all in "fake-bin", which the agent's PATH
// names first.
inline void writeCodexFakeTools(const CodexHome& home) {
  const codexfs::path tools[] = {
      home.write("fake-bin/codex", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'codex-cli 9.9.9'\nexit 0\n"),
      home.write("fake-bin/x-terminal-emulator",
                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/terminal-arguments.tmp\"\n"
                 "mv \"$HOME/terminal-arguments.tmp\" \"$HOME/terminal-arguments\"\n"),
      home.write("fake-bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/opened-links\"\n"),
  };
  for (const auto& tool : tools) codexfs::permissions(tool, codexfs::perms::owner_all);
  home.write(".zshenv", "codex() { \"$HOME/fake-bin/codex\" \"$@\"; }\n");
}

// The PATH entry of an agent whose home holds the fake tools.
inline std::string codexFakeToolsPath(const codexfs::path& home) {
  const char* path = std::getenv("PATH");
  return "PATH=" + (home / "fake-bin").string() + ":" + std::string(path ? path : "/usr/bin:/bin");
}

}  // namespace vantrel::test
