#pragma once
// Child processes for tests, started by the product's facility: spawned with
// extra environment, their output optionally captured and read by the test,
// and always stopped and reaped by their owner.

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace vantrel::test {

// A child process; SIGTERM (then SIGKILL) and reaped on destruction, and
// SIGKILLed by the kernel when the thread that started it ends.
class ChildProcess {
 public:
  // Kills every child still running, from any state the test process is in
  // (a sanitizer's report, an abort): a child left behind would keep the
  // test runner's output pipe open and stall it.
  static void killAllRunning() noexcept;

  // `environment` entries ("NAME=value") are added to ours; outside
  // with-avahi.sh the child announces nothing on the local network unless an
  // entry sets VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR itself. With
  // `captureStdout` the child's stdout is a pipe read by `stdoutFd()`.
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment, bool captureStdout);
  // Captures stdout and stderr together in one pipe. Standard input is
  // /dev/null, or a copy of `input` when given (a terminal, say).
  static std::unique_ptr<ChildProcess> spawnCapturingAll(const std::vector<std::string>& argv,
                                                         const std::vector<std::string>& environment, int input = -1);
  ~ChildProcess();
  pid_t pid() const { return pid_; }
  int stdoutFd() const { return stdoutFd_; }
  bool running();
  // SIGTERM (SIGKILL after 2 s) and reap; the stdout pipe stays open.
  void stop();
  // Waits for the child to exit by itself; its wait status.
  int wait();

  // With captured output: reads until a line containing `text` arrives (true)
  // or `timeout` passes; the output's end ends the wait too. Everything read
  // stays in output(). The default covers a sanitized agent's start on a
  // loaded machine.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // With captured output: reads what arrives for `period`, or until the
  // output ends.
  void readOutputFor(std::chrono::milliseconds period);
  const std::string& output() const { return output_; }
  // Its last `bytes` of output, for a failure's message.
  std::string_view outputTail(std::size_t bytes) const {
    return std::string_view(output_).substr(output_.size() > bytes ? output_.size() - bytes : 0);
  }

 private:
  // Reads until `text` (when given) is in the output, `timeout` passes or
  // the output ends; whether `text` was found.
  bool readOutput(const std::string* text, std::chrono::milliseconds timeout);
  static std::unique_ptr<ChildProcess> spawnWith(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& environment, bool captureStdout,
                                                 bool captureStderr, int input = -1);
  pid_t pid_ = -1;
  FileDescriptor pidfd_;
  int stdoutFd_ = -1;
  bool reaped_ = false;
  std::string output_;
};

bool programAvailable(const std::string& name);

}  // namespace vantrel::test
