#include "platform/keychain/KeyringOrFileTokenStore.h"

#include "core/storage/FileTokenStore.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

OpenedTokenStore openKeyringOrFileTokenStore(std::shared_ptr<TokenStore> keyring, const std::filesystem::path& folder) {
  std::string keyringProblem;
  if (keyring) {
    auto probe = keyring->read(VantrelTokenKey::devicePrivateKey);
    // A keyring that answers with an error (locked, access denied) still
    // holds what was kept there.
    if (probe || probe.error().kind() != TokenStoreError::Kind::unavailable) return {std::move(keyring), "the keyring"};
    keyringProblem = " (" + probe.error().description() + ")";
  }
  auto opened = FileTokenStore::open(folder);
  if (!opened)
    return {nullptr, "The token store in " + folder.string() + " cannot be used: " + opened.error().description()};
  if (auto made = createPrivateDirectories(folder); !made)
    return {nullptr, "The token store in " + folder.string() + " cannot be made: " + made.error().message};
  return {std::make_shared<FileTokenStore>(std::move(*opened)), "the folder " + folder.string() + keyringProblem};
}

}  // namespace vantrel
