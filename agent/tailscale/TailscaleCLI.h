#pragma once
// Runs the Tailscale command-line tool once as a child process with a
// deadline and hands back what it wrote: the fallback source of the MagicDNS
// lookups and the private-mesh set-up. It never throws; every failure is
// written as a "VANTREL_TAILSCALE_MAGICDNS " line on standard error and ends
// in no output.
//
// Blocking: call it off the main thread. Every run has its own two
// temporary files, created exclusively and owner-only, removed before it
// returns.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/Clock.h"

namespace vantrel::TailscaleCLI {

inline constexpr std::size_t kOutputLimit = 1024 * 1024;
inline constexpr std::size_t kErrorSnippetBytes = 400;
inline constexpr std::chrono::milliseconds kPollInterval{20};
inline constexpr std::chrono::milliseconds kTerminationGrace{1000};
inline constexpr std::chrono::milliseconds kKillGrace{1000};
inline constexpr std::size_t kLogCut = 64;

// The text cut to its first 64 characters followed by "…" when longer.
std::string cutForLog(std::string_view text);

// "VANTREL_TAILSCALE_MAGICDNS " + message + "\n" in one write to standard error.
void log(std::string_view message);

struct RunOptions {
  // Deadlines are wall-clock times on this clock.
  const Clock* clock = &SystemClock::shared();
  // Where the two files of a run go; empty: $TMPDIR, else /tmp.
  std::filesystem::path temporaryDirectory;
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

// Waits for the child until the deadline, then stops it; true only when it
// ended on its own before the deadline. `status` gets its wait status then.
bool waitForExit(pid_t child, Clock::WallTime deadline, const Clock& clock, int& status);

// The first 400 bytes of the file as UTF-8, trimmed; nothing when it cannot
// be read or is not UTF-8.
std::optional<std::string> readErrorSnippet(const std::filesystem::path& file);

}  // namespace vantrel::TailscaleCLI
