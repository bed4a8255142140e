#pragma once
// A primary store in front of a legacy one. A value found only in the legacy
// store is copied forward on its first read, so migration is lazy and per
// key. Clean-up deletions in the legacy store never fail an operation: a
// failed one leaves the legacy value to be deleted again next time. Only an
// older install writes the legacy store: once a key is known absent there
// (read absent, or deleted), it is not asked again, so the requests that
// read the same keys over and over cost one store, not two.

#include <memory>
#include <mutex>
#include <set>

#include "core/storage/TokenStore.h"

namespace vantrel {

class MigratingTokenStore final : public TokenStore {
 public:
  MigratingTokenStore(std::shared_ptr<TokenStore> primary, std::shared_ptr<TokenStore> legacy,
                      bool deleteLegacyAfterMigration);

  // Primary first; a legacy value is written to the primary before it is
  // given, and a failed write fails the read.
  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override;
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override;
  // Removes from the primary, then from the legacy store whatever the flag.
  Status<TokenStoreError> remove(VantrelTokenKey key) override;
  // The primary's: the legacy store is read only until a key is known
  // absent there, and such a read looks on its own.
  TokenStoreReadRun readTogether() override { return primary_->readTogether(); }

  const std::shared_ptr<TokenStore>& primary() const { return primary_; }
  const std::shared_ptr<TokenStore>& legacy() const { return legacy_; }
  bool deleteLegacyAfterMigration() const { return deleteLegacyAfterMigration_; }

 private:
  void dropLegacy(VantrelTokenKey key);
  bool legacyKnownAbsent(VantrelTokenKey key) const;
  void noteLegacyAbsent(VantrelTokenKey key);

  std::shared_ptr<TokenStore> primary_;
  std::shared_ptr<TokenStore> legacy_;
  bool deleteLegacyAfterMigration_;
  mutable std::mutex lock_;
  std::set<VantrelTokenKey> legacyAbsent_;
};

}  // namespace vantrel
