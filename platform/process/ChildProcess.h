#pragma once
// Child processes: started from an argument vector (never shell text), with
// our environment plus given entries, optionally in a process group of their
// own; standard input closed or given; standard output and error read while
// they run and kept up to a byte cap; an optional deadline that stops the
// group; the exit delivered on an io_context through the child's pidfd (no
// thread per child, no polling).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/PrivateFile.h"
#include "core/util/Result.h"

namespace asio {
class io_context;
}

namespace vantrel {

// Where one of the child's output streams goes.
enum class ChildOutput {
  discard,             // /dev/null
  inherit,             // ours
  capture,             // read by us, up to the byte cap
  intoStandardOutput,  // standard error only: joins standard output
  intoStandardError,   // standard output only: joins standard error
};

struct ChildProcessOptions {
  // The program first, then its arguments.
  std::vector<std::string> arguments;
  // Looks a program without a slash up on PATH.
  bool searchPath = false;
  // "NAME=value" entries set over our environment.
  std::vector<std::string> environment;
  // Its own process group, so a stop reaches what it started, and a signal
  // meant for our group does not reach it.
  bool ownProcessGroup = true;
  // SIGKILL to it when the thread that started it ends, with our process or
  // alone: for children that must not outlive their starter (a test's
  // servers). It is then forked rather than posix_spawned.
  bool dieWithStarter = false;
  // Absent: /dev/null. Given: written to its standard input, which then
  // closes.
  std::optional<std::string> standardInput;
  // Without `standardInput`: a descriptor of ours it reads as its standard
  // input instead of /dev/null (a terminal, say).
  int standardInputFrom = -1;
  ChildOutput standardOutput = ChildOutput::discard;
  ChildOutput standardError = ChildOutput::discard;
  // Bytes kept of each captured stream; the rest is read and dropped so the
  // child never stalls on a full pipe.
  std::size_t outputCap = 1 << 20;
  // From the start; when it passes the group gets the stop signal.
  std::optional<std::chrono::milliseconds> deadline;
  // Zero: SIGKILL at the deadline. Otherwise SIGTERM, then SIGKILL once this
  // grace has passed too.
  std::chrono::milliseconds terminationGrace{0};
};

struct ChildProcessError {
  // errno of the failed step.
  int errorNumber = 0;
  // "<program> could not be started: <reason>".
  std::string message;
};

struct ChildExit {
  // Set when it exited; `signal` when a signal ended it.
  std::optional<int> exitCode;
  std::optional<int> signal;
  // Stopped by us at its deadline.
  bool deadlinePassed = false;
  // What the captured streams held when it exited (what it started may
  // write on; that is read and dropped).
  std::string standardOutput;
  std::string standardError;
  bool outputTruncated = false;

  bool succeeded() const { return exitCode == 0 && !deadlinePassed; }
  // As a shell reports it: the exit code, or 128 + the signal.
  int shellStatus() const { return exitCode ? *exitCode : 128 + signal.value_or(0); }
};

// A started child's descriptors, for callers that read its output
// themselves. Pipes exist only for ChildOutput::capture and a given input.
struct SpawnedChild {
  pid_t pid = -1;
  // Readable once it has exited; it stays unreaped until waitpid.
  FileDescriptor pidfd;
  FileDescriptor standardInput;
  FileDescriptor standardOutput;
  FileDescriptor standardError;
};

// Starts the child. Every descriptor of ours but 0-2 stays out of it; the
// signal mask and SIGPIPE are reset to their defaults.
Result<SpawnedChild, ChildProcessError> spawnChild(const ChildProcessOptions& options);

// A started child followed on an io_context. The handle may be dropped at
// once: the child is still followed, reaped and drained.
class RunningChild {
 public:
  // Called once on one of the context's threads when the child has exited;
  // never when the context stops first.
  using ExitHandler = std::function<void(const ChildExit&)>;

  static Result<std::shared_ptr<RunningChild>, ChildProcessError> start(asio::io_context& context,
                                                                        ChildProcessOptions options,
                                                                        ExitHandler onExit);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  pid_t pid() const;
  // Sends `signal` to its group (or to it alone without a group of its own)
  // while it has not been reaped.
  void kill(int signal);
  // Closes our ends of its output pipes now, so nothing waits on what it
  // started; later output goes nowhere.
  void abandonOutput();

  struct State;

 private:
  explicit RunningChild(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Runs the child to its exit (or its deadline) on the calling thread.
Result<ChildExit, ChildProcessError> runChild(ChildProcessOptions options);

// Another process, not necessarily our child, held by its pidfd: signalled
// and waited for without mistaking a later process that reuses its id.
class ProcessHandle {
 public:
  // Absent when no process of that id runs (or it cannot be opened).
  static std::optional<ProcessHandle> open(pid_t pid);
  // False when it had ended already.
  bool signal(int signal) const;
  // Blocks the calling thread until the process has ended or `timeout` has
  // passed, woken by its exit rather than looking again; true when it ended.
  bool waitForExit(std::chrono::milliseconds timeout) const;

 private:
  explicit ProcessHandle(FileDescriptor pidfd) : pidfd_(std::move(pidfd)) {}
  FileDescriptor pidfd_;
};

}  // namespace vantrel
