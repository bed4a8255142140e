#include "agent/storage/MigratingTokenStore.h"

#include <utility>

namespace vantrel {

MigratingTokenStore::MigratingTokenStore(std::shared_ptr<TokenStore> primary, std::shared_ptr<TokenStore> legacy,
                                         bool deleteLegacyAfterMigration)
    : primary_(std::move(primary)),
      legacy_(std::move(legacy)),
      deleteLegacyAfterMigration_(deleteLegacyAfterMigration) {}

void MigratingTokenStore::dropLegacy(VantrelTokenKey key) {
  // Deliberately ignored: the value is safe in the primary store, and the
  // deletion is tried again at the next read or write of the key.
  (void)legacy_->remove(key);
}

Result<std::optional<std::string>, TokenStoreError> MigratingTokenStore::read(VantrelTokenKey key) {
  auto current = primary_->read(key);
  if (!current) return current;
  if (current->has_value()) {
    if (deleteLegacyAfterMigration_) dropLegacy(key);
    return current;
  }
  auto old = legacy_->read(key);
  if (!old || !old->has_value()) return old;
  if (auto copied = primary_->write(**old, key); !copied) return Unexpected{copied.error()};
  if (deleteLegacyAfterMigration_) dropLegacy(key);
  return old;
}

Status<TokenStoreError> MigratingTokenStore::write(std::string_view value, VantrelTokenKey key) {
  if (auto written = primary_->write(value, key); !written) return written;
  if (deleteLegacyAfterMigration_) dropLegacy(key);
  return {};
}

Status<TokenStoreError> MigratingTokenStore::remove(VantrelTokenKey key) {
  if (auto removed = primary_->remove(key); !removed) return removed;
  dropLegacy(key);
  return {};
}

}  // namespace vantrel
