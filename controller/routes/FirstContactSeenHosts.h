#pragma once
// The hosts the controller already knew when it first recorded them: seeded
// once at start-up from the pinned host keys, the legacy fences and the
// stored Local Pairing Codes, then only read.

#include <functional>
#include <set>
#include <string>
#include <variant>

#include "controller/routes/ModelError.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

using HostIdProvider = std::function<ModelResult<std::set<std::string>>()>;

class VantrelLocalFirstContactSeenHosts {
 public:
  // The store must outlive this value.
  explicit VantrelLocalFirstContactSeenHosts(TokenStore& tokenStore) : tokenStore_(&tokenStore) {}

  ModelResult<std::set<std::string>> load() const;
  ModelResult<bool> contains(std::string_view hostId) const;
  // Writes the record once: nothing when any record is stored.
  ModelStatus seedIfNeeded(const HostIdProvider& first, const HostIdProvider& second,
                           const HostIdProvider& third) const;

 private:
  TokenStore* tokenStore_;
};

}  // namespace vantrel
