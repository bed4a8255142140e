#include "core/storage/FileTokenStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#include "core/storage/TestProcess.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) { return std::strerror(error); }

TokenStoreError ioError(const std::string& what, const fs::path& path, int error) {
  return TokenStoreError::io(what + " " + path.string() + ": " + errnoText(error), error);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // A failed close may mean lost data, so it is reported.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Creates each missing folder of `folder` with 0700 from the start; existing
// folders keep their mode.
Status<TokenStoreError> makeFolders(const fs::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Unexpected{ioError("Not a folder:", folder, ENOTDIR)};
  }
  fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto made = makeFolders(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};
    return Unexpected{ioError("Cannot create", folder, errno)};
  }
  // A restrictive umask may have taken the owner's own bits from the new folder.
  if (::chmod(folder.c_str(), 0700) != 0) return Unexpected{ioError("Cannot set permissions of", folder, errno)};
  return {};
}

// The root folder must be a folder of mode 0700; a wider (or narrower) one is
// set back before anything is written into it.
Status<TokenStoreError> repairRootMode(const fs::path& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return Unexpected{ioError("Cannot inspect", root, errno)};
  if (!S_ISDIR(info.st_mode)) return Unexpected{ioError("Not a folder:", root, ENOTDIR)};
  if ((info.st_mode & 07777) != 0700 && ::chmod(root.c_str(), 0700) != 0)
    return Unexpected{ioError("Cannot set permissions of", root, errno)};
  return {};
}

Status<TokenStoreError> writeAll(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return Unexpected{ioError("Cannot write", path, errno)};
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// `text` into `file` through a temporary file beside it that is 0600 from its
// creation, synced, renamed over the target, and the rename synced: a reader
// sees the old file or the new one, and the secret is never readable by others.
Status<TokenStoreError> replaceFile(const fs::path& file, std::string_view text) {
  const fs::path folder = file.parent_path();
  thread_local std::mt19937_64 random{std::random_device{}()};
  fs::path temporary;
  int fd = -1;
  int openError = 0;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    std::string name(1, '.');
    name += file.filename().string();
    name += suffix;
    temporary = folder / name;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    openError = errno;
    if (fd < 0 && openError != EEXIST) break;
  }
  if (fd < 0) return Unexpected{ioError("Cannot create a temporary file in", folder, openError)};
  FileDescriptor owned(fd);
  auto discard = [&](TokenStoreError error) -> Status<TokenStoreError> {
    ::unlink(temporary.c_str());
    return Unexpected{std::move(error)};
  };
  // A restrictive umask may have taken the owner's bits; never wider than 0600.
  if (::fchmod(owned.get(), 0600) != 0) return discard(ioError("Cannot set permissions of", temporary, errno));
  if (auto written = writeAll(owned.get(), text, temporary); !written) return discard(written.error());
  if (::fsync(owned.get()) != 0) return discard(ioError("Cannot sync", temporary, errno));
  if (owned.close() != 0) return discard(ioError("Cannot close", temporary, errno));
  if (::rename(temporary.c_str(), file.c_str()) != 0) return discard(ioError("Cannot replace", file, errno));
  // Make the rename itself durable. The value is already in place, so a
  // folder that cannot be synced (some file systems refuse) is no failure.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

// Length of the line-break character that ends (or starts) `text`, 0 if none.
std::size_t trailingBreak(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char last = static_cast<unsigned char>(text.back());
  if (last >= 0x0A && last <= 0x0D) return 1;
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\xC2\x85") return 2;
  if (text.size() >= 3) {
    std::string_view tail = text.substr(text.size() - 3);
    if (tail == "\xE2\x80\xA8" || tail == "\xE2\x80\xA9") return 3;
  }
  return 0;
}

std::size_t leadingBreak(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char first = static_cast<unsigned char>(text.front());
  if (first >= 0x0A && first <= 0x0D) return 1;
  if (text.starts_with("\xC2\x85")) return 2;
  if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

std::string trimLineBreaks(std::string_view text) {
  while (std::size_t n = leadingBreak(text)) text.remove_prefix(n);
  while (std::size_t n = trailingBreak(text)) text.remove_suffix(n);
  return std::string(text);
}

}  // namespace

namespace VantrelOwnerCredentialPaths {

fs::path dataHomeDirectory(const fs::path& home, const std::optional<std::string>& xdgDataHome) {
  // Per the XDG base directory rules a relative value is ignored.
  if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/') return fs::path(*xdgDataHome);
  return home / ".local" / "share";
}

std::optional<std::string> processXDGDataHome() {
  if (const char* value = std::getenv("XDG_DATA_HOME")) return std::string(value);
  return std::nullopt;
}

fs::path productionTokenStoreDirectory(const fs::path& home, const std::optional<std::string>& xdgDataHome) {
  return dataHomeDirectory(home, xdgDataHome) / "Vantrel" / "production-mac-agent-token-store";
}

fs::path legacyProductionTokenStoreDirectory(const fs::path& home) {
  return home / ".vantrel" / "production-mac-agent-token-store";
}

std::array<fs::path, 2> productionTokenStoreDirectories(const fs::path& home,
                                                        const std::optional<std::string>& xdgDataHome) {
  return {productionTokenStoreDirectory(home, xdgDataHome), legacyProductionTokenStoreDirectory(home)};
}

std::string normalizedPath(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) resolved = absolute;
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::optional<fs::path> isProductionTokenStore(const fs::path& directory, const fs::path& home,
                                               const std::optional<std::string>& xdgDataHome) {
  const std::string given = normalizedPath(directory);
  for (const fs::path& production : productionTokenStoreDirectories(home, xdgDataHome))
    if (normalizedPath(production) == given) return production;
  return std::nullopt;
}

std::vector<fs::path> currentHomeDirectories() {
  std::vector<fs::path> homes;
  if (const char* home = std::getenv("HOME"); home && *home == '/') homes.emplace_back(home);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    fs::path passwdHome(found->pw_dir);
    if (homes.empty() || normalizedPath(homes.front()) != normalizedPath(passwdHome)) homes.push_back(passwdHome);
  }
  return homes;
}

}  // namespace VantrelOwnerCredentialPaths

FileTokenStore::Availability FileTokenStore::availability(const fs::path& rootDirectory, const fs::path& home,
                                                          bool runningUnderTests,
                                                          const std::optional<std::string>& xdgDataHome) {
  if (!runningUnderTests) return Availability::allowed();
  if (auto production = VantrelOwnerCredentialPaths::isProductionTokenStore(rootDirectory, home, xdgDataHome))
    return Availability::refusedOwnerTokenStoreUnderTests(*production);
  return Availability::allowed();
}

Result<FileTokenStore, TokenStoreError> FileTokenStore::open(fs::path rootDirectory) {
  if (VantrelTestProcess::isRunningTests()) {
    // A test that points HOME or XDG_DATA_HOME elsewhere is still kept away
    // from the folders the owner's agent uses by default.
    const std::optional<std::string> dataHomes[] = {VantrelOwnerCredentialPaths::processXDGDataHome(), std::nullopt};
    for (const fs::path& home : VantrelOwnerCredentialPaths::currentHomeDirectories()) {
      for (const auto& dataHome : dataHomes) {
        Availability verdict = availability(rootDirectory, home, true, dataHome);
        if (!verdict.isAllowed())
          return Unexpected{TokenStoreError::refusedInTestProcess(
              "A test process must not open the owner's token store at " + verdict.ownerPath()->string())};
      }
    }
  }
  return FileTokenStore(std::move(rootDirectory));
}

fs::path FileTokenStore::fileFor(VantrelTokenKey key) const {
  return rootDirectory_ / (std::string(rawName(key)) + ".txt");
}

Result<std::optional<std::string>, TokenStoreError> FileTokenStore::read(VantrelTokenKey key) {
  const fs::path file = fileFor(key);
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOTDIR: something on the way is a file, so this file does not exist.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return Unexpected{ioError("Cannot read", file, errno)};
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Unexpected{ioError("Cannot read", file, errno)};
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  if (!isValidUTF8(text))
    return Unexpected{TokenStoreError::io("Cannot read " + file.string() + ": the file is not UTF-8 text", EILSEQ)};
  return std::optional<std::string>{trimLineBreaks(text)};
}

Status<TokenStoreError> FileTokenStore::write(std::string_view value, VantrelTokenKey key) {
  if (auto made = makeFolders(rootDirectory_); !made) return made;
  if (auto repaired = repairRootMode(rootDirectory_); !repaired) return repaired;
  std::string text(value);
  text.push_back('\n');
  return replaceFile(fileFor(key), text);
}

Status<TokenStoreError> FileTokenStore::remove(VantrelTokenKey key) {
  const fs::path file = fileFor(key);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return Unexpected{ioError("Cannot remove", file, errno)};
  return {};
}

}  // namespace vantrel
