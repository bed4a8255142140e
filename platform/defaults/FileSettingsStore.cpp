#include "platform/defaults/FileSettingsStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/json/Json.h"
#include "core/storage/TestProcess.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

std::string errnoText(int error) { return std::strerror(error); }

SettingsError failure(SettingsError::Kind kind, std::string message) { return SettingsError{kind, std::move(message)}; }

// A setting as stored: true/false, an integer, a number with a fraction or
// exponent, a string, or an array of strings. Anything else is skipped.
std::optional<SettingValue> settingFromJSON(const json::ValueReader& reader) {
  using Kind = json::ValueReader::Kind;
  switch (reader.kind()) {
    case Kind::boolean: return SettingValue(reader.boolean());
    case Kind::fraction: return SettingValue(reader.number());
    case Kind::signedInteger:
    case Kind::unsignedInteger: try { return SettingValue(reader.int64());
      } catch (const json::DecodingError&) {
        return std::nullopt;  // beyond int64
      }
    case Kind::string: return SettingValue(reader.string());
    case Kind::array: {
      std::vector<std::string> list;
      for (const auto& element : reader.array()) {
        if (!element.isString()) return std::nullopt;
        list.push_back(element.string());
      }
      return SettingValue(std::move(list));
    }
    case Kind::null:
    case Kind::object: return std::nullopt;
  }
  return std::nullopt;
}

// Parses the file's text; throws json::DecodingError when it is not a JSON
// object.
SettingValues parseSettings(std::string_view text) {
  json::Document document = json::Document::parse(text);
  json::ObjectReader object = document.root().object();
  SettingValues values;
  for (const auto& [key, member] : object.members()) {
    if (auto value = settingFromJSON(member)) values.emplace(key, std::move(*value));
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

// The settings file's own wording for the steps it names differently.
SettingsError writeFailure(const PrivateFileError& error) {
  using Step = PrivateFileError::Step;
  std::string message;
  switch (error.step) {
    case Step::notAFolder: message = error.path.string() + " is not a folder"; break;
    case Step::write: message = "Cannot write settings: " + errnoText(error.errorNumber); break;
    case Step::sync: message = "Cannot sync settings: " + errnoText(error.errorNumber); break;
    case Step::close: message = "Cannot close settings: " + errnoText(error.errorNumber); break;
    case Step::createFolder:
    case Step::setPermissions:
    case Step::createTemporary:
    case Step::replace: message = error.message; break;
  }
  return failure(SettingsError::Kind::writeFailed, std::move(message));
}

// Writes `text` to `file` through a temporary file created 0600 beside it,
// synced before the rename, so the file is never seen half written.
Status<SettingsError> writeAtomically(const fs::path& file, std::string_view text) {
  if (auto made = createPrivateDirectories(file.parent_path()); !made) return Unexpected{writeFailure(made.error())};
  if (auto written = writePrivateFileAtomically(file, text); !written) return Unexpected{writeFailure(written.error())};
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
  const FileRead contents = readWholeFile(file_);
  switch (contents.outcome) {
    case FileRead::Outcome::missing: return;
    case FileRead::Outcome::failed: {
      const std::string error = errnoText(contents.errorNumber);
      writesRefused_ = true;
      loadProblem_ = failure(SettingsError::Kind::readFailed, "Cannot read " + file_.string() + ": " + error);
      std::fprintf(stderr, "VANTREL_SETTINGS_UNREADABLE path=%s error=%s\n", file_.c_str(), error.c_str());
      return;
    }
    case FileRead::Outcome::read: break;
  }
  try {
    replaceAll(parseSettings(contents.bytes));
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
  const FileRead contents = readWholeFile(file_);
  switch (contents.outcome) {
    case FileRead::Outcome::missing: replaceAll({}); return {};
    case FileRead::Outcome::failed:
      return Unexpected{failure(SettingsError::Kind::readFailed,
                                "Cannot read " + file_.string() + ": " + errnoText(contents.errorNumber))};
    case FileRead::Outcome::read: break;
  }
  try {
    replaceAll(parseSettings(contents.bytes));
    return {};
  } catch (const json::DecodingError& decoding) {
    return Unexpected{failure(SettingsError::Kind::corruptFile,
                              "Settings file " + file_.string() + " is not valid (" + decoding.what() + ")")};
  }
}

Status<SettingsError> FileSettingsStore::persist(const SettingValues& values) {
  if (writesRefused_)
    return Unexpected{failure(SettingsError::Kind::unavailable, "Settings are not saved: " + file_.string() +
                                                                    " could not be read and is left untouched")};
  std::string text;
  try {
    text = encodeSettings(values);
  } catch (const json::EncodingError& encoding) {
    return Unexpected{failure(SettingsError::Kind::writeFailed, encoding.what())};
  }
  return writeAtomically(file_, text);
}

}  // namespace vantrel
