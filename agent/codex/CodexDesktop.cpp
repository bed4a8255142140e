#include "agent/codex/CodexDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/util/Text.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/x11/WindowSystem.h"

extern char** environ;

namespace vantrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void closeBoth() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

struct Spawned {
  pid_t pid = -1;
  bool started = false;
};

// Starts `argv` in a process group of its own, with standard input from
// /dev/null and the given descriptors (or ours) for output and errors.
Spawned spawnProcess(const std::vector<std::string>& argv, int out, int err, bool searchPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  Spawned spawned;
  int rc = searchPath ? posix_spawnp(&spawned.pid, args[0], &actions, &attributes, args.data(), environ)
                      : posix_spawn(&spawned.pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  spawned.started = rc == 0;
  return spawned;
}

// Waits for the child until `deadline`; its exit status, or absent after
// killing its process group when the time ran out.
std::optional<int> waitUntil(pid_t pid, SteadyClock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (SteadyClock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

LoginShellRunner::LoginShellRunner(std::string shell, std::chrono::milliseconds timeout, std::size_t maxOutputBytes)
    : shell_(std::move(shell)), timeout_(timeout), maxOutputBytes_(maxOutputBytes) {}

std::optional<std::string> LoginShellRunner::run(const std::string& commandLine) {
  Pipe out, err;
  if (!out.open() || !err.open()) {
    out.closeBoth();
    err.closeBoth();
    return std::nullopt;
  }
  Spawned child = spawnProcess({shell_, "-lc", commandLine}, out.write, err.write, false);
  ::close(out.write);
  ::close(err.write);
  out.write = err.write = -1;
  if (!child.started) {
    out.closeBoth();
    err.closeBoth();
    return std::nullopt;
  }
  const auto deadline = SteadyClock::now() + timeout_;
  std::string output;
  bool tooLong = false;
  bool timedOut = false;
  // Both pipes are drained while the child runs, so neither can fill and
  // stall it; what it writes to standard error is read and dropped.
  std::array<pollfd, 2> fds{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
  std::array<char, 16384> buffer{};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      if (i == 0 && !tooLong) {
        output.append(buffer.data(), static_cast<std::size_t>(got));
        if (output.size() > maxOutputBytes_) tooLong = true;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  std::optional<int> status;
  if (timedOut) {
    ::kill(-child.pid, SIGKILL);
    int ignored = 0;
    ::waitpid(child.pid, &ignored, 0);
  } else {
    status = waitUntil(child.pid, deadline);
  }
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || tooLong) return std::nullopt;
  if (!isValidUTF8(output)) return std::nullopt;
  std::string_view trimmed = trimmedWhitespaceAndNewlines(output);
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
                                             std::string opener, OpenerSettled onOpenerSettled)
    : applications_(applications),
      windows_(windows),
      opener_(std::move(opener)),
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

DesktopTerminalRunner::DesktopTerminalRunner(std::string emulator) : emulator_(std::move(emulator)) {}

CodexTerminalRunner::Outcome DesktopTerminalRunner::runScript(const std::string& scriptText) {
  auto command = terminalScriptCommandLine(scriptText);
  if (!command) return {false, "The Terminal script could not be read."};
  Spawned child = spawnProcess({emulator_, "-e", "/bin/zsh", "-lc", *command}, -1, -1, true);
  if (!child.started) return {false, "No terminal emulator (" + emulator_ + ") could be started."};
  // The window lives on its own; reaped in the background when it closes.
  std::thread([pid = child.pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {true, std::nullopt};
}

}  // namespace vantrel
