// Time from a host's announcement to a proven Mac in the controller model,
// median of 20 runs. Needs Avahi: run it inside the test namespace, with the
// real host's executable:
//   b=build/release; sh tests/platform/discovery/with-avahi.sh $b/benchmarks/controller_discovery_benchmark $b/vantrel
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

#include "benchmarks/BenchmarkHost.h"
#include "controller/app/ControllerAssembly.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/Tasks.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"
#include "platform/discovery/ServiceAdvertiser.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using vantrel::benchmarks::Host;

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
  Host host = vantrel::benchmarks::startHost(argv[1], root / "host", false);
  if (host.port == 0) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  auto advertiser = vantrel::makeAvahiServiceAdvertiser();
  if (!advertiser) return 1;

  std::vector<double> milliseconds;
  for (int run = 0; run < 20; ++run) {
    vantrel::IoContextMainExecutor main;
    vantrel::Runtimes runtimes(main);
    vantrel::AsioSleeper sleeper(main.executor());
    vantrel::MemorySettingsStore defaults, pairing;
    vantrel::ControllerAssemblyOptions options;
    options.standardDefaults = &defaults;
    options.localPairingDefaults = &pairing;
    options.tokenStore = std::make_shared<vantrel::MemoryTokenStore>();
    auto assembly = std::make_unique<vantrel::ControllerAssembly>(
        runtimes, sleeper, vantrel::SystemClock::shared(),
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
      for (const auto& mac : model->discovery().localNetworkMacs.peek()) {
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
  vantrel::benchmarks::stopHost(host);
  fs::remove_all(root);
  if (milliseconds.empty()) return 1;
  std::sort(milliseconds.begin(), milliseconds.end());
  const std::size_t n = milliseconds.size();
  const double median = n % 2 ? milliseconds[n / 2] : (milliseconds[n / 2 - 1] + milliseconds[n / 2]) / 2;
  std::printf("announcement to proven Mac: median %.1f ms over %zu runs (min %.1f, max %.1f); target <= 1000 ms\n",
              median, n, milliseconds.front(), milliseconds.back());
  return 0;
}
