#pragma once
// User defaults kept in one JSON file, by default
// $XDG_CONFIG_HOME/vantrel/settings.json (~/.config/vantrel/settings.json).
//
// The file is read once at construction and rewritten whole after every
// change: a temporary file created 0600, synced, then renamed over the old
// one, so a reader sees the old contents or the new, never a mix. Folders are
// created 0700. A file that does not parse is moved aside and the store starts
// empty; a file that cannot be read is left alone and the store does not write
// over it.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/settings/SettingsStore.h"
#include "core/util/Result.h"

namespace vantrel {

class FileSettingsStore final : public MemorySettingsStore {
 public:
  static constexpr const char* kFolderName = "vantrel";
  static constexpr const char* kFileName = "settings.json";

  explicit FileSettingsStore(std::filesystem::path file);

  // The user's settings file from the environment; absent without a usable
  // XDG_CONFIG_HOME or HOME.
  static std::optional<std::filesystem::path> defaultPath();
  // Opens the user's settings file. Refused in a test process, which must
  // never touch the owner's real settings.
  static Result<std::unique_ptr<FileSettingsStore>, SettingsError> openDefault();

  const std::filesystem::path& path() const { return file_; }

  // What went wrong reading the file at construction, if anything: the
  // message names where a corrupt file was moved.
  std::optional<SettingsError> loadProblem() const;

  // Reads the file again (another process may have changed it) and notifies
  // the keys whose values changed. On failure the current values stay.
  Status<SettingsError> reload();

 protected:
  Status<SettingsError> persist(const SettingValues& values) override;

 private:
  const std::filesystem::path file_;
  std::optional<SettingsError> loadProblem_;
  // Set when the file exists but could not be read: writing would destroy it.
  bool writesRefused_ = false;
};

}  // namespace vantrel
