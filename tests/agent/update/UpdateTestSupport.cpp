#include "tests/agent/update/UpdateTestSupport.h"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <sstream>

namespace vantrel::test {

int realOpenat(int directory, const char* path, int flags, mode_t mode) {
  return static_cast<int>(::syscall(SYS_openat, directory, path, flags, mode));
}

TemporaryFolder::TemporaryFolder(const std::string& base) {
  std::string pattern = base + "/vantrel-update-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

std::string treeSignature(const fs::path& folder) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(folder);
    if (it->is_symlink()) {
      lines.push_back("L " + relative.string() + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      lines.push_back("D " + relative.string());
    } else {
      lines.push_back("F " + relative.string() + " " + readFile(it->path()));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string signature;
  for (const auto& line : lines) signature += line + "\n";
  return signature;
}

HeldByAnotherProcess::HeldByAnotherProcess(const std::function<bool()>& take) {
  int ready[2];
  if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(release_[1]);
    ::close(ready[0]);
    char byte = 0;
    try {
      byte = take() ? 1 : 0;
    } catch (...) {
    }
    (void)!::write(ready[1], &byte, 1);
    // Holds until the parent closes its end.
    (void)!::read(release_[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  held_ = ::read(ready[0], &byte, 1) == 1 && byte == 1;
  ::close(ready[0]);
  ::close(ready[1]);
}

HeldByAnotherProcess::~HeldByAnotherProcess() {
  ::close(release_[1]);
  ::close(release_[0]);
  ::waitpid(pid_, nullptr, 0);
}

std::string fastTemporaryBase() {
  struct stat status {};
  return ::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) ? "/dev/shm" : "/tmp";
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  int fd = realOpenat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    throw std::runtime_error("short write " + path.string());
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void makeFolder(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path.string());
  ::chmod(path.c_str(), mode);
}

void changeOwner(const fs::path& path, uid_t owner) {
  if (::lchown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) throw std::runtime_error("lchown " + path.string());
}

void changeMode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
}

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vantrel::test
