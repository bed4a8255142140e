#pragma once
// Small helpers shared by the local-gate tests: a private temporary folder
// and a file's permission bits.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/TemporaryFolder.h"

namespace vantrel::testing {

inline mode_t fileModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

}  // namespace vantrel::testing
