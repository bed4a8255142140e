#pragma once
// The Local Pairing Codes this controller typed for its hosts. A code is a
// secret that lets its holder pair with the host, so it lives in the token
// store (one JSON object under localPairingCodes), keyed by the settings key
// older releases kept it under in the clear: "vantrel.localPairingCode.v1."
// + host id, or "vantrel.localPairingCode.physical.v1." + the physical
// identity. Codes still found in the settings move here on first use and
// leave the settings.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

class LocalPairingCodeStore {
 public:
  static constexpr std::string_view kHostPrefix = "vantrel.localPairingCode.v1.";
  static constexpr std::string_view kPhysicalPrefix = "vantrel.localPairingCode.physical.v1.";
  // Bounds of the stored record: a code store is never an unbounded list.
  static constexpr std::size_t kMaximumEntries = 256;
  static constexpr std::size_t kMaximumKeyBytes = 512;
  static constexpr std::size_t kMaximumValueBytes = 64;

  // Both stores must outlive this object.
  LocalPairingCodeStore(TokenStore& tokens, SettingsStore& legacyDefaults)
      : tokens_(&tokens), defaults_(&legacyDefaults) {}

  // The text stored under a key, untrimmed; absent when none (or unreadable).
  std::optional<std::string> value(const std::string& key);
  // Writes one entry; false when the token store refused it (the old value stays).
  bool setValue(const std::string& key, const std::string& code);
  void remove(const std::string& key);
  // Every entry whose key starts with `prefix`.
  std::map<std::string, std::string> entries(std::string_view prefix);

 private:
  std::map<std::string, std::string> load();
  bool save(const std::map<std::string, std::string>& entries);
  void migrateFromDefaults(std::map<std::string, std::string>& entries);

  TokenStore* tokens_;
  SettingsStore* defaults_;
  bool migrated_ = false;
};

}  // namespace vantrel
