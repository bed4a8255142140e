// Runs one account change over a token-store folder and kills itself with
// SIGKILL right after its Nth durable step, as a crash would. With N = 0 it
// runs to the end and prints how many durable steps there were.
//
//   vantrel-account-transition-crash <token-store-folder> <scenario> <N>
//
// It stores the scenario's starting account first; each step is printed as
// "STEP <n> <name>" before the kill, and a finished run prints "STEPS <n>".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/storage/FileTokenStore.h"
#include "tests/agent/local/AccountTransitionFixture.h"

int main(int argc, char** argv) {
  using namespace vantrel;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <token-store-folder> <scenario> <N>\n", argv[0]);
    return 2;
  }
  auto scenario = test::scenarioNamed(argv[2]);
  auto store = FileTokenStore::open(argv[1]);
  if (!scenario || !store) {
    std::fprintf(stderr, "bad scenario or folder\n");
    return 2;
  }
  const int killAfter = std::atoi(argv[3]);
  test::storeAccount(*store, test::initialAccount(*scenario));

  test::AccountTransitionPlane plane(*store);
  // No host: the stored local authorization state is reset, which is durable too.
  plane.hostRunning = false;
  auto transitions = plane.start();
  int count = 0;
  plane.onStep = [&](std::string_view name) {
    ++count;
    std::printf("STEP %d %.*s\n", count, static_cast<int>(name.size()), name.data());
    std::fflush(stdout);
    if (count == killAfter) std::raise(SIGKILL);
  };
  auto outcome = plane.run(test::runScenario(transitions, *scenario));
  if (!outcome.ok()) {
    std::fprintf(stderr, "FAILED %s\n", outcome.error().description().c_str());
    return 1;
  }
  std::printf("STEPS %d\n", count);
  return 0;
}
