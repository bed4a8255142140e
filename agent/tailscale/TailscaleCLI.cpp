#include "agent/tailscale/TailscaleCLI.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/util/PrivateFile.h"
#include "core/util/Text.h"
#include "core/util/UUID.h"

extern char** environ;

namespace vantrel::TailscaleCLI {
namespace fs = std::filesystem;

namespace {

fs::path temporaryDirectory(const RunOptions& options) {
  if (!options.temporaryDirectory.empty()) return options.temporaryDirectory;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

// Created here and nowhere else: a name that already exists (a planted
// link included) is refused rather than reused.
FileDescriptor createExclusively(const fs::path& file) {
  return FileDescriptor(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void removeTemporaryFile(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// At most `limit` bytes of the file; nothing when it cannot be opened or read.
std::optional<std::string> readAtMost(const fs::path& file, std::size_t limit) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t total = 0;
  while (total < limit) {
    const ssize_t n = ::read(fd.get(), bytes.data() + total, limit - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  bytes.resize(total);
  return bytes;
}

bool reaped(pid_t child, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return true;
    if (done < 0 && errno == EINTR) continue;
    // Gone already (reaped elsewhere) counts as ended.
    return done < 0;
  }
}

// Polls every 20 ms for at most `limit`; true once the child is reaped.
bool pollFor(pid_t child, std::chrono::milliseconds limit, const Clock& clock, int& status) {
  const auto end = clock.now() + limit;
  for (;;) {
    if (reaped(child, status)) return true;
    if (clock.now() >= end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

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

bool waitForExit(pid_t child, Clock::WallTime deadline, const Clock& clock, int& status) {
  for (;;) {
    if (reaped(child, status)) return true;
    if (clock.wallNow() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(child, SIGTERM);
  if (pollFor(child, kTerminationGrace, clock, status)) return false;
  ::kill(child, SIGKILL);
  if (pollFor(child, kKillGrace, clock, status)) return false;
  // A child that not even SIGKILL ended yet is reaped in the background.
  std::thread([child] {
    int ignored = 0;
    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return false;
}

std::optional<std::string> readErrorSnippet(const fs::path& file) {
  auto bytes = readAtMost(file, kErrorSnippetBytes);
  if (!bytes) return std::nullopt;
  // A cut inside a character leaves an incomplete sequence at the end: drop it.
  std::size_t keep = bytes->size();
  while (keep > 0 && !isValidUTF8(std::string_view(*bytes).substr(0, keep)) && bytes->size() - keep < 4) --keep;
  std::string_view text = std::string_view(*bytes).substr(0, keep);
  if (!isValidUTF8(text)) return std::nullopt;
  return std::string(trimmedWhitespaceAndNewlines(text));
}

std::optional<std::string> run(const fs::path& executable, const std::vector<std::string>& arguments,
                               Clock::WallTime deadline, const RunOptions& options) {
  const Clock& clock = options.clock ? *options.clock : SystemClock::shared();
  auto say = [&](const std::string& message) {
    if (options.log) {
      options.log(message);
    } else {
      log(message);
    }
  };
  const fs::path directory = temporaryDirectory(options);
  const fs::path outputFile = directory / ("vantrel-tailscale-" + randomUUIDString() + ".json");
  FileDescriptor output = createExclusively(outputFile);
  if (!output.valid()) return std::nullopt;

  const fs::path errorFile = directory / ("vantrel-tailscale-" + randomUUIDString() + ".err");
  FileDescriptor error;
  if (!options.mergeStandardError) error = createExclusively(errorFile);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO);
  if (options.mergeStandardError) {
    posix_spawn_file_actions_adddup2(&actions, output.get(), STDERR_FILENO);
  } else if (error.valid()) {
    posix_spawn_file_actions_adddup2(&actions, error.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The agent's sockets and files stay out of the tool.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> argv;
  std::string program = executable.string();
  argv.push_back(program.data());
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    output.close();
    error.close();
    say(program + " could not be spawned: " + std::strerror(spawned));
    removeTemporaryFile(errorFile);
    removeTemporaryFile(outputFile);
    return std::nullopt;
  }

  int status = 0;
  const bool ended = waitForExit(child, deadline, clock, status);
  output.close();
  error.close();
  if (!ended) {
    say(program + " passed its deadline and was killed");
    removeTemporaryFile(errorFile);
    removeTemporaryFile(outputFile);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::string snippet = options.mergeStandardError ? std::string() : readErrorSnippet(errorFile).value_or("");
    say(program + " exited " + std::to_string(code) + ": " + cutForLog(snippet));
  }

  std::optional<std::string> result = readAtMost(outputFile, kOutputLimit + 1);
  if (result && result->size() > kOutputLimit) result.reset();
  if (result && result->empty() && !options.keepEmptyOutput) result.reset();
  removeTemporaryFile(errorFile);
  removeTemporaryFile(outputFile);
  return result;
}

}  // namespace vantrel::TailscaleCLI
