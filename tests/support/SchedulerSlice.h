#pragma once
// The calling thread's scheduler slice in nanoseconds, where the kernel
// shows it (/proc/thread-self/sched); absent elsewhere.

#include <fstream>
#include <optional>
#include <string>

namespace vantrel::test {

inline std::optional<long long> currentSchedulerSlice() {
  std::ifstream sched("/proc/thread-self/sched");
  for (std::string line; std::getline(sched, line);) {
    if (!line.starts_with("se.slice")) continue;
    const auto colon = line.find(':');
    if (colon != std::string::npos) return std::stoll(line.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace vantrel::test
