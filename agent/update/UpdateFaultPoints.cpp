#include "agent/update/UpdateFaultPoints.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/util/DecimalInteger.h"

namespace vantrel {

#ifdef VANTREL_UPDATE_TEST_HOOKS

namespace {

struct FaultSettings {
  bool trace = false;
  long long killAfter = 0;
};

const FaultSettings& faultSettings() {
  static const FaultSettings settings = [] {
    FaultSettings read;
    if (const char* after = std::getenv("VANTREL_UPDATE_FAULT_AFTER_STEP")) {
      if (auto n = signedDecimalInteger(after); n && *n > 0) read.killAfter = *n;
    }
    const char* trace = std::getenv("VANTREL_UPDATE_STEP_TRACE");
    read.trace = read.killAfter > 0 || (trace != nullptr && std::string_view(trace) == "1");
    return read;
  }();
  return settings;
}

std::atomic<long long> gStepCount{0};

}  // namespace

void updateDurableStepReached(std::string_view name) {
  const FaultSettings& settings = faultSettings();
  if (!settings.trace) return;
  const long long step = ++gStepCount;
  std::fprintf(stderr, "VANTREL_UPDATE_DURABLE_STEP %lld %.*s\n", step, static_cast<int>(name.size()), name.data());
  std::fflush(stderr);
  if (step == settings.killAfter) std::raise(SIGKILL);
}

bool updateTestHooksBuilt() { return true; }

#else

void updateDurableStepReached(std::string_view) {}
bool updateTestHooksBuilt() { return false; }

#endif

}  // namespace vantrel
