#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vantrel::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& x : extra) {
      const auto eq = x.find('=');
      if (entry.compare(0, eq + 1, x, 0, eq + 1) == 0) overridden = true;
    }
    if (!overridden) env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The children alive now, lock-free so a dying process can read it.
std::array<std::atomic<pid_t>, 256> liveChildren{};

void remember(pid_t pid) {
  for (auto& slot : liveChildren) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void forget(pid_t pid) {
  for (auto& slot : liveChildren) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace

void ChildProcess::killAllRunning() noexcept {
  for (auto& slot : liveChildren) {
    const pid_t pid = slot.load();
    if (pid > 0) kill(pid, SIGKILL);
  }
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment, bool captureStdout) {
  return spawnWith(argv, environment, captureStdout, false);
}

std::unique_ptr<ChildProcess> ChildProcess::spawnCapturingAll(const std::vector<std::string>& argv,
                                                              const std::vector<std::string>& environment) {
  return spawnWith(argv, environment, true, true);
}

std::unique_ptr<ChildProcess> ChildProcess::spawnWith(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& environment, bool captureStdout,
                                                      bool captureStderr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (captureStdout) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (captureStderr) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  }
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devNull, STDIN_FILENO);
  // Without a pipe, the child's chatter goes where ours goes, for diagnosis.
  if (!captureStdout) posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);

  std::vector<std::string> args = argv;
  auto argp = pointers(args);
  auto env = mergedEnvironment(environment);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(devNull);
  if (captureStdout) close(pipeFds[1]);
  if (rc != 0) {
    if (captureStdout) close(pipeFds[0]);
    return nullptr;
  }
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  remember(pid);
  child->stdoutFd_ = pipeFds[0];
  return child;
}

ChildProcess::~ChildProcess() {
  stop();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

int ChildProcess::wait() {
  int status = 0;
  if (!reaped_ && pid_ > 0) {
    waitpid(pid_, &status, 0);
    reaped_ = true;
    forget(pid_);
  }
  return status;
}

void ChildProcess::stop() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (SteadyClock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    forget(pid_);
  }
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    forget(pid_);
  }
  return !reaped_;
}

bool programAvailable(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= paths.size()) {
    const auto end = paths.find(':', start);
    const std::string dir = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  std::size_t searched = 0;
  while (true) {
    if (output_.find(text, searched > text.size() ? searched - text.size() : 0) != std::string::npos) return true;
    searched = output_.size();
    if (stdoutFd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return false;
    pollfd fd{stdoutFd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
    if (n <= 0) return output_.find(text) != std::string::npos;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace vantrel::test
