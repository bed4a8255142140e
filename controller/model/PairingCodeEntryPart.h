#pragma once
// The Local Pairing Code as the detail screen enters and submits it: which
// code the field stands for, the code a Mac on the legacy path is reached
// with, and the submission that stores a typed or imported code and prepares
// the Mac's route. Main actor only; its operation runs inside a model
// operation, which keeps the model alive.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "controller/model/LocalPairingCodes.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

class LocalCredentialsPart;
class LocalAccessPart;
class LocalDiscoveryPart;
class RouteChoicePart;

// The model's observable state the entry reads and writes.
struct PairingCodeEntryState {
  Observable<std::optional<std::string>>& lastMessage;
  Observable<std::optional<LocalPairingCodeEntry>, true>& localPairingCodeEntryDraft;
  Observable<std::optional<std::string>>& importedLocalPairingCode;
  Observable<std::optional<std::string>>& attendedLocalPairingHostId;
  Observable<std::optional<LocalNetworkMac>>& selectedLocalMac;
};

class PairingCodeEntryPart {
  PairingCodeEntryState state_;
  LocalCredentialsPart& credentials_;
  LocalAccessPart& access_;
  const LocalDiscoveryPart& discovery_;
  RouteChoicePart& routeChoice_;
  SettingsStore& localPairingDefaults_;

 public:
  PairingCodeEntryPart(PairingCodeEntryState state, LocalCredentialsPart& credentials, LocalAccessPart& access,
                       const LocalDiscoveryPart& discovery, RouteChoicePart& routeChoice,
                       SettingsStore& localPairingDefaults)
      : state_(state),
        credentials_(credentials),
        access_(access),
        discovery_(discovery),
        routeChoice_(routeChoice),
        localPairingDefaults_(localPairingDefaults) {}
  PairingCodeEntryPart(const PairingCodeEntryPart&) = delete;
  PairingCodeEntryPart& operator=(const PairingCodeEntryPart&) = delete;

  // The code this Mac is reached with on the legacy path ("" when none); a
  // found code is stored for it again.
  ModelResult<std::string> storedLocalPairingCode(const LocalNetworkMac& mac);
  LocalPairingCodeLookup localPairingCode(const std::string& deviceId);
  bool hasSubmittableLocalPairingCode(const std::string& deviceId) {
    return localPairingCode(deviceId).isSubmittable();
  }
  std::optional<LocalNetworkMac> knownLocalNetworkMac(const std::string& deviceId) const;
  // False, with the reason in `lastMessage`, when nothing was submitted.
  asio::awaitable<bool> submitLocalPairingCode(Device device);
};

}  // namespace vantrel
