#include "core/storage/FileTokenStore.h"

#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/storage/TestProcess.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) { return std::strerror(error); }

TokenStoreError ioError(const std::string& what, const fs::path& path, int error) {
  return TokenStoreError::io(what + " " + path.string() + ": " + errnoText(error), error);
}

TokenStoreError ioError(const PrivateFileError& error) { return TokenStoreError::io(error.message, error.errorNumber); }

// The root folder must be a folder of mode 0700; a wider (or narrower) one is
// set back before anything is written into it.
Status<TokenStoreError> repairRootMode(const fs::path& root) {
  if (auto kept = restrictFolderToOwner(root); !kept.ok()) return Unexpected{ioError(kept.error())};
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

// What identifies one version of a file without reading it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stampOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// File times come from the kernel's coarse clock, one tick (up to 10 ms)
// behind: a file changed within this span of a read may be changed again
// within the same tick without its stamp moving, so it is not kept.
constexpr std::int64_t kSettledNs = 50'000'000;

// Compared with file times, so the wall clock rather than an injected one.
std::int64_t wallClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

}  // namespace

// The values last read, by key, with the stamp of the file they came from.
// While an inotify watch on the folder reports nothing, a kept value is given
// without a stat: the kernel queues the event before another process's write,
// rename or unlink returns, so the next read still sees it. What the watch
// cannot see (a folder above it renamed, the file written through a hard link
// elsewhere) is caught by the stat again within kRecheckNs.
struct FileTokenStore::ReadCache {
  struct Entry {
    // Default for a key whose file is absent.
    FileStamp stamp;
    std::optional<std::string> value;
    std::int64_t confirmedNs = 0;
  };
  std::mutex lock;
  std::map<VantrelTokenKey, Entry> entries;
  // The inotify instance and its watch on the root folder; without either
  // every read stats its file.
  int watchFd = -1;
  bool watchUnavailable = false;
  int watch = -1;
  // The run of reads that shares one look at the watch (readTogether).
  std::thread::id runThread;
  int runDepth = 0;
  bool runLooked = false;

  ReadCache() = default;
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;
  ~ReadCache() {
    if (watchFd >= 0) ::close(watchFd);
  }

  // A kept value the folder's watch vouches for, confirmed by a stat within
  // kRecheckNs. Sets the watch up first, so that whatever is kept after this
  // read was read under it.
  std::optional<std::optional<std::string>> unchanged(VantrelTokenKey key, const fs::path& root, std::int64_t nowNs) {
    std::lock_guard guard(lock);
    if (!watching(root)) return std::nullopt;
    auto found = entries.find(key);
    if (found == entries.end() || nowNs - found->second.confirmedNs >= kRecheckNs) return std::nullopt;
    return found->second.value;
  }

  std::optional<std::string> lookup(VantrelTokenKey key, const FileStamp& stamp, std::int64_t nowNs) {
    std::lock_guard guard(lock);
    auto found = entries.find(key);
    if (found == entries.end() || !found->second.value || !(found->second.stamp == stamp)) return std::nullopt;
    found->second.confirmedNs = nowNs;
    return found->second.value;
  }

  void keep(VantrelTokenKey key, const FileStamp& stamp, std::int64_t readStartNs, const std::string& value) {
    std::lock_guard guard(lock);
    if (readStartNs - stamp.modifiedNs < kSettledNs || readStartNs - stamp.changedNs < kSettledNs) {
      entries.erase(key);
      return;
    }
    entries.insert_or_assign(key, Entry{stamp, value, readStartNs});
  }

  // Only given back while the watch, set up before the stat that found no
  // file, reports nothing.
  void keepAbsent(VantrelTokenKey key, std::int64_t nowNs) {
    std::lock_guard guard(lock);
    entries.insert_or_assign(key, Entry{FileStamp{}, std::nullopt, nowNs});
  }

  void forget(VantrelTokenKey key) {
    std::lock_guard guard(lock);
    entries.erase(key);
  }

  // False while another thread's run is open: this thread's reads then look
  // on their own.
  bool beginRun() {
    std::lock_guard guard(lock);
    const auto self = std::this_thread::get_id();
    if (runDepth > 0 && runThread != self) return false;
    if (runDepth++ == 0) {
      runThread = self;
      runLooked = false;
    }
    return true;
  }

  void endRun() {
    std::lock_guard guard(lock);
    if (--runDepth > 0) return;
    runThread = {};
    runLooked = false;
  }

 private:
  // A stat at least this often, whatever the watch says.
  static constexpr std::int64_t kRecheckNs = 1'000'000'000;

  // Whether the watch is in place and nothing happened in the folder since
  // the last look; any event drops every kept value. Call with the lock held.
  bool watching(const fs::path& root) {
    if (watchFd < 0) {
      if (watchUnavailable) return false;
      watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      // Out of inotify instances: every read stats, as it always could.
      if (watchFd < 0) {
        watchUnavailable = true;
        return false;
      }
    }
    if (watch < 0) {
      entries.clear();
      // A missing folder reads as absent through the stat until it exists.
      watch = ::inotify_add_watch(watchFd, root.c_str(),
                                  IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
      return false;
    }
    // Later reads of a run take the first one's look: what it saw dropped
    // the values kept before it, and what was kept since was read after it.
    const bool inRun = runDepth > 0 && runThread == std::this_thread::get_id();
    if (inRun && runLooked) return true;
    alignas(inotify_event) char events[4096];
    bool changed = false;
    for (;;) {
      const ssize_t got = ::read(watchFd, events, sizeof events);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN: nothing (more) queued. Anything else: start over.
        if (got == 0 || errno != EAGAIN) dropWatch();
        break;
      }
      changed = true;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // The folder itself went away or moved: the path may name another
        // folder now. An overflow lost events. A watch dropped before still
        // reports its end, which is no news about the current one.
        const bool current = event->wd == watch;
        if ((current && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) || (event->mask & IN_Q_OVERFLOW))
          dropWatch();
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (changed) entries.clear();
    if (inRun && watch >= 0) runLooked = true;
    return watch >= 0 && !changed;
  }

  void dropWatch() {
    if (watch >= 0) ::inotify_rm_watch(watchFd, watch);
    watch = -1;
    entries.clear();
  }
};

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

FileTokenStore::FileTokenStore(fs::path rootDirectory)
    : rootDirectory_(std::move(rootDirectory)), cache_(std::make_shared<ReadCache>()) {}

fs::path FileTokenStore::fileFor(VantrelTokenKey key) const {
  return rootDirectory_ / (std::string(rawName(key)) + ".txt");
}

Result<std::optional<std::string>, TokenStoreError> FileTokenStore::read(VantrelTokenKey key) {
  // Decisions read the same few files on every request: one stat tells
  // whether the value read last time still stands. lstat: a link is never
  // kept, so the read below refuses it.
  const std::int64_t readStartNs = wallClockNs();
  if (auto kept = cache_->unchanged(key, rootDirectory_, readStartNs)) return std::move(*kept);
  const fs::path file = fileFor(key);
  struct stat info {};
  const bool found = ::lstat(file.c_str(), &info) == 0;
  const bool absent = !found && errno == ENOENT;
  const bool regular = found && S_ISREG(info.st_mode);
  if (regular) {
    if (auto kept = cache_->lookup(key, stampOf(info), readStartNs))
      return std::optional<std::string>{std::move(*kept)};
  } else {
    // Absent keys are looked up on every request too.
    if (absent) {
      cache_->keepAbsent(key, readStartNs);
      return std::optional<std::string>{};
    }
    cache_->forget(key);
  }
  FileRead contents = readPrivateFile(file);
  switch (contents.outcome) {
    case FileRead::Outcome::missing: return std::optional<std::string>{};
    case FileRead::Outcome::failed:
      if (contents.refusal)
        return Unexpected{
            TokenStoreError::io("Cannot read " + file.string() + ": " + contents.refusal, contents.errorNumber)};
      return Unexpected{ioError("Cannot read", file, contents.errorNumber)};
    case FileRead::Outcome::read: break;
  }
  if (!isValidUTF8(contents.bytes))
    return Unexpected{TokenStoreError::io("Cannot read " + file.string() + ": the file is not UTF-8 text", EILSEQ)};
  std::string value = trimLineBreaks(contents.bytes);
  // The stamp was taken before the read: if the file was replaced in
  // between, the next stat differs from it and the file is read again.
  if (regular) cache_->keep(key, stampOf(info), readStartNs, value);
  return std::optional<std::string>{std::move(value)};
}

TokenStoreReadRun FileTokenStore::readTogether() {
  if (!cache_->beginRun()) return {};
  return TokenStoreReadRun([](void* cache) { static_cast<ReadCache*>(cache)->endRun(); }, cache_.get());
}

Status<TokenStoreError> FileTokenStore::write(std::string_view value, VantrelTokenKey key) {
  if (auto made = createPrivateDirectories(rootDirectory_); !made) return Unexpected{ioError(made.error())};
  if (auto repaired = repairRootMode(rootDirectory_); !repaired) return repaired;
  std::string text(value);
  text.push_back('\n');
  cache_->forget(key);
  auto written = writePrivateFileAtomically(fileFor(key), text);
  cache_->forget(key);
  if (!written) return Unexpected{ioError(written.error())};
  return {};
}

Status<TokenStoreError> FileTokenStore::remove(VantrelTokenKey key) {
  const fs::path file = fileFor(key);
  const int removed = ::unlink(file.c_str());
  const int error = errno;
  cache_->forget(key);
  if (removed != 0 && error != ENOENT && error != ENOTDIR) return Unexpected{ioError("Cannot remove", file, error)};
  return {};
}

}  // namespace vantrel
