// Entry point of every test executable: marks the process as a test process
// before any test runs, so stores stay away from real credentials.
#include <gtest/gtest.h>

#include "core/storage/TestProcess.h"

int main(int argc, char** argv) {
  vantrel::VantrelTestProcess::registerTestFramework();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
