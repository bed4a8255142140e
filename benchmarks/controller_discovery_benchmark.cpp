// Time from a host's announcement to a proven Mac in the controller model,
// median of 20 runs. Needs Avahi: run it inside the test namespace, with the
// real host's executable:
//   sh tests/platform/discovery/with-avahi.sh \
//     build/release/benchmarks/controller_discovery_benchmark build/release/vantrel
// Each run builds a fresh model through the controller's assembly, lets its
// browser start, then announces the running host (the host's own Bonjour is
// off, so the announcement happens at a known instant) and waits for the
// model to list the Mac with its proof checked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "controller/app/ControllerAssembly.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Tasks.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"
#include "platform/discovery/ServiceAdvertiser.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Host {
  pid_t pid = -1;
  int port = 0;
};

Host startHost(const std::string& executable, const fs::path& home) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("VANTREL_TOKEN_STORE_DIR", (home / "tokens").c_str(), 1);
    setenv("VANTREL_LOCAL_PORT", "0", 1);
    setenv("VANTREL_LOCAL_AUTHORIZATION_PORT", "0", 1);
    setenv("VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DISPLAY");
    execl(executable.c_str(), executable.c_str(), nullptr);
    _exit(127);
  }
  close(pipeFds[1]);
  std::string out;
  char buffer[512];
  std::smatch match;
  while (true) {
    ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, std::size_t(got));
    if (std::regex_search(out, match, std::regex("VANTREL_LOCAL_NETWORK_READY port=([0-9]+)"))) {
      return {pid, std::stoi(match[1].str())};
    }
  }
  return {pid, 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::getenv("VANTREL_IN_AVAHI_NAMESPACE")) {
    std::fprintf(stderr, "usage (inside with-avahi.sh): %s <path to vantrel>\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char pattern[] = "/tmp/vantrel-discovery-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  Host host = startHost(argv[1], root / "host");
  if (host.port == 0) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  auto advertiser = vantrel::makeAvahiServiceAdvertiser();
  if (!advertiser) return 1;

  std::vector<double> milliseconds;
  for (int run = 0; run < 20; ++run) {
    vantrel::IoContextMainExecutor main;
    vantrel::AsioSleeper sleeper(main.executor());
    vantrel::MemorySettingsStore defaults, pairing;
    vantrel::ControllerAssemblyOptions options;
    options.standardDefaults = &defaults;
    options.localPairingDefaults = &pairing;
    options.tokenStore = std::make_shared<vantrel::MemoryTokenStore>();
    auto assembly = std::make_unique<vantrel::ControllerAssembly>(
        main, sleeper, vantrel::SystemClock::shared(),
        vantrel::environmentFrom({{"VANTREL_API_URL", "http://127.0.0.1:9"}}), options);
    auto model = assembly->model();
    main.post([&] { model->bootstrap(); });
    main.runFor(std::chrono::milliseconds(300));  // the browser is up
    main.context().restart();

    const std::string name = "Bench Host " + std::to_string(run);
    const auto announced = Clock::now();
    advertiser->advertise({name, "_vantrel._tcp", std::uint16_t(host.port), {{"version", "1"}, {"platform", "macos"}}});
    bool proven = false;
    while (!proven && Clock::now() - announced < std::chrono::seconds(10)) {
      main.runFor(std::chrono::milliseconds(1));
      main.context().restart();
      for (const auto& mac : model->localNetworkMacs.peek()) {
        if (mac.serviceName == name && vantrel::isProven(mac.legacyProofState)) proven = true;
      }
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - announced).count();
    if (!proven) {
      std::fprintf(stderr, "run %d: no proven Mac within 10 s\n", run);
    } else {
      milliseconds.push_back(elapsed);
      std::printf("run %2d: %.1f ms\n", run, elapsed);
    }
    model.reset();
    assembly.reset();
    main.poll();
    advertiser->withdraw();
    usleep(200'000);
  }
  kill(host.pid, SIGTERM);
  waitpid(host.pid, nullptr, 0);
  fs::remove_all(root);
  if (milliseconds.empty()) return 1;
  std::sort(milliseconds.begin(), milliseconds.end());
  const std::size_t n = milliseconds.size();
  const double median = n % 2 ? milliseconds[n / 2] : (milliseconds[n / 2 - 1] + milliseconds[n / 2]) / 2;
  std::printf("announcement to proven Mac: median %.1f ms over %zu runs (min %.1f, max %.1f); target <= 1000 ms\n",
              median, n, milliseconds.front(), milliseconds.back());
  return 0;
}
