// Sessions one after another against a running agent, native video and
// WebRTC in turn, as a controller would open them: each offered, answered,
// streaming until its first video reaches the controller, then ended.
// Prints the agent's descriptors, threads and resident memory before and
// after every 100 sessions of each kind, so a session that leaves something
// behind shows as a slope.
//   session_soak BASE_URL TOKEN_FOLDER NATIVE_COUNT WEBRTC_COUNT AGENT_PID
// The token folder is the agent's own: the controller key is approved in it
// as the owner's approval would. Loopback agents only. One session at a time:
// the agent ends every older session when a newer one is created.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "core/storage/TestProcess.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/LocalStreamingSession.h"
#include "tests/support/ProcessResources.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kMaxSessions = 5000;
constexpr int kMaxFailures = 5;
constexpr int kFiguresEvery = 100;

void printFigures(pid_t agent, const std::string& label) {
  using namespace vantrel::test;
  std::printf("%-28s RSS %8.1f MiB  descriptors %6zu  threads %4zu\n", label.c_str(),
              static_cast<double>(residentBytes(agent)) / (1 << 20), openDescriptors(agent), threadCount(agent));
  std::fflush(stdout);
}

int count(const char* text) {
  const int value = std::atoi(text);
  return value < 0 ? 0 : value > kMaxSessions ? kMaxSessions : value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s BASE_URL TOKEN_FOLDER NATIVE_COUNT WEBRTC_COUNT AGENT_PID\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1];
  if (!base.starts_with("http://127.") && !base.starts_with("http://[::1]")) {
    std::fprintf(stderr, "%s is not a loopback address\n", argv[1]);
    return 2;
  }
  // Token stores then refuse the owner's real folders: only a private
  // agent's folder is written.
  vantrel::VantrelTestProcess::registerTestFramework();
  const std::filesystem::path tokens = argv[2];
  const pid_t agent = static_cast<pid_t>(std::atoi(argv[5]));
  vantrel::IoContextMainExecutor main;
  vantrel::CurlTransport http(vantrel::test::httpRuntime());
  const auto controller = vantrel::DeviceIdentity::generate();

  printFigures(agent, "before the sessions");
  // The kinds take turns, so a run cut short has soaked both.
  const int native = count(argv[3]);
  const int webrtc = count(argv[4]);
  int failures = 0;
  const auto started = Clock::now();
  for (int i = 1; i <= std::max(native, webrtc); ++i) {
    for (const auto& [transport, sessions] : {std::pair{"native_videotoolbox", native}, std::pair{"webrtc", webrtc}}) {
      if (i > sessions) continue;
      if (const auto failed = vantrel::test::streamLocalSession(main, http, base, tokens, controller, transport, 30s)) {
        std::printf("session %d of %s failed: %s\n", i, transport, failed->c_str());
        if (++failures >= kMaxFailures) return 1;
      }
    }
    if (i % kFiguresEvery != 0 && i != std::max(native, webrtc)) continue;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const int done = std::min(i, native) + std::min(i, webrtc);
    std::printf("%d native and %d WebRTC sessions in %.0f s (%.2f s each)\n", std::min(i, native), std::min(i, webrtc),
                seconds, seconds / done);
    printFigures(agent, "after " + std::to_string(done) + " sessions");
  }
  return failures == 0 ? 0 : 1;
}
