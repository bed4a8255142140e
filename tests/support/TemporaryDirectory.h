#pragma once
// A private folder under /tmp for one test, removed with everything in it
// when the owner goes.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel::test {

class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix = "vantrel-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantrel::test
