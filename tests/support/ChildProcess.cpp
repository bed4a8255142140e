#include "tests/support/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace vantrel::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Blocks until the child has exited or `limit` passed (forever when
// negative); true once it has exited.
bool exitsWithin(int pidfd, int limitMilliseconds) {
  pollfd ready{pidfd, POLLIN, 0};
  for (;;) {
    const int got = poll(&ready, 1, limitMilliseconds);
    if (got >= 0) return got == 1;
    if (errno != EINTR) return false;
  }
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
                                                              const std::vector<std::string>& environment, int input) {
  return spawnWith(argv, environment, true, true, input);
}

std::unique_ptr<ChildProcess> ChildProcess::spawnWith(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& environment, bool captureStdout,
                                                      bool captureStderr, int input) {
  ChildProcessOptions options;
  options.standardInputFrom = input;
  options.arguments = argv;
  options.searchPath = true;
  options.environment = environment;
  // A program under test announces itself only where the test put an
  // avahi-daemon of its own (with-avahi.sh) or asked for it by name: on the
  // machine's daemon it would be one more host to every other install.
  const std::string_view bonjourSwitch = "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=";
  if (!std::getenv("VANTREL_IN_AVAHI_NAMESPACE") &&
      std::ranges::none_of(environment, [&](const std::string& entry) { return entry.starts_with(bonjourSwitch); })) {
    options.environment.push_back(std::string(bonjourSwitch) + "1");
  }
  // Signals meant for the test runner's group reach the child too.
  options.ownProcessGroup = false;
  // Dies with the test program, however that ends: an X server or agent left
  // behind would hold the test runner's output pipe open and stall it.
  options.dieWithStarter = true;
  // Without a pipe, the child's chatter goes where ours goes, for diagnosis.
  options.standardOutput = captureStdout ? ChildOutput::capture : ChildOutput::intoStandardError;
  options.standardError = captureStderr ? ChildOutput::intoStandardOutput : ChildOutput::inherit;
  auto spawned = spawnChild(options);
  if (!spawned) return nullptr;
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = spawned->pid;
  child->pidfd_ = std::move(spawned->pidfd);
  remember(child->pid_);
  child->stdoutFd_ = spawned->standardOutput.release();
  return child;
}

ChildProcess::~ChildProcess() {
  stop();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

int ChildProcess::wait() {
  int status = 0;
  if (!reaped_ && pid_ > 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    forget(pid_);
    // What it wrote last (a sanitizer's report at exit, say) belongs with the
    // status a test is about to judge; a grandchild holding the pipe open
    // bounds the wait.
    readOutputFor(std::chrono::seconds(2));
  }
  return status;
}

void ChildProcess::stop() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!exitsWithin(pidfd_.get(), 2000)) kill(pid_, SIGKILL);
    wait();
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
  return readOutput(&text, timeout);
}

void ChildProcess::readOutputFor(std::chrono::milliseconds period) { (void)readOutput(nullptr, period); }

bool ChildProcess::readOutput(const std::string* text, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  auto found = [&](std::size_t from) { return text && output_.find(*text, from) != std::string::npos; };
  std::size_t searched = 0;
  while (true) {
    if (found(text && searched > text->size() ? searched - text->size() : 0)) return true;
    searched = output_.size();
    if (stdoutFd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return false;
    pollfd fd{stdoutFd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
    if (n <= 0) return found(0);
    output_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace vantrel::test
