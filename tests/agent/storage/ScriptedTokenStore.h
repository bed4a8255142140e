#pragma once
// An in-memory store whose operations can be made to fail, for the stores
// and factory that combine other stores.

#include <map>
#include <optional>
#include <string>

#include "core/storage/TokenStore.h"

namespace vantrel::test {

class ScriptedTokenStore final : public TokenStore {
 public:
  std::optional<TokenStoreError> readFailure;
  std::optional<TokenStoreError> writeFailure;
  std::optional<TokenStoreError> removeFailure;
  int reads = 0;
  int removes = 0;

  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override {
    ++reads;
    if (readFailure) return Unexpected{*readFailure};
    auto found = values.find(key);
    if (found == values.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
  }
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override {
    if (writeFailure) return Unexpected{*writeFailure};
    values[key] = std::string(value);
    return {};
  }
  Status<TokenStoreError> remove(VantrelTokenKey key) override {
    ++removes;
    if (removeFailure) return Unexpected{*removeFailure};
    values.erase(key);
    return {};
  }

  std::optional<std::string> value(VantrelTokenKey key) const {
    auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  std::map<VantrelTokenKey, std::string> values;
};

}  // namespace vantrel::test
