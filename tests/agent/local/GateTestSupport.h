#pragma once
// Small helpers shared by the local-gate tests: a private temporary folder
// and a file's permission bits.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace vantrel::testing {

class GateTemporaryFolder {
 public:
  GateTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-local-gate-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~GateTemporaryFolder() {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

inline mode_t fileModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

}  // namespace vantrel::testing
