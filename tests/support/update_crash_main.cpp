// The update helper modes as the shipped program runs them, with the crash
// tests' hooks, which the shipped program never carries:
//   VANTREL_UPDATE_STEP_TRACE=1        "VANTREL_UPDATE_DURABLE_STEP <n> <name>" on stderr
//   VANTREL_UPDATE_FAULT_AFTER_STEP=n  trace, then SIGKILL right after step n
//   VANTREL_UPDATE_TEST_LAUNCHER=path  restarts the agent with
//                                      `path <unit name> <unit path>` instead of systemd
//
//   vantrel-update-crash <helper arguments>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateFaultPoints.h"
#include "agent/update/UpdateHelperModes.h"
#include "core/util/DecimalInteger.h"
#include "tests/support/ChildProcess.h"

namespace {

long long gKillAfter = 0;
std::atomic<long long> gStepCount{0};

void traceStep(std::string_view name) {
  const long long step = ++gStepCount;
  std::fprintf(stderr, "VANTREL_UPDATE_DURABLE_STEP %lld %.*s\n", step, static_cast<int>(name.size()), name.data());
  std::fflush(stderr);
  if (step == gKillAfter) std::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  if (const char* after = std::getenv("VANTREL_UPDATE_FAULT_AFTER_STEP")) {
    if (auto n = signedDecimalInteger(after); n && *n > 0) gKillAfter = *n;
  }
  const char* trace = std::getenv("VANTREL_UPDATE_STEP_TRACE");
  if (gKillAfter > 0 || (trace != nullptr && std::string_view(trace) == "1")) setUpdateDurableStepObserver(traceStep);

  MacAgentUpdateLauncher launcher = MacAgentUpdateLauncher::live();
  if (const char* program = std::getenv("VANTREL_UPDATE_TEST_LAUNCHER"); program && *program) {
    launcher.restart = [program = std::string(program)](const std::string& label, const std::string& path) {
      auto child = test::ChildProcess::spawn({program, label, path}, {}, /*captureStdout=*/false);
      const int status = child ? child->wait() : -1;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throwRecoveryRequired("The agent could not be restarted: " + program + " failed.");
      }
    };
  }
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto status = runUpdateHelperMode(arguments, processEnvironment(), launcher)) return *status;
  std::fprintf(stderr, "usage: %s <update helper arguments>\n", argc > 0 ? argv[0] : "vantrel-update-crash");
  return 2;
}
