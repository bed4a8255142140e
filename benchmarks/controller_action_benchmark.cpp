// From a remote action's call in the controller model to its result, against
// the real host on loopback: "keyboard_text" (awaited) and "pointer_move",
// 200 calls each after 20 warm-up calls; median and p99, with the host's
// share (the same sealed command posted straight to the host's commands
// endpoint, sealing done beforehand). Needs an X display for the host:
//   xvfb-run -a build/release/benchmarks/controller_action_benchmark build/release/vantrel
// Targets: median <= 5 ms, p99 <= 20 ms.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "benchmarks/BenchmarkHost.h"
#include "controller/app/ControllerAssembly.h"
#include "controller/routes/DeviceProbe.h"
#include "core/approval/ControllerApproval.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Tasks.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/UUID.h"
#include "platform/http/CurlTransport.h"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace vantrel;

constexpr const char* kPairingCode = "27182818";

using vantrel::benchmarks::Host;

// The host's ledger approves the controller key under the pairing code
// before the host starts, as its owner would.
bool approve(const fs::path& tokens, const std::string& controllerKey) {
  fs::create_directories(tokens);
  auto store = FileTokenStore::open(tokens);
  if (!store.ok() || !store->write(kPairingCode, VantrelTokenKey::localPairingCode)) return false;
  VantrelControllerApproval ledger(*store);
  auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, kPairingCode);
  if (!bucket.ok() || !ledger.admit(*bucket, controllerKey, "127.0.0.1").ok()) return false;
  return ledger.approve(*bucket, VantrelControllerApproval::fingerprint(controllerKey), "owner").ok();
}

// Runs one model operation to its end on the test-driven main actor.
void await(IoContextMainExecutor& main, asio::awaitable<void> task) {
  bool finished = false;
  asio::co_spawn(main.asioExecutor(), std::move(task), [&](std::exception_ptr) { finished = true; });
  while (!finished) {
    main.runFor(std::chrono::microseconds(200));
    main.context().restart();
  }
}

struct Figures {
  double median = 0;
  double p99 = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  return {n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms[std::min(n - 1, (n * 99 + 99) / 100 - 1)]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "usage (with an X display): %s <path to vantrel>\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char pattern[] = "/tmp/vantrel-action-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;

  IoContextMainExecutor main;
  AsioSleeper sleeper(main.executor());
  MemorySettingsStore defaults, pairing;
  ControllerAssemblyOptions options;
  options.standardDefaults = &defaults;
  options.localPairingDefaults = &pairing;
  options.tokenStore = std::make_shared<MemoryTokenStore>();
  auto identity = DeviceIdentity::loadOrCreate(*options.tokenStore);
  if (!identity.ok() || !approve(root / "host" / "tokens", identity->publicKeyBase64URL())) return 1;
  Host host = vantrel::benchmarks::startHost(argv[1], root / "host", true);
  if (host.port == 0) {
    std::fprintf(stderr, "the host did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(host.port);
  int code = 1;
  {
    auto assembly = std::make_unique<ControllerAssembly>(
        main, sleeper, SystemClock::shared(), environmentFrom({{"VANTREL_API_URL", "http://127.0.0.1:9"}}), options);
    auto model = assembly->model();
    std::optional<ProbedLegacyDevice> probed;
    await(main, [&]() -> asio::awaitable<void> {
      auto found = co_await probeDevice(base, std::make_shared<CurlTransport>());
      if (found) probed = *found;
    }());
    if (probed) {
      (void)pairing.setString(std::string(VantrelAppModel::kLocalPairingCodePrefix) + probed->device.id, kPairingCode);
      model->adoptProbedLocalMac(localNetworkMac(*probed, base, "localhost", 0));
      await(main, model->connect(probed->device));
    }
    if (!model->isSessionLive()) {
      std::fprintf(stderr, "no session: %s\n", model->lastMessage.peek().value_or("").c_str());
    } else {
      model->stopScreenPreview();  // the preview's polling is not part of an action
      struct Action {
        const char* type;
        std::function<asio::awaitable<void>(int)> call;
        JSONObject payload;
      };
      const Action actions[] = {
          {"keyboard_text",
           [&](int) { return model->sendKeyboardText("a", true); },
           {{"text", JSONValue::string("a")}}},
          {"pointer_move",
           [&](int i) { return model->sendPointerMove(i % 2 ? 1.25 : -1.25, 0); },
           {{"deltaX", JSONValue::number(4)}, {"deltaY", JSONValue::number(0)}}},
      };
      code = 0;
      for (const auto& action : actions) {
        std::vector<double> whole, hostShare;
        for (int i = 0; i < 220; ++i) {
          const auto started = Steady::now();
          await(main, action.call(i));
          if (i >= 20) whole.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
        }
        const std::string session = model->activeSession.peek()->id;
        for (int i = 0; i < 220; ++i) {
          auto route = model->controlRoute();
          auto envelope = model->commandEnvelope(action.type, action.payload, session,
                                                 std::string(action.type) + "-" + randomUUIDString());
          if (!route || !envelope) return 1;
          const auto started = Steady::now();
          await(main, [&]() -> asio::awaitable<void> {
            (void)co_await route->api.enqueueCommand(route->controllerToken, session, std::move(*envelope));
          }());
          if (i >= 20) hostShare.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
        }
        const Figures all = figures(whole), shared = figures(hostShare);
        std::printf(
            "%-14s action call to result: median %.2f ms, p99 %.2f ms (targets 5 / 20 ms); host and loopback "
            "HTTP: median %.2f ms, p99 %.2f ms; last status %s\n",
            action.type, all.median, all.p99, shared.median, shared.p99,
            model->lastCommandStatus.peek().value_or("-").c_str());
      }
    }
    model.reset();
    assembly.reset();
    main.poll();
  }
  vantrel::benchmarks::stopHost(host);
  fs::remove_all(root);
  return code;
}
