// The account-based split of found hosts: which Macs are shown, the saved
// routes' host protocols and the route label; the Local Pairing Codes the
// legacy path proves itself with, their entry and submission, and their
// retirement once a host requires local authorization version 2.
#include "controller/model/LocalPairingCodes.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/Ordering.h"
#include "core/util/Text.h"

namespace vantrel {

// ---- account-based local access ----

// ---- Local Pairing Codes ----

ModelResult<std::string> VantrelAppModel::storedLocalPairingCode(const LocalNetworkMac& mac) {
  // The Mac's own code first: typed for it, saved for it, or saved for this
  // physical Mac (stored again when found).
  auto own = legacyLocalPairingCode(mac, false);
  if (!own) return Unexpected{own.error()};
  if (!own->empty()) return *own;
  if (localAuthorizationV2Path(mac).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return std::string();
  if (isLocalFirstContact(mac)) return std::string();
  // A controller that holds one code for all its Macs uses it for this one too.
  auto sole = soleLocalPairingCode(credentials_.localPairingCodes().entries(kLocalPairingCodePrefix));
  if (!sole) return std::string();
  storeLocalPairingCode(*sole, mac);
  return *sole;
}

LocalPairingCodeLookup VantrelAppModel::localPairingCode(const std::string& deviceId) {
  return lookUpLocalPairingCode(localPairingCodeEntryDraft.peek(), deviceId,
                                credentials_.localPairingCodes().value(std::string(kLocalPairingCodePrefix) + deviceId),
                                importedLocalPairingCode.peek());
}

bool VantrelAppModel::hasSubmittableLocalPairingCode(const std::string& deviceId) {
  return localPairingCode(deviceId).isSubmittable();
}

std::optional<LocalNetworkMac> VantrelAppModel::knownLocalNetworkMac(const std::string& deviceId) const {
  if (const auto& selected = selectedLocalMac.peek(); selected && selected->device.id == deviceId) return selected;
  for (const auto* list : {&discovery_.localNetworkMacs.peek(), &discovery_.localNetworkHiddenMacs.peek()}) {
    for (const auto& mac : *list) {
      if (mac.device.id == deviceId) return mac;
    }
  }
  return std::nullopt;
}

asio::awaitable<bool> VantrelAppModel::submitLocalPairingCode(Device device) {
  auto self = shared_from_this();
  const std::string name = localPairingHostName(device);
  auto refuse = [&](std::string message) {
    lastMessage.set(std::move(message));
    return false;
  };
  const auto mac = knownLocalNetworkMac(device.id);
  if (!mac)
    co_return refuse(name + " is not answering on this Wi-Fi. Open it there, then enter its Local Pairing Code.");
  if (localAuthorizationV2Path(*mac).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) {
    co_return refuse(name + " no longer accepts a Local Pairing Code. Update Vantrel on both ends.");
  }
  using Kind = LocalPairingCodeLookup::Kind;
  const auto lookup = localPairingCode(device.id);
  switch (lookup.kind) {
    case Kind::invalidEntry:
      co_return refuse("A Local Pairing Code is 8 digits. Check the code on " + name + " and enter it again.");
    case Kind::saved:
      co_return refuse("Enter the 8 digits shown on " + name + " to replace its saved Local Pairing Code.");
    case Kind::missing: co_return refuse("Enter the 8 digits shown on " + name + " to pair with it.");
    case Kind::entered:
    case Kind::imported: break;
  }
  // A code that cannot be kept stays in the field to try again.
  if (!storeLocalPairingCode(lookup.code, *mac)) co_return false;
  if (auto marked = localPairingDefaults_.setBool(std::string(kAttendedLocalPairingPrefix) + device.id, true);
      !marked) {
    lastMessage.set("Could not save that " + name + " was paired here: " + marked.error().message);
  }
  clearLocalPairingCodeEntryDraft(device.id);
  if (lookup.kind == Kind::imported) importedLocalPairingCode.set(std::nullopt);
  attendedLocalPairingHostId.set(std::nullopt);
  co_await prepareLocalNetworkRoute(*mac, false);
  co_return true;
}

}  // namespace vantrel
