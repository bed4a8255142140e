#pragma once
// Starts the real host for a benchmark run by hand: a private HOME and token
// folder, its local API on a free port, Bonjour off. Returns its pid and
// port (0 when it did not report ready).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace vantrel::benchmarks {

struct Host {
  pid_t pid = -1;
  int port = 0;
};

// `onDisplay` keeps the caller's DISPLAY (the host then captures and drives
// it); otherwise the host runs without one.
inline Host startHost(const std::string& executable, const std::filesystem::path& home, bool onDisplay) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("VANTREL_TOKEN_STORE_DIR", (home / "tokens").c_str(), 1);
    setenv("VANTREL_LOCAL_PORT", "0", 1);
    setenv("VANTREL_LOCAL_AUTHORIZATION_PORT", "0", 1);
    setenv("VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR", "1", 1);
    if (!onDisplay) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      unsetenv("DISPLAY");
    }
    execl(executable.c_str(), executable.c_str(), nullptr);
    _exit(127);
  }
  close(pipeFds[1]);
  std::string out;
  char buffer[512];
  std::smatch match;
  while (true) {
    ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, std::size_t(got));
    if (std::regex_search(out, match, std::regex("VANTREL_LOCAL_NETWORK_READY port=([0-9]+)"))) {
      return {pid, std::stoi(match[1].str())};
    }
  }
  return {pid, 0};
}

inline void stopHost(const Host& host) {
  kill(host.pid, SIGTERM);
  waitpid(host.pid, nullptr, 0);
}

}  // namespace vantrel::benchmarks
