// What the controller spends reading a host's largest answers, as its reply
// decoder does (off the UI thread, but on the one thread every API reply is
// decoded on): 100k windows and 100k apps in a device answer, 100k security
// events, and a 54 MB Codex snapshot inside a command's result. Prints, per
// answer, its size, the time to parse the whole text, to read it as the
// controller does (with its limits: the first elements kept, the rest checked
// and dropped) and the process's peak resident memory so far.
//   host_answer_decode_benchmark [REPEATS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/api/ReceivedBounds.h"
#include "core/codex/CodexRecords.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/SecurityAudit.h"
#include "tests/support/LargeHostAnswers.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

long peakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

double millisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void measure(const char* name, const std::string& text, int repeats, const std::function<std::size_t()>& read) {
  double parse = 0;
  double whole = 0;
  std::size_t kept = 0;
  for (int i = 0; i < repeats; ++i) {
    parse += millisecondsOf([&] { (void)json::Document::parse(text); });
    whole += millisecondsOf([&] { kept = read(); });
  }
  std::printf("%-34s %7.1f MB  whole parse %8.1f ms  bounded read %8.1f ms  kept %6zu  peak RSS %5ld MB\n", name,
              static_cast<double>(text.size()) / 1e6, parse / repeats, whole / repeats, kept, peakResidentMB());
}

template <class T>
json::ArrayLimits limitsOf() {
  return receivedLimits(std::type_identity<T>{});
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  std::string detail;
  {
    DeviceDetailResponse sample;
    sample.device.id = "device";
    sample.snapshot = DeviceSnapshot{"snapshot", "device"};
    detail = json::encode(sample).value();
    if (!test::withArray(detail, "windows", test::manyWindowsText(100'000)) ||
        !test::withArray(detail, "runningApps", test::manyAppsText(100'000)))
      return 1;
  }
  std::string events = json::encode(SecurityAuditResponse{}).value();
  if (!test::withArray(events, "events", test::manySecurityEventsText(100'000))) return 1;
  const std::string command = test::hugeCodexCommandText();

  measure("device: 100k windows, 100k apps", detail, repeats, [&] {
    auto read = json::decode<DeviceDetailResponse>(detail, json::Policy::strict, limitsOf<DeviceDetailResponse>());
    return read && read->snapshot ? read->snapshot->windows.size() + read->snapshot->runningApps.size() : 0;
  });
  measure("security: 100k events", events, repeats, [&] {
    auto read = json::decode<SecurityAuditResponse>(events, json::Policy::strict, limitsOf<SecurityAuditResponse>());
    return read ? read->events.size() : 0;
  });
  measure("command: 54 MB Codex snapshot", command, repeats, [&] {
    auto read = json::decode<CommandResponse>(command, json::Policy::strict, limitsOf<CommandResponse>());
    if (!read || !read->command.result) return std::size_t{0};
    auto found = read->command.result->find("snapshot");
    if (found == read->command.result->end()) return std::size_t{0};
    auto snapshot = CodexSnapshot::fromJSONObject(found->second);
    std::size_t sessions = 0;
    if (snapshot)
      for (const auto& project : snapshot->projects) sessions += project.sessions.size();
    return sessions;
  });
  return 0;
}
