#include "platform/apps/LinkOpener.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vantrel {
namespace {

using OpenerClock = std::chrono::steady_clock;

// Reads what the pipe holds now, keeping the first `cap` bytes; false at its
// end (every writer gone).
bool drainOpenerErrors(int fd, std::string& kept, std::size_t cap) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      const std::size_t room = cap - std::min(cap, kept.size());
      kept.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

int openerExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Follows one opener until it has exited and its error pipe has ended (what
// it started may hold the pipe; it is drained, never closed under a writer).
// `settled` runs once: at the exit within the grace, or when the grace ends.
void followOpener(pid_t pid, int pidfd, int errors, OpenerClock::time_point graceEnd,
                  const LinkOpener::Settled& settled) {
  LinkOpenOutcome outcome;
  bool reported = false;
  bool exited = false;
  bool ended = false;
  while (!exited || !ended) {
    std::array<pollfd, 2> fds{pollfd{exited ? -1 : pidfd, POLLIN, 0}, pollfd{ended ? -1 : errors, POLLIN, 0}};
    int timeout = -1;
    if (!reported) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(graceEnd - OpenerClock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) ended = !drainOpenerErrors(errors, outcome.errorOutput, LinkOpener::kMaxErrorBytes);
    if (fds[0].revents != 0) {
      int status = 0;
      pid_t reaped = -1;
      while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      exited = true;
      if (!reported) {
        // What it wrote before it exited is in the pipe by now.
        if (!ended) ended = !drainOpenerErrors(errors, outcome.errorOutput, LinkOpener::kMaxErrorBytes);
        outcome.exitCode = reaped == pid ? openerExitCode(status) : -1;
        outcome.opened = reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        reported = true;
        settled(outcome);
      }
    } else if (!reported && OpenerClock::now() >= graceEnd) {
      outcome.opened = true;
      reported = true;
      settled(outcome);
    }
  }
  if (!reported) {
    outcome.exitCode = -1;
    settled(outcome);
  }
  ::close(pidfd);
  ::close(errors);
}

}  // namespace

LinkOpener::LinkOpener(std::string program, std::chrono::milliseconds grace)
    : program_(std::move(program)), grace_(grace) {}

bool LinkOpener::open(const std::string& url, Settled settled) {
  // Openers that never end (an application that stays in the foreground)
  // must not pile up one per link.
  if (running_->fetch_add(1) >= kMaxRunning) {
    running_->fetch_sub(1);
    return false;
  }
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    running_->fetch_sub(1);
    return false;
  }
  // Only our end reads without blocking; the opener's stays as usual.
  ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
  std::vector<char*> args{const_cast<char*>(program_.c_str()), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[1]);
  // Its exit as an event to wait on (glibc 2.36's pidfd_open lacks C linkage
  // for C++, so the system call itself).
  const int pidfd = rc == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (rc != 0 || pidfd < 0) {
    if (rc == 0) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    ::close(pipeEnds[0]);
    running_->fetch_sub(1);
    return false;
  }
  // Followed where no caller waits for it, however long it stays.
  std::thread([pid, pidfd, errors = pipeEnds[0], graceEnd = OpenerClock::now() + grace_, settled = std::move(settled),
               running = running_] {
    followOpener(
        pid, pidfd, errors, graceEnd, settled ? settled : [](const LinkOpenOutcome&) {});
    running->fetch_sub(1);
  }).detach();
  return true;
}

std::optional<std::string> linkOpenFailureReason(const LinkOpenOutcome& outcome) {
  if (outcome.opened) return std::nullopt;
  std::string text = outcome.errorOutput;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  auto says = [&](std::string_view words) { return text.find(words) != std::string::npos; };
  // Chromium: "Running as root without --no-sandbox is not supported";
  // Firefox: "Running Firefox as root in a regular user's session is not supported".
  if (says("as root") && (says("--no-sandbox") || says("not supported"))) return "it refused to run as root";
  if (says("cannot open display") || says("missing x server") || says("no display")) {
    return "it could not reach the display";
  }
  // xdg-open's status 3: a tool it needs is missing.
  if (says("no method available") || outcome.exitCode == 3) return "no browser is set up to open web links";
  return std::nullopt;
}

}  // namespace vantrel
