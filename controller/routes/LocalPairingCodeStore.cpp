#include "controller/routes/LocalPairingCodeStore.h"

#include <variant>
#include <vector>

#include "core/json/Json.h"

namespace vantrel {
namespace {

bool isCodeKey(std::string_view key) {
  return key.starts_with(LocalPairingCodeStore::kHostPrefix) || key.starts_with(LocalPairingCodeStore::kPhysicalPrefix);
}

bool fits(const std::string& key, const std::string& value) {
  return !key.empty() && key.size() <= LocalPairingCodeStore::kMaximumKeyBytes &&
         value.size() <= LocalPairingCodeStore::kMaximumValueBytes;
}

}  // namespace

std::map<std::string, std::string> LocalPairingCodeStore::load() {
  std::map<std::string, std::string> entries;
  if (auto stored = tokens_->read(VantrelTokenKey::localPairingCodes); stored && *stored) {
    if (auto decoded = json::decode<std::map<std::string, std::string>>(**stored)) {
      for (auto& [key, value] : *decoded) {
        if (isCodeKey(key) && fits(key, value) && entries.size() < kMaximumEntries) entries[key] = std::move(value);
      }
    }
  }
  if (!migrated_) migrateFromDefaults(entries);
  return entries;
}

void LocalPairingCodeStore::migrateFromDefaults(std::map<std::string, std::string>& entries) {
  std::vector<std::string> moved;
  for (const auto& [key, value] : defaults_->snapshot()) {
    if (!isCodeKey(key)) continue;
    const auto* text = std::get_if<std::string>(&value);
    if (!text) continue;
    moved.push_back(key);
    // A code already kept here wins over the clear copy left behind.
    if (!entries.count(key) && fits(key, *text) && entries.size() < kMaximumEntries) entries[key] = *text;
  }
  if (moved.empty()) {
    migrated_ = true;
    return;
  }
  // The clear copies go only once the token store holds the codes.
  if (!save(entries)) return;
  for (const auto& key : moved) (void)defaults_->remove(key);
  migrated_ = true;
}

bool LocalPairingCodeStore::save(const std::map<std::string, std::string>& entries) {
  auto text = json::encode(entries);
  if (!text) return false;
  return tokens_->write(*text, VantrelTokenKey::localPairingCodes).ok();
}

std::optional<std::string> LocalPairingCodeStore::value(const std::string& key) {
  auto entries = load();
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

bool LocalPairingCodeStore::setValue(const std::string& key, const std::string& code) {
  if (!isCodeKey(key) || !fits(key, code)) return false;
  auto entries = load();
  if (!entries.count(key) && entries.size() >= kMaximumEntries) {
    // The oldest-looking entry makes room: host ids carry no age, so the
    // first one in key order goes.
    entries.erase(entries.begin());
  }
  entries[key] = code;
  return save(entries);
}

void LocalPairingCodeStore::remove(const std::string& key) {
  auto entries = load();
  if (entries.erase(key) == 0) return;
  (void)save(entries);
}

std::map<std::string, std::string> LocalPairingCodeStore::entries(std::string_view prefix) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : load()) {
    if (key.starts_with(prefix)) out.emplace(key, value);
  }
  return out;
}

}  // namespace vantrel
