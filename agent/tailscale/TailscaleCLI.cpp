#include "agent/tailscale/TailscaleCLI.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/util/Text.h"
#include "platform/process/ChildProcessAwait.h"

namespace vantrel::TailscaleCLI {
namespace fs = std::filesystem;

std::string cutForLog(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == kLogCut) return std::string(text.substr(0, i)) + "\u2026";
    ++characters;
  }
  return std::string(text);
}

void log(std::string_view message) {
  std::string line = "VANTREL_TAILSCALE_MAGICDNS " + std::string(message) + "\n";
  // One write, so lines of concurrent lookups never interleave.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::string errorSnippet(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.size(), kErrorSnippetBytes));
  // A cut inside a character leaves an incomplete sequence at the end: drop it.
  std::size_t keep = bytes.size();
  while (keep > 0 && !isValidUTF8(bytes.substr(0, keep)) && bytes.size() - keep < 4) --keep;
  std::string_view text = bytes.substr(0, keep);
  if (!isValidUTF8(text)) return {};
  return std::string(trimmedWhitespaceAndNewlines(text));
}

namespace {

ChildProcessOptions childOptions(const fs::path& executable, const std::vector<std::string>& arguments,
                                 Clock::WallTime deadline, const RunOptions& options) {
  const Clock& clock = options.clock ? *options.clock : SystemClock::shared();
  ChildProcessOptions child;
  child.arguments = {executable.string()};
  child.arguments.insert(child.arguments.end(), arguments.begin(), arguments.end());
  child.ownProcessGroup = false;
  child.standardOutput = ChildOutput::capture;
  child.standardError = options.mergeStandardError ? ChildOutput::intoStandardOutput : ChildOutput::capture;
  // One byte over the bound tells output that is too long.
  child.outputCap = kOutputLimit + 1;
  child.deadline = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.wallNow()),
                            std::chrono::milliseconds::zero());
  child.terminationGrace = kTerminationGrace;
  return child;
}

std::optional<std::string> outputOf(const std::string& program, Result<ChildExit, ChildProcessError> exit,
                                    const RunOptions& options) {
  auto say = [&](const std::string& message) {
    if (options.log) {
      options.log(message);
    } else {
      log(message);
    }
  };
  if (!exit) {
    say(program + " could not be spawned: " + std::strerror(exit.error().errorNumber));
    return std::nullopt;
  }
  if (exit->deadlinePassed) {
    say(program + " passed its deadline and was killed");
    return std::nullopt;
  }
  if (!exit->succeeded()) {
    const std::string snippet = options.mergeStandardError ? std::string() : errorSnippet(exit->standardError);
    say(program + " exited " + std::to_string(exit->shellStatus()) + ": " + cutForLog(snippet));
  }
  std::optional<std::string> result = std::move(exit->standardOutput);
  if (result->size() > kOutputLimit) result.reset();
  if (result && result->empty() && !options.keepEmptyOutput) result.reset();
  return result;
}

}  // namespace

std::optional<std::string> run(const fs::path& executable, const std::vector<std::string>& arguments,
                               Clock::WallTime deadline, const RunOptions& options) {
  return outputOf(executable.string(), runChild(childOptions(executable, arguments, deadline, options)), options);
}

asio::awaitable<std::optional<std::string>> runAwaited(asio::io_context& childExits, fs::path executable,
                                                       std::vector<std::string> arguments, Clock::WallTime deadline,
                                                       RunOptions options) {
  auto exit = co_await awaitChild(childExits, childOptions(executable, arguments, deadline, options));
  co_return outputOf(executable.string(), std::move(exit), options);
}

}  // namespace vantrel::TailscaleCLI
