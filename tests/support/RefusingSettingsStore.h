#pragma once
// A memory settings store whose writes can be made to fail, as a settings
// file on a full or read-only disk fails: the caller is told, the value
// still holds in memory until the process ends.

#include <string>

#include "core/settings/SettingsStore.h"

namespace vantrel::testing {

class RefusingSettingsStore final : public MemorySettingsStore {
 public:
  bool refuseWrites = false;
  std::string reason = "Cannot write settings: No space left on device";

 protected:
  Status<SettingsError> persist(const SettingValues&) override {
    if (refuseWrites) return Unexpected{SettingsError{SettingsError::Kind::writeFailed, reason}};
    return {};
  }
};

}  // namespace vantrel::testing
