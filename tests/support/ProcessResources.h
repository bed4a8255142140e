#pragma once
// What a process holds of the system, read from /proc: its open
// descriptors, its threads (by name, for failure messages) and its resident
// memory. `pid` 0 is this process.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace vantrel::test {

inline std::string procFolder(pid_t pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

inline std::size_t procEntries(const std::string& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

inline std::size_t openDescriptors(pid_t pid = 0) { return procEntries(procFolder(pid) + "/fd"); }
inline std::size_t threadCount(pid_t pid = 0) { return procEntries(procFolder(pid) + "/task"); }

// "name ×count" for each thread name, in order, one string.
inline std::string threadNames(pid_t pid = 0) {
  std::map<std::string, int> names;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(procFolder(pid) + "/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  std::ostringstream out;
  for (const auto& [name, count] : names) out << name << (count > 1 ? " x" + std::to_string(count) : "") << ", ";
  return out.str();
}

// "target xcount" for what each open descriptor names (a file's path, or
// "socket:", "pipe:", "anon_inode:[eventfd]" without the inode), one string.
inline std::string descriptorTargets(pid_t pid = 0) {
  std::map<std::string, int> targets;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(procFolder(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unreadable;
    std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
    if (const auto bracket = target.find(":["); bracket != std::string::npos && target.starts_with("socket"))
      target.resize(bracket + 1);
    if (target.starts_with("pipe:[")) target = "pipe:";
    ++targets[target];
  }
  std::ostringstream out;
  for (const auto& [target, count] : targets) out << target << (count > 1 ? " x" + std::to_string(count) : "") << ", ";
  return out.str();
}

// VmRSS in bytes; 0 when it cannot be read.
inline std::uint64_t residentBytes(pid_t pid = 0) {
  std::ifstream status(procFolder(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::uint64_t kilobytes = 0;
    fields >> kilobytes;
    return kilobytes * 1024;
  }
  return 0;
}

// The CPU time in a /proc stat file (a process's or one thread's), user and
// system, in seconds; 0 when it cannot be read.
inline double cpuSecondsIn(const std::filesystem::path& statFile) {
  std::ifstream stat(statFile);
  std::string text;
  std::getline(stat, text);
  // The name in parentheses may hold spaces: fields count from after it.
  const auto end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  std::uint64_t user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time the process has used, user and system, in seconds; 0 when it
// cannot be read.
inline double cpuSeconds(pid_t pid = 0) { return cpuSecondsIn(procFolder(pid) + "/stat"); }

// How long one thread has been ready to run but kept off a processor by
// others, from its schedstat; 0 when it cannot be read.
inline std::chrono::nanoseconds runQueueWait(pid_t pid, pid_t thread) {
  std::ifstream schedstat(procFolder(pid) + "/task/" + std::to_string(thread) + "/schedstat");
  std::uint64_t running = 0, waiting = 0;
  if (!(schedstat >> running >> waiting)) return {};
  return std::chrono::nanoseconds(waiting);
}

// The id of the process's first thread named `name`; 0 when none is.
inline pid_t threadNamed(pid_t pid, std::string_view name) {
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(procFolder(pid) + "/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string found;
    if (std::getline(comm, found) && found == name) return static_cast<pid_t>(std::stol(it->path().filename()));
  }
  return 0;
}

// Each live thread's name and CPU seconds, by thread id.
inline std::map<std::string, std::pair<std::string, double>> threadCpuSeconds(pid_t pid = 0) {
  std::map<std::string, std::pair<std::string, double>> out;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(procFolder(pid) + "/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    out[it->path().filename().string()] = {name, cpuSecondsIn(it->path() / "stat")};
  }
  return out;
}

}  // namespace vantrel::test
