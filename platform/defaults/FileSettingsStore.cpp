#include "platform/defaults/FileSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "core/json/Json.h"
#include "core/storage/TestProcess.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

std::string errnoText(int error) { return std::strerror(error); }

SettingsError failure(SettingsError::Kind kind, std::string message) { return SettingsError{kind, std::move(message)}; }

// Closes a descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result; a failed close may mean lost data.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

enum class ReadOutcome { read, missing, failed };

ReadOutcome readWhole(const fs::path& file, std::string& text, int& error) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    // ENOTDIR: a folder on the way is a file, so no settings file exists.
    return error == ENOENT || error == ENOTDIR ? ReadOutcome::missing : ReadOutcome::failed;
  }
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return ReadOutcome::failed;
    }
    if (count == 0) return ReadOutcome::read;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// A setting as stored: true/false, an integer, a number with a fraction or
// exponent, a string, or an array of strings. Anything else is skipped.
std::optional<SettingValue> settingFromJSON(const json::ValueReader& reader) {
  const json::Value& raw = reader.raw();
  if (raw.is_boolean()) return SettingValue(raw.get<bool>());
  if (raw.is_number_float()) return SettingValue(raw.get<double>());
  if (raw.is_number_integer()) {
    try {
      return SettingValue(reader.int64());
    } catch (const json::DecodingError&) {
      return std::nullopt;  // beyond int64
    }
  }
  if (raw.is_string()) return SettingValue(raw.get<std::string>());
  if (raw.is_array()) {
    std::vector<std::string> list;
    for (const auto& element : raw) {
      if (!element.is_string()) return std::nullopt;
      list.push_back(element.get<std::string>());
    }
    return SettingValue(std::move(list));
  }
  return std::nullopt;
}

// Parses the file's text; throws json::DecodingError when it is not a JSON
// object.
SettingValues parseSettings(std::string_view text) {
  json::Document document = json::Document::parse(text);
  json::ObjectReader object = document.root().object();
  SettingValues values;
  for (const auto& key : object.keys()) {
    auto found = object.find(key);
    if (!found) continue;  // null
    if (auto value = settingFromJSON(*found)) values.emplace(key, std::move(*value));
  }
  return values;
}

std::string encodeSettings(const SettingValues& values) {
  json::Document document;
  json::ObjectWriter object = document.writableRoot().setObject();
  for (const auto& [key, value] : values) {
    json::ValueWriter field = object.field(key);
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, bool>)
            field.setBool(v);
          else if constexpr (std::is_same_v<V, std::int64_t>)
            field.setInt(v);
          else if constexpr (std::is_same_v<V, double>)
            field.setDouble(v);
          else if constexpr (std::is_same_v<V, std::string>)
            field.setString(v);
          else
            json::encodeValue(field, v);
        },
        value);
  }
  return document.dump();
}

// Creates each missing folder of `folder` with 0700; existing ones are left
// as they are.
Status<SettingsError> makeFolders(const fs::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Unexpected{failure(SettingsError::Kind::writeFailed, folder.string() + " is not a folder")};
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    auto parent = makeFolders(folder.parent_path());
    if (!parent) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Unexpected{
        failure(SettingsError::Kind::writeFailed, "Cannot create " + folder.string() + ": " + errnoText(errno))};
  return {};
}

Status<SettingsError> writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return Unexpected{failure(SettingsError::Kind::writeFailed, "Cannot write settings: " + errnoText(errno))};
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// Writes `text` to `file` through a temporary file created 0600 beside it,
// synced before the rename, so the file is never seen half written.
Status<SettingsError> writeAtomically(const fs::path& file, std::string_view text) {
  const fs::path folder = file.parent_path();
  if (auto made = makeFolders(folder); !made) return made;

  thread_local std::mt19937_64 random{std::random_device{}()};
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    std::string name = file.filename().string();
    name.insert(0, 1, '.');
    name += suffix;
    temporary = folder / name;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    return Unexpected{failure(SettingsError::Kind::writeFailed,
                              "Cannot create a temporary file in " + folder.string() + ": " + errnoText(errno))};
  FileDescriptor owned(fd);
  auto discard = [&](SettingsError error) -> Status<SettingsError> {
    ::unlink(temporary.c_str());
    return Unexpected{std::move(error)};
  };
  if (auto written = writeAll(owned.get(), text); !written) return discard(written.error());
  if (::fsync(owned.get()) != 0)
    return discard(failure(SettingsError::Kind::writeFailed, "Cannot sync settings: " + errnoText(errno)));
  if (owned.close() != 0)
    return discard(failure(SettingsError::Kind::writeFailed, "Cannot close settings: " + errnoText(errno)));
  if (::rename(temporary.c_str(), file.c_str()) != 0)
    return discard(failure(SettingsError::Kind::writeFailed,
                           "Cannot replace " + file.string() + ": " + errnoText(errno)));
  // Make the rename itself durable.
  FileDescriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

std::string timestampForFileName() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

FileSettingsStore::FileSettingsStore(fs::path file) : file_(std::move(file)) {
  std::string text;
  int error = 0;
  switch (readWhole(file_, text, error)) {
    case ReadOutcome::missing:
      return;
    case ReadOutcome::failed:
      writesRefused_ = true;
      loadProblem_ = failure(SettingsError::Kind::readFailed, "Cannot read " + file_.string() + ": " + errnoText(error));
      std::fprintf(stderr, "VANTREL_SETTINGS_UNREADABLE path=%s error=%s\n", file_.c_str(), errnoText(error).c_str());
      return;
    case ReadOutcome::read:
      break;
  }
  try {
    replaceAll(parseSettings(text));
    return;
  } catch (const json::DecodingError& decoding) {
    // Keep the damaged file for whoever wants to look at it, and start empty.
    fs::path aside = file_;
    aside += ".corrupt-" + timestampForFileName();
    // Never replace an earlier damaged copy kept in the same second.
    struct stat existing {};
    for (int copy = 1; ::lstat(aside.c_str(), &existing) == 0 && copy < 100; ++copy) {
      aside = file_;
      aside += ".corrupt-" + timestampForFileName() + "-" + std::to_string(copy);
    }
    std::string message = "Settings file " + file_.string() + " is not valid (" + decoding.what() + ")";
    if (::rename(file_.c_str(), aside.c_str()) == 0) {
      message += "; moved to " + aside.string();
    } else {
      writesRefused_ = true;
      message += "; it could not be moved aside (" + errnoText(errno) + ") and is left untouched";
    }
    loadProblem_ = failure(SettingsError::Kind::corruptFile, message);
    std::fprintf(stderr, "VANTREL_SETTINGS_CORRUPT path=%s moved_to=%s\n", file_.c_str(),
                 writesRefused_ ? "" : aside.c_str());
  }
}

std::optional<fs::path> FileSettingsStore::defaultPath() {
  // Per the XDG base directory rules a relative value is ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return fs::path(config) / kFolderName / kFileName;
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".config" / kFolderName / kFileName;
  return std::nullopt;
}

Result<std::unique_ptr<FileSettingsStore>, SettingsError> FileSettingsStore::openDefault() {
  if (VantrelTestProcess::isRunningTests())
    return Unexpected{failure(SettingsError::Kind::unavailable, "A test process does not open the user's settings")};
  auto path = defaultPath();
  if (!path)
    return Unexpected{failure(SettingsError::Kind::unavailable, "Neither XDG_CONFIG_HOME nor HOME names a folder")};
  return std::make_unique<FileSettingsStore>(*path);
}

std::optional<SettingsError> FileSettingsStore::loadProblem() const { return loadProblem_; }

Status<SettingsError> FileSettingsStore::reload() {
  std::string text;
  int error = 0;
  switch (readWhole(file_, text, error)) {
    case ReadOutcome::missing:
      replaceAll({});
      return {};
    case ReadOutcome::failed:
      return Unexpected{failure(SettingsError::Kind::readFailed, "Cannot read " + file_.string() + ": " + errnoText(error))};
    case ReadOutcome::read:
      break;
  }
  try {
    replaceAll(parseSettings(text));
    return {};
  } catch (const json::DecodingError& decoding) {
    return Unexpected{failure(SettingsError::Kind::corruptFile,
                              "Settings file " + file_.string() + " is not valid (" + decoding.what() + ")")};
  }
}

Status<SettingsError> FileSettingsStore::persist(const SettingValues& values) {
  if (writesRefused_)
    return Unexpected{failure(SettingsError::Kind::unavailable,
                              "Settings are not saved: " + file_.string() + " could not be read and is left untouched")};
  std::string text;
  try {
    text = encodeSettings(values);
  } catch (const json::EncodingError& encoding) {
    return Unexpected{failure(SettingsError::Kind::writeFailed, encoding.what())};
  }
  return writeAtomically(file_, text);
}

}  // namespace vantrel
