#pragma once
// Where a program keeps its secrets when nobody hands it a store: the user's
// keyring while its Secret Service answers, else plain files under the data
// home (folder 0700, files 0600), so a machine without a desktop session bus
// still keeps them across runs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/storage/TokenStore.h"

namespace vantrel {

struct OpenedTokenStore {
  // Null when neither store could be opened.
  std::shared_ptr<TokenStore> store;
  // Which store is in use ("the keyring", "the folder <path>"), or why none
  // is (a sentence naming the folder and the reason).
  std::string description;
};

// `keyring` (null: none to try) is asked once for a key; a store that reports
// itself unavailable gives way to the file store over `folder`, whose folder
// is made here so that a home that cannot hold it shows at once.
OpenedTokenStore openKeyringOrFileTokenStore(std::shared_ptr<TokenStore> keyring, const std::filesystem::path& folder);

}  // namespace vantrel
