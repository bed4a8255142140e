#pragma once
// Shared pieces of the update-state tests: a private temporary folder, file
// helpers, the expectation of an exact error, and a hook on openat(2) that
// lets a test change the file system at an exact point of an operation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "agent/update/UpdateErrors.h"

namespace vantrel::test {

namespace fs = std::filesystem;

// Called by every openat of this test program (the update code's included)
// while installed: return a result to answer in its place, or nothing to go
// on with the real call.
using OpenatHook = std::function<std::optional<int>(int directory, const char* path, int flags, mode_t mode)>;
void setOpenatHook(OpenatHook hook);
int realOpenat(int directory, const char* path, int flags, mode_t mode);

// Called by every fstat of this test program while installed, before the call.
using FstatHook = std::function<void(int descriptor)>;
void setFstatHook(FstatHook hook);

struct ScopedFstatHook {
  explicit ScopedFstatHook(FstatHook hook) { setFstatHook(std::move(hook)); }
  ~ScopedFstatHook() { setFstatHook({}); }
};

// Runs `change` once, after the operation opened `name` and looked at it,
// right before it takes its closing look at the open file (so after reading).
struct ChangeBeforeClosingLook {
  ChangeBeforeClosingLook(std::string name, std::function<void()> change);
  std::shared_ptr<int> descriptor = std::make_shared<int>(-1);
  std::shared_ptr<int> looks = std::make_shared<int>(0);
  std::unique_ptr<struct ScopedOpenatHook> openHook;
  std::unique_ptr<ScopedFstatHook> lookHook;
};

struct ScopedOpenatHook {
  explicit ScopedOpenatHook(OpenatHook hook) { setOpenatHook(std::move(hook)); }
  ~ScopedOpenatHook() { setOpenatHook({}); }
};

inline ChangeBeforeClosingLook::ChangeBeforeClosingLook(std::string name, std::function<void()> change) {
  auto fd = descriptor;
  auto count = looks;
  openHook = std::make_unique<ScopedOpenatHook>(
      [fd, name](int directory, const char* path, int flags, mode_t mode) -> std::optional<int> {
        if (*fd >= 0 || name != path || (flags & O_ACCMODE) != O_RDONLY || (flags & O_DIRECTORY)) return std::nullopt;
        *fd = realOpenat(directory, path, flags, mode);
        return *fd;
      });
  lookHook = std::make_unique<ScopedFstatHook>([fd, count, change](int descriptor) {
    if (descriptor == *fd && ++*count == 2) change();
  });
}

// A private folder under /tmp (or another base, such as tmpfs where many
// fsyncs must stay cheap), removed afterwards.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& base = "/tmp");
  ~TemporaryFolder();
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0600);
std::string readFile(const fs::path& path);
void makeFolder(const fs::path& path, mode_t mode = 0700);
void changeOwner(const fs::path& path, uid_t owner);
void changeMode(const fs::path& path, mode_t mode);
// Every name in the folder, sorted.
std::vector<std::string> entriesOf(const fs::path& folder);

inline constexpr uid_t kForeignUser = 65534;

// Another process that takes something (a lock) with `take` and holds it
// until this object is destroyed. The constructor returns once it is held;
// `held()` tells whether `take` succeeded.
class HeldByAnotherProcess {
 public:
  explicit HeldByAnotherProcess(const std::function<bool()>& take);
  ~HeldByAnotherProcess();
  HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
  HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

// Every entry below `folder` with its kind and content (or link target), in
// order: equal for two trees exactly when they hold the same things.
std::string treeSignature(const fs::path& folder);

// tmpfs when the machine has it, else /tmp.
std::string fastTemporaryBase();

// The description of what `operation` throws, or "ok".
template <class Operation>
std::string outcomeOf(Operation&& operation) {
  try {
    operation();
    return "ok";
  } catch (const std::exception& error) {
    return updateErrorDescription(error);
  }
}

inline std::string recovery(const std::string& sentence) {
  return MacAgentUpdateInstallError::recoveryRequired(sentence).description();
}
inline std::string recoveryErrno(const std::string& sentence, int error) {
  return recovery(errnoMessage(sentence, error));
}
inline std::string unreadable(int error) { return MacAgentUpdateBoundedFileError::unreadable(error).description(); }
inline const std::string kNotFound = MacAgentUpdateBoundedFileError::notFound().description();
inline const std::string kUnsafe = MacAgentUpdateBoundedFileError::unsafe().description();
inline const std::string kWrongOwner = MacAgentUpdateBoundedFileError::wrongOwner().description();
inline const std::string kTooLarge = MacAgentUpdateBoundedFileError::tooLarge().description();
inline const std::string kChanged = MacAgentUpdateBoundedFileError::changed().description();

}  // namespace vantrel::test
