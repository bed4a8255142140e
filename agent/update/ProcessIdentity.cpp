#include "agent/update/ProcessIdentity.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "core/util/PrivateFile.h"

namespace vantrel {

namespace {

enum class ReadResult { read, gone, failed };

ReadResult readProcFile(const std::string& path, std::string& bytes, std::string* error) {
  FileRead read = readWholeFile(path);
  if (read.outcome == FileRead::Outcome::read) {
    bytes = std::move(read.bytes);
    return ReadResult::read;
  }
  if (read.errorNumber == ENOENT || read.errorNumber == ESRCH) return ReadResult::gone;
  if (error) *error = path + ": " + std::strerror(read.errorNumber);
  return ReadResult::failed;
}

}  // namespace

std::optional<MacAgentUpdateProcessIdentity> readProcessIdentity(pid_t pid, std::string* error) {
  if (error) error->clear();
  if (pid <= 0) return std::nullopt;
  const std::string base = "/proc/" + std::to_string(pid);
  std::string stat;
  if (readProcFile(base + "/stat", stat, error) != ReadResult::read) return std::nullopt;
  // "pid (comm) state ppid ..." where comm may hold anything, parentheses too.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    if (error) *error = base + "/stat is malformed";
    return std::nullopt;
  }
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  // values[0] is the state, values[19] the start time in clock ticks since boot.
  if (values.size() < 20) {
    if (error) *error = base + "/stat is malformed";
    return std::nullopt;
  }
  if (values[0] == "Z" || values[0] == "X") return std::nullopt;
  const unsigned long long ticks = std::strtoull(values[19].c_str(), nullptr, 10);
  const long hertz = ::sysconf(_SC_CLK_TCK);

  std::string status;
  if (readProcFile(base + "/status", status, error) != ReadResult::read) return std::nullopt;
  const std::size_t uidLine = status.find("\nUid:");
  if (uidLine == std::string::npos) {
    if (error) *error = base + "/status has no Uid line";
    return std::nullopt;
  }
  const unsigned long realUser = std::strtoul(status.c_str() + uidLine + 5, nullptr, 10);

  char target[4096];
  const std::string exe = base + "/exe";
  ssize_t length = ::readlink(exe.c_str(), target, sizeof target);
  if (length < 0) {
    if (errno != ENOENT && error) *error = exe + ": " + std::strerror(errno);
    return std::nullopt;
  }
  MacAgentUpdateProcessIdentity identity;
  identity.processIdentifier = static_cast<std::int32_t>(pid);
  identity.startSeconds = hertz > 0 ? ticks / static_cast<unsigned long long>(hertz) : ticks;
  identity.startMicroseconds =
      hertz > 0 ? (ticks % static_cast<unsigned long long>(hertz)) * 1000000ULL / static_cast<unsigned long long>(hertz)
                : 0;
  identity.userIdentifier = static_cast<std::uint32_t>(realUser);
  identity.executablePath.assign(target, static_cast<std::size_t>(length));
  return identity;
}

MacAgentUpdateProcessIdentity currentProcessIdentity() {
  auto identity = readProcessIdentity(::getpid());
  if (identity) return *identity;
  MacAgentUpdateProcessIdentity fallback;
  fallback.processIdentifier = static_cast<std::int32_t>(::getpid());
  fallback.userIdentifier = static_cast<std::uint32_t>(::getuid());
  return fallback;
}

MacAgentUpdateProcessInspection inspectProcess(const MacAgentUpdateProcessIdentity& recorded) {
  std::string error;
  auto current = readProcessIdentity(recorded.processIdentifier, &error);
  if (!current) {
    if (!error.empty()) return {MacAgentUpdateProcessInspection::Kind::indeterminate, error};
    return {MacAgentUpdateProcessInspection::Kind::notRunning, {}};
  }
  if (*current == recorded) return {MacAgentUpdateProcessInspection::Kind::exactMatch, {}};
  return {MacAgentUpdateProcessInspection::Kind::mismatch, {}};
}

}  // namespace vantrel
