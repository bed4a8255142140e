#include "agent/storage/MigratingTokenStore.h"

#include <utility>

namespace vantrel {

MigratingTokenStore::MigratingTokenStore(std::shared_ptr<TokenStore> primary, std::shared_ptr<TokenStore> legacy,
                                         bool deleteLegacyAfterMigration)
    : primary_(std::move(primary)),
      legacy_(std::move(legacy)),
      deleteLegacyAfterMigration_(deleteLegacyAfterMigration) {}

bool MigratingTokenStore::legacyKnownAbsent(VantrelTokenKey key) const {
  std::lock_guard lock(lock_);
  return legacyAbsent_.contains(key);
}

void MigratingTokenStore::noteLegacyAbsent(VantrelTokenKey key) {
  std::lock_guard lock(lock_);
  legacyAbsent_.insert(key);
}

void MigratingTokenStore::dropLegacy(VantrelTokenKey key) {
  // A failure is deliberately ignored: the value is safe in the primary
  // store, and the deletion is tried again at the next read or write of the
  // key.
  if (legacy_->remove(key)) noteLegacyAbsent(key);
}

Result<std::optional<std::string>, TokenStoreError> MigratingTokenStore::read(VantrelTokenKey key) {
  auto current = primary_->read(key);
  if (!current) return current;
  const bool legacyAbsent = legacyKnownAbsent(key);
  if (current->has_value()) {
    if (deleteLegacyAfterMigration_ && !legacyAbsent) dropLegacy(key);
    return current;
  }
  if (legacyAbsent) return current;
  auto old = legacy_->read(key);
  if (!old) return old;
  if (!old->has_value()) {
    noteLegacyAbsent(key);
    return old;
  }
  if (auto copied = primary_->write(**old, key); !copied) return Unexpected{copied.error()};
  if (deleteLegacyAfterMigration_) dropLegacy(key);
  return old;
}

Status<TokenStoreError> MigratingTokenStore::write(std::string_view value, VantrelTokenKey key) {
  if (auto written = primary_->write(value, key); !written) return written;
  if (deleteLegacyAfterMigration_ && !legacyKnownAbsent(key)) dropLegacy(key);
  return {};
}

Status<TokenStoreError> MigratingTokenStore::remove(VantrelTokenKey key) {
  if (auto removed = primary_->remove(key); !removed) return removed;
  dropLegacy(key);
  return {};
}

}  // namespace vantrel
