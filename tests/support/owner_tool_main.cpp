// The owner's side of a running agent, for tests and load runs that drive
// the real executable: read its pairing code and approve the controller keys
// waiting under it, through the agent's own token-store folder.
//
//   vantrel-test-owner <token-dir> pairing-code
//   vantrel-test-owner <token-dir> approve        (pairing code, direct
//                                                 access and the signed-in
//                                                 account; prints how many)
//   vantrel-test-owner new-controller-key          (a fresh public key)
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/storage/FileTokenStore.h"

using namespace vantrel;

namespace {

int usage() {
  std::fprintf(stderr, "usage: vantrel-test-owner <token-dir> pairing-code|approve | new-controller-key\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "new-controller-key") {
    std::printf("%s\n", DeviceIdentity::generate().publicKeyBase64URL().c_str());
    return 0;
  }
  if (argc != 3) return usage();
  auto store = FileTokenStore::open(argv[1]);
  if (!store) {
    std::fprintf(stderr, "token store: %s\n", store.error().description().c_str());
    return 1;
  }
  auto code = store->read(VantrelTokenKey::localPairingCode);
  if (!code || !*code) {
    std::fprintf(stderr, "no pairing code stored\n");
    return 1;
  }
  const std::string command = argv[2];
  if (command == "pairing-code") {
    std::printf("%s\n", (*code)->c_str());
    return 0;
  }
  if (command != "approve") return usage();
  VantrelControllerApproval ledger(*store);
  using Kind = VantrelControllerApproval::CredentialKind;
  std::vector<std::pair<Kind, std::string>> credentials{{Kind::localPairingCode, **code}};
  if (auto secret = store->read(VantrelTokenKey::directAccessSecret); secret && *secret) {
    credentials.emplace_back(Kind::directAccessSecret, **secret);
  }
  if (auto owner = store->read(VantrelTokenKey::accountOwnerId); owner && *owner) {
    credentials.emplace_back(Kind::accountOwner, **owner);
  }
  int approved = 0;
  for (const auto& [kind, secret] : credentials) {
    auto bucket = ledger.credentialIdentity(kind, secret);
    if (!bucket) {
      std::fprintf(stderr, "ledger: %s\n", bucket.error().description().c_str());
      return 1;
    }
    for (const auto& pending : ledger.pendingControllers(*bucket)) {
      if (ledger.approve(*bucket, pending.fingerprint, "owner").ok()) ++approved;
    }
  }
  std::printf("%d\n", approved);
  return 0;
}
