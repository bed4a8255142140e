// Entry point of every test executable: marks the process as a test process
// before any test runs, so stores stay away from real credentials.
#include <gtest/gtest.h>

#include "core/storage/TestProcess.h"
#include "tests/support/ChildProcess.h"

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define VANTREL_HAS_SANITIZER_CALLBACK 1
#endif

int main(int argc, char** argv) {
  vantrel::VantrelTestProcess::registerTestFramework();
#ifdef VANTREL_HAS_SANITIZER_CALLBACK
  // A sanitizer's report ends the process without destructors: its X servers
  // and agents go with it instead of outliving the run.
  __sanitizer_set_death_callback([] { vantrel::test::ChildProcess::killAllRunning(); });
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
