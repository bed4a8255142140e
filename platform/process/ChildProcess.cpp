#include "platform/process/ChildProcess.h"
#include "core/concurrency/NewStrand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantrel {
namespace {

ChildProcessError startFailure(const ChildProcessOptions& options, int error) {
  const std::string program = options.arguments.empty() ? std::string("(no program)") : options.arguments.front();
  return {error, program + " could not be started: " + std::strerror(error)};
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view current(*entry);
    const bool overridden = std::any_of(extra.begin(), extra.end(), [&](const std::string& given) {
      const auto eq = given.find('=');
      return eq != std::string::npos && current.substr(0, eq + 1) == std::string_view(given).substr(0, eq + 1);
    });
    if (!overridden) merged.emplace_back(current);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

struct Channel {
  FileDescriptor ours;
  FileDescriptor theirs;
};

bool openPipe(Channel& channel) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  channel.ours = FileDescriptor(ends[0]);
  channel.theirs = FileDescriptor(ends[1]);
  return true;
}

// Standard input is a socket so that writing to a child that stopped reading
// fails with EPIPE instead of raising SIGPIPE in this process.
bool openInputSocket(Channel& channel) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  ::shutdown(ends[0], SHUT_RD);
  ::shutdown(ends[1], SHUT_WR);
  channel.ours = FileDescriptor(ends[0]);
  channel.theirs = FileDescriptor(ends[1]);
  return true;
}

// How the child's descriptors 0-2 are set before it runs the program, in
// order: opened on /dev/null, or copied from one of ours.
class SpawnPlan {
 public:
  void readFrom(const Channel& input, int otherwise) {
    if (input.theirs.valid()) {
      redirections_.push_back({STDIN_FILENO, input.theirs.get(), 0});
    } else {
      redirections_.push_back({STDIN_FILENO, otherwise, O_RDONLY});
    }
  }

  void route(int target, ChildOutput mode, const Channel& pipe) {
    switch (mode) {
      case ChildOutput::discard: redirections_.push_back({target, -1, O_WRONLY}); break;
      case ChildOutput::inherit: break;
      case ChildOutput::capture: redirections_.push_back({target, pipe.theirs.get(), 0}); break;
      case ChildOutput::intoStandardOutput:
        if (target != STDOUT_FILENO) redirections_.push_back({target, STDOUT_FILENO, 0});
        break;
      case ChildOutput::intoStandardError:
        if (target != STDERR_FILENO) redirections_.push_back({target, STDERR_FILENO, 0});
        break;
    }
  }

  // As posix_spawn's actions; every other descriptor is closed after them.
  void addTo(posix_spawn_file_actions_t& actions) const {
    for (const Redirection& step : redirections_) {
      if (step.source < 0) {
        posix_spawn_file_actions_addopen(&actions, step.target, "/dev/null", step.openFlags, 0);
      } else {
        posix_spawn_file_actions_adddup2(&actions, step.source, step.target);
      }
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  }

  // The same in a forked child (async-signal-safe calls only), keeping
  // `kept` open; 0 or the errno of the step that failed.
  int applyInChild(int kept) const {
    for (const Redirection& step : redirections_) {
      int source = step.source;
      if (source < 0 && (source = ::open("/dev/null", step.openFlags)) < 0) return errno;
      if (source == step.target) {
        ::fcntl(source, F_SETFD, 0);
        continue;
      }
      if (::dup2(source, step.target) < 0) return errno;
      if (step.source < 0) ::close(source);
    }
    if (kept > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, kept - 1, 0);
    ::close_range(std::max(kept, STDERR_FILENO) + 1, ~0U, 0);
    return 0;
  }

 private:
  struct Redirection {
    int target;
    int source;  // -1: /dev/null
    int openFlags;
  };
  std::vector<Redirection> redirections_;
};

// posix_spawn cannot ask for the parent-death signal, so the child is
// started by hand; a failure before or at exec comes back through a
// close-on-exec pipe, as posix_spawn reports it. 0 or that errno. vfork, as
// posix_spawn does: a fork would copy the page tables of a large process
// (a sanitized test's are hundreds of megabytes) for each child. The child
// borrows our memory until it execs, so it makes system calls only, with
// every signal blocked until its handlers are the defaults again.
int forkDyingWithUs(const SpawnPlan& plan, const ChildProcessOptions& options, char* const* argv, char* const* env,
                    pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t starter = ::getpid();
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid = ::vfork();
  if (pid == 0) {
    int error = plan.applyInChild(report[1]);
    if (error == 0) {
      // A handler of ours run here would run on our memory.
      // SIGPIPE is the default again even where we ignore it.
      struct sigaction action {};
      for (int signal = 1; signal < NSIG; ++signal) {
        if (::sigaction(signal, nullptr, &action) != 0) continue;
        const bool kept = action.sa_handler == SIG_DFL || (action.sa_handler == SIG_IGN && signal != SIGPIPE);
        if (kept) continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
      }
      if (options.ownProcessGroup) ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The starter may have died before the signal was asked for.
      if (::getppid() != starter) ::_exit(127);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (options.searchPath) {
        ::execvpe(argv[0], argv, env);
      } else {
        ::execve(argv[0], argv, env);
      }
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return forkError;
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof error)) return 0;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return error;
}

// Our sockets and files stay out of it, whatever their close-on-exec flag;
// the signal mask and SIGPIPE are reset. 0 or posix_spawn's error.
int spawnWithPlan(const SpawnPlan& plan, const ChildProcessOptions& options, char* const* argv, char* const* env,
                  pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  plan.addTo(actions);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  const int spawned = options.searchPath ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv, env)
                                         : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

}  // namespace

Result<SpawnedChild, ChildProcessError> spawnChild(const ChildProcessOptions& options) {
  if (options.arguments.empty() || options.arguments.front().empty()) {
    return Unexpected{startFailure(options, EINVAL)};
  }
  Channel input, output, error;
  if ((options.standardInput && !openInputSocket(input)) ||
      (options.standardOutput == ChildOutput::capture && !openPipe(output)) ||
      (options.standardError == ChildOutput::capture && !openPipe(error))) {
    return Unexpected{startFailure(options, errno)};
  }
  SpawnPlan plan;
  plan.readFrom(input, options.standardInputFrom);
  // The stream the other joins is set up first.
  if (options.standardOutput == ChildOutput::intoStandardError) {
    plan.route(STDERR_FILENO, options.standardError, error);
    plan.route(STDOUT_FILENO, options.standardOutput, output);
  } else {
    plan.route(STDOUT_FILENO, options.standardOutput, output);
    plan.route(STDERR_FILENO, options.standardError, error);
  }

  const auto argv = pointersTo(options.arguments);
  std::vector<std::string> environment;
  if (!options.environment.empty()) environment = mergedEnvironment(options.environment);
  const auto envp = pointersTo(environment);
  char* const* env = options.environment.empty() ? environ : envp.data();

  pid_t pid = -1;
  const int spawned = options.dieWithStarter ? forkDyingWithUs(plan, options, argv.data(), env, pid)
                                             : spawnWithPlan(plan, options, argv.data(), env, pid);
  if (spawned != 0) return Unexpected{startFailure(options, spawned)};

  // Its exit as an event (glibc 2.36's pidfd_open lacks C linkage for C++,
  // so the system call itself).
  FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    const int problem = errno;
    ::kill(options.ownProcessGroup ? -pid : pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Unexpected{startFailure(options, problem)};
  }
  SpawnedChild child;
  child.pid = pid;
  child.pidfd = std::move(pidfd);
  child.standardInput = std::move(input.ours);
  child.standardOutput = std::move(output.ours);
  child.standardError = std::move(error.ours);
  return child;
}

// Everything below runs on `strand`.
struct RunningChild::State : std::enable_shared_from_this<State> {
  using Strand = asio::strand<asio::io_context::executor_type>;

  // One captured stream: read while the child runs, drained at its exit,
  // then read and dropped until every writer has gone.
  struct Stream {
    explicit Stream(asio::io_context& context) : descriptor(context) {}
    asio::posix::stream_descriptor descriptor;
    std::string* kept = nullptr;
    bool reading = false;
    std::array<char, 16384> buffer{};
  };

  State(asio::io_context& context, ChildProcessOptions givenOptions, SpawnedChild child, ExitHandler handler)
      : strand(newStrand(context)),
        options(std::move(givenOptions)),
        pid(child.pid),
        pidfd(context, child.pidfd.release()),
        input(context),
        output(context),
        error(context),
        deadline(context),
        onExit(std::move(handler)) {
    if (child.standardInput.valid()) input.assign(child.standardInput.release());
    adopt(output, child.standardOutput, outcome.standardOutput);
    adopt(error, child.standardError, outcome.standardError);
    if (options.standardInput) pendingInput = std::move(*options.standardInput);
  }

  static void adopt(Stream& stream, FileDescriptor& fd, std::string& kept) {
    if (!fd.valid()) return;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    stream.descriptor.assign(fd.release());
    stream.kept = &kept;
  }

  void begin() {
    awaitExit();
    read(output);
    read(error);
    writeInput();
    if (options.deadline) {
      deadline.expires_after(*options.deadline);
      deadline.async_wait(asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
        if (!ec) self->deadlinePassed();
      }));
    }
  }

  void awaitExit() {
    pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                     asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
                       if (ec == asio::error::operation_aborted) return;
                       self->exited();
                     }));
  }

  void signalGroup(int signal) {
    if (reaped) return;
    ::kill(options.ownProcessGroup ? -pid : pid, signal);
  }

  void deadlinePassed() {
    if (reaped) return;
    outcome.deadlinePassed = true;
    if (options.terminationGrace <= std::chrono::milliseconds::zero()) {
      signalGroup(SIGKILL);
      return;
    }
    signalGroup(SIGTERM);
    deadline.expires_after(options.terminationGrace);
    deadline.async_wait(asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
      if (!ec) self->signalGroup(SIGKILL);
    }));
  }

  void exited() {
    int status = 0;
    pid_t reapedPid = -1;
    while ((reapedPid = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reapedPid == 0) {
      awaitExit();
      return;
    }
    reaped = true;
    deadline.cancel();
    if (reapedPid == pid && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (reapedPid == pid && WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    // A read the reactor has done may still be on its way here: stop the
    // reads, take what they bring, then drain the rest.
    for (Stream* stream : {&output, &error}) {
      if (stream->reading) stream->descriptor.cancel();
    }
    finishWhenReadsStopped();
  }

  void finishWhenReadsStopped() {
    if (!reaped || delivered || output.reading || error.reading) return;
    for (Stream* stream : {&output, &error}) drainNow(*stream);
    delivered = true;
    if (onExit) {
      auto handler = std::move(onExit);
      onExit = nullptr;
      handler(outcome);
    }
    read(output);
    read(error);
  }

  void keep(Stream& stream, const char* data, std::size_t size) {
    if (delivered || stream.kept == nullptr) return;
    const std::size_t room = options.outputCap - std::min(options.outputCap, stream.kept->size());
    stream.kept->append(data, std::min(room, size));
    if (size > room) outcome.outputTruncated = true;
  }

  void drainNow(Stream& stream) {
    while (stream.descriptor.is_open()) {
      const ssize_t got = ::read(stream.descriptor.native_handle(), stream.buffer.data(), stream.buffer.size());
      if (got > 0) {
        keep(stream, stream.buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      std::error_code ignored;
      stream.descriptor.close(ignored);
    }
  }

  void read(Stream& stream) {
    if (!stream.descriptor.is_open() || stream.reading) return;
    stream.reading = true;
    stream.descriptor.async_read_some(
        asio::buffer(stream.buffer),
        asio::bind_executor(strand, [self = shared_from_this(), &stream](std::error_code ec, std::size_t size) {
          stream.reading = false;
          self->keep(stream, stream.buffer.data(), size);
          if (ec && ec != asio::error::operation_aborted) {
            std::error_code ignored;
            stream.descriptor.close(ignored);
          }
          if (self->reaped && !self->delivered) {
            self->finishWhenReadsStopped();
            return;
          }
          if (ec != asio::error::operation_aborted) self->read(stream);
        }));
  }

  void writeInput() {
    if (!input.is_open()) return;
    if (pendingInput.empty()) {
      std::error_code ignored;
      input.close(ignored);
      return;
    }
    input.async_wait(asio::posix::descriptor_base::wait_write,
                     asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
                       if (ec) return self->closeInput();
                       const ssize_t sent = ::send(self->input.native_handle(), self->pendingInput.data(),
                                                   self->pendingInput.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                       if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                         return self->closeInput();
                       }
                       if (sent > 0) self->pendingInput.erase(0, static_cast<std::size_t>(sent));
                       self->writeInput();
                     }));
  }

  void closeInput() {
    pendingInput.clear();
    std::error_code ignored;
    input.close(ignored);
  }

  void abandonOutput() {
    std::error_code ignored;
    output.descriptor.close(ignored);
    error.descriptor.close(ignored);
    closeInput();
  }

  Strand strand;
  ChildProcessOptions options;
  const pid_t pid;
  asio::posix::stream_descriptor pidfd;
  asio::posix::stream_descriptor input;
  Stream output;
  Stream error;
  asio::steady_timer deadline;
  ExitHandler onExit;
  std::string pendingInput;
  ChildExit outcome;
  bool reaped = false;
  bool delivered = false;
};

Result<std::shared_ptr<RunningChild>, ChildProcessError> RunningChild::start(asio::io_context& context,
                                                                             ChildProcessOptions options,
                                                                             ExitHandler onExit) {
  auto spawned = spawnChild(options);
  if (!spawned) return Unexpected{spawned.error()};
  auto state = std::make_shared<State>(context, std::move(options), std::move(*spawned), std::move(onExit));
  asio::dispatch(state->strand, [state] { state->begin(); });
  return std::shared_ptr<RunningChild>(new RunningChild(std::move(state)));
}

RunningChild::RunningChild(std::shared_ptr<State> state) : state_(std::move(state)) {}
RunningChild::~RunningChild() = default;

pid_t RunningChild::pid() const { return state_->pid; }

void RunningChild::kill(int signal) {
  asio::dispatch(state_->strand, [state = state_, signal] { state->signalGroup(signal); });
}

void RunningChild::abandonOutput() {
  asio::dispatch(state_->strand, [state = state_] { state->abandonOutput(); });
}

Result<ChildExit, ChildProcessError> runChild(ChildProcessOptions options) {
  asio::io_context context(1);
  std::optional<ChildExit> result;
  auto child = RunningChild::start(context, std::move(options), [&result](const ChildExit& exit) { result = exit; });
  if (!child) return Unexpected{child.error()};
  while (!result && context.run_one() > 0) {
  }
  // What it started may hold its pipes: nothing here waits for that.
  (*child)->abandonOutput();
  context.restart();
  context.run();
  if (!result) return Unexpected{ChildProcessError{ECHILD, "the child process could not be followed"}};
  return std::move(*result);
}

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) return std::nullopt;
  return ProcessHandle(std::move(pidfd));
}

bool ProcessHandle::signal(int signal) const {
  return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0;
}

bool ProcessHandle::waitForExit(std::chrono::milliseconds timeout) const {
  return waitReadable(pidfd_.get(), timeout) == FdWait::readable;
}

}  // namespace vantrel
