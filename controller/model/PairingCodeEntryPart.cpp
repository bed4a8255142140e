// The Local Pairing Code entry: the field's code, the stored code of a Mac
// on the legacy path, and its submission.
#include "controller/model/PairingCodeEntryPart.h"

#include "controller/model/LocalAccessPart.h"
#include "controller/model/LocalCredentialsPart.h"
#include "controller/model/LocalDiscoveryPart.h"
#include "controller/model/RouteChoicePart.h"
#include "core/util/Text.h"

namespace vantrel {

ModelResult<std::string> PairingCodeEntryPart::storedLocalPairingCode(const LocalNetworkMac& mac) {
  // The Mac's own code first: typed for it, saved for it, or saved for this
  // physical Mac (stored again when found).
  auto own = routeChoice_.legacyLocalPairingCode(mac, false);
  if (!own) return Unexpected{own.error()};
  if (!own->empty()) return *own;
  if (credentials_.localAuthorizationV2Path(mac).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy)
    return std::string();
  if (access_.isLocalFirstContact(mac)) return std::string();
  // A controller that holds one code for all its Macs uses it for this one too.
  auto sole =
      soleLocalPairingCode(credentials_.localPairingCodes().entries(LocalCredentialsPart::kLocalPairingCodePrefix));
  if (!sole) return std::string();
  credentials_.storeLocalPairingCode(*sole, mac);
  return *sole;
}

LocalPairingCodeLookup PairingCodeEntryPart::localPairingCode(const std::string& deviceId) {
  return lookUpLocalPairingCode(
      state_.localPairingCodeEntryDraft.peek(), deviceId,
      credentials_.localPairingCodes().value(std::string(LocalCredentialsPart::kLocalPairingCodePrefix) + deviceId),
      state_.importedLocalPairingCode.peek());
}

std::optional<LocalNetworkMac> PairingCodeEntryPart::knownLocalNetworkMac(const std::string& deviceId) const {
  if (const auto& selected = state_.selectedLocalMac.peek(); selected && selected->device.id == deviceId)
    return selected;
  for (const auto* list : {&discovery_.localNetworkMacs.peek(), &discovery_.localNetworkHiddenMacs.peek()}) {
    for (const auto& mac : *list) {
      if (mac.device.id == deviceId) return mac;
    }
  }
  return std::nullopt;
}

asio::awaitable<bool> PairingCodeEntryPart::submitLocalPairingCode(Device device) {
  const std::string name = localPairingHostName(device);
  auto refuse = [&](std::string message) {
    state_.lastMessage.set(std::move(message));
    return false;
  };
  const auto mac = knownLocalNetworkMac(device.id);
  if (!mac)
    co_return refuse(name + " is not answering on this Wi-Fi. Open it there, then enter its Local Pairing Code.");
  if (credentials_.localAuthorizationV2Path(*mac).kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) {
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
  if (!credentials_.storeLocalPairingCode(lookup.code, *mac)) co_return false;
  if (auto marked = localPairingDefaults_.setBool(
          std::string(LocalCredentialsPart::kAttendedLocalPairingPrefix) + device.id, true);
      !marked) {
    state_.lastMessage.set("Could not save that " + name + " was paired here: " + marked.error().message);
  }
  credentials_.clearLocalPairingCodeEntryDraft(device.id);
  if (lookup.kind == Kind::imported) state_.importedLocalPairingCode.set(std::nullopt);
  state_.attendedLocalPairingHostId.set(std::nullopt);
  co_await routeChoice_.prepareLocalNetworkRoute(*mac, false);
  co_return true;
}

}  // namespace vantrel
