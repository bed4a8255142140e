#pragma once
// Runs the Tailscale command-line tool once as a child process with a
// deadline and hands back what it wrote: the fallback source of the MagicDNS
// lookups and the private-mesh set-up. It never throws; every failure is
// written as a "VANTREL_TAILSCALE_MAGICDNS " line on standard error and ends
// in no output.
//
// `run` blocks: call it off the main thread; `runAwaited` blocks no thread.
// The tool's output and errors come back through pipes of the run's own.
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/Clock.h"

namespace asio {
class io_context;
}

namespace vantrel::TailscaleCLI {

inline constexpr std::size_t kOutputLimit = 1024 * 1024;
inline constexpr std::size_t kErrorSnippetBytes = 400;
inline constexpr std::chrono::milliseconds kTerminationGrace{1000};
inline constexpr std::size_t kLogCut = 64;

// The text cut to its first 64 characters followed by "…" when longer.
std::string cutForLog(std::string_view text);

// "VANTREL_TAILSCALE_MAGICDNS " + message + "\n" in one write to standard error.
void log(std::string_view message);

struct RunOptions {
  // Deadlines are wall-clock times on this clock.
  const Clock* clock = &SystemClock::shared();
  // Receives each message (without the prefix); unset: `log`.
  std::function<void(const std::string&)> log;
  // The tool's standard error joins its output (as a terminal shows it).
  bool mergeStandardError = false;
  // An empty output is given as empty text instead of no output.
  bool keepEmptyOutput = false;
};

// The tool's standard output (at most 1 MiB; more is no output), also when
// it exits with a failure status. The child is asked to end with SIGTERM at
// the deadline and killed with SIGKILL 1 s later; a run past its deadline
// gives no output.
std::optional<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               Clock::WallTime deadline, const RunOptions& options = {});
// The same, resuming the awaiting coroutine once the tool has exited (its
// exit followed on `childExits`, which must keep running until then).
asio::awaitable<std::optional<std::string>> runAwaited(asio::io_context& childExits, std::filesystem::path executable,
                                                       std::vector<std::string> arguments, Clock::WallTime deadline,
                                                       RunOptions options = {});

// The first 400 bytes of a tool's error output as UTF-8, trimmed; empty when
// they are not UTF-8.
std::string errorSnippet(std::string_view bytes);

}  // namespace vantrel::TailscaleCLI
