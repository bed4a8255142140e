#pragma once
// The runtime a test's HTTP clients run on, as the agent's and the
// controller's run on their network runtimes: one thread, started on first
// use. Include only from async test code.

#include "core/concurrency/IoRuntime.h"

namespace vantrel::test {

inline IoRuntime& httpRuntime() {
  // Never destroyed: a transport a test keeps until the process ends still
  // runs on it.
  static IoRuntime* runtime = [] {
    auto* built = new IoRuntime(1, "test-http");
    built->start();
    return built;
  }();
  return *runtime;
}

}  // namespace vantrel::test
