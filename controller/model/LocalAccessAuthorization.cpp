// How the controller proves itself to a local Mac before it talks to it:
// the legacy path (a direct token or the Mac's Local Pairing Code) or a
// version-2 authorized session.
#include <utility>

#include "controller/model/LocalAccessPart.h"
#include "controller/routes/DeviceProbe.h"
#include "core/localauth/ControllerAuthorization.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

using LAError = VantrelLocalAuthorizationError;

// From discovery on, the protocol's own refusals keep their case and
// everything else is a failed authorization.
ModelError mappedV2Error(const ModelError& error) {
  if (const auto* own = error.as<VantrelLocalAuthorizationError>()) return ModelError(*own);
  return ModelError(LAError::authorizationFailed);
}

bool discoveryFitsMode(const VantrelDiscoveredHost& host) {
  using Mode = VantrelLocalAuthorizationRolloutMode;
  if (host.protocolVersion != 2 || host.rolloutMode == Mode::disabled) return false;
  if (host.protocolFloor != 1 && host.protocolFloor != 2) return false;
  return (host.protocolFloor == 2) == (host.rolloutMode == Mode::requireV2);
}

}  // namespace

asio::awaitable<ModelResult<LocalNetworkMac>> LocalAccessPart::prepareLocalAuthorizationV2(LocalNetworkMac mac) {
  std::optional<std::string> key;
  if (mac.device.publicKey) key = trimmedString(*mac.device.publicKey);
  const auto path = credentials_.localAuthorizationV2Path(mac);
  if (path.kind() == VantrelLocalAuthorizationV2Path::Kind::refused) co_return Unexpected{ModelError(path.error())};

  if (path.kind() == VantrelLocalAuthorizationV2Path::Kind::legacy) co_return co_await prepareLegacyLocalAccess(mac);

  // Version 2.
  if (!key || key->empty()) co_return Unexpected{ModelError(LAError::pairingRequired)};
  {
    auto remembered = std::exchange(sessions_.localAuthorizationV2VerificationTarget,
                                    LocalAuthorizationV2VerificationTarget{mac.device.id, *key});
    auto trusted = credentials_.checkTrustedDeviceKey(mac.device);
    sessions_.localAuthorizationV2VerificationTarget = std::move(remembered);
    if (!trusted) co_return Unexpected{trusted.error()};
  }
  const std::string hostId = trimmedString(mac.device.id);
  if (hostId.empty()) co_return Unexpected{ModelError(LAError::pairingRequired)};
  const auto& current = sessions_.localAuthorizationV2Session;
  if (current && current->hostId == hostId && current->hostIdentityKey == *key) co_return mac;
  if (!sessions_.pendingLocalAuthorizationV2SessionEnds().hasCapacity(current ? 2 : 1))
    co_return Unexpected{ModelError(LAError::resultUncertain)};
  if (!mac.localAuthorizationV2URL) co_return Unexpected{ModelError(LAError::updateRequired)};

  auto stored = tokens_.read(VantrelTokenKey::authSessionToken);
  if (!stored) co_return Unexpected{ModelError(stored.error())};
  const std::string accountToken = trimmedString(stored->value_or(""));
  if (accountToken.empty()) co_return Unexpected{ModelError(LAError::authorizationFailed)};
  auto binding = account_.bindingFor(accountToken);
  if (!binding) co_return Unexpected{binding.error()};
  auto made = VantrelLocalAuthorizationController::make(tokens_, accountToken, *binding, api_, services_.transport(),
                                                        services_.main.asioExecutor(), services_.clock, nullptr);
  if (!made) {
    const auto& error = made.error();
    if (const auto* own = std::get_if<VantrelLocalAuthorizationError>(&error)) co_return Unexpected{ModelError(*own)};
    co_return Unexpected{ModelError(std::get<TokenStoreError>(error))};
  }
  if (auto fenced = credentials_.fenceStore().recordFence(hostId, *key); !fenced)
    co_return Unexpected{ModelError(fenced.error())};

  // From here on the legacy path stays closed to this host.
  auto discovered = co_await discoverLocalAuthorizationV2Host(*mac.localAuthorizationV2URL, services_.transport());
  if (!discovered) co_return Unexpected{mappedV2Error(discovered.error())};
  if (discovered->hostId != hostId || discovered->hostIdentityKey != *key ||
      !sameLocalAuthorizationOrigin(discovered->authorizationURL, *mac.localAuthorizationV2URL)) {
    co_return Unexpected{ModelError(LAError::pairingRequired)};
  }
  if (!discoveryFitsMode(*discovered)) co_return Unexpected{ModelError(LAError::updateRequired)};
  sessions_.localAuthorizationV2Controller = *made;

  auto enrolled = co_await (*made)->enroll(*discovered, hostId, *key);
  if (!enrolled) co_return Unexpected{ModelError(enrolled.error())};
  if (!co_await sessions_.requireLocalUnlock("Unlock Vantrel to authorize Local control of this Mac.")) {
    co_return Unexpected{ModelError(LAError::authorizationFailed)};
  }
  auto opened = co_await (*made)->openSession(*enrolled, VantrelLocalAuthorizationIntent::fullControl);
  if (!opened) co_return Unexpected{ModelError(opened.error())};
  auto bound = VantrelLocalAuthorizationV2SessionBinding::make(*opened, hostId, *key);
  if (!bound) {
    (void)co_await opened->end();
    co_return Unexpected{ModelError(bound.error())};
  }

  LocalNetworkMac result = mac;
  if (opened->protocolFloor >= 2) {
    // A host that requires version 2 no longer takes this Mac's legacy
    // token or saved routes: they are dropped here.
    if (auto fenced = credentials_.fenceStore().recordFence(hostId, *key); !fenced) {
      co_await sessions_.parkAndEndLocalAuthorizationV2Binding(*bound);
      co_return Unexpected{mappedV2Error(ModelError(fenced.error()))};
    }
    auto retired = retireLegacyLocalCredentials(mac, *opened);
    if (!retired) {
      co_await sessions_.parkAndEndLocalAuthorizationV2Binding(*bound);
      co_return Unexpected{retired.error()};
    }
    result = std::move(*retired);
  }

  const auto previous = sessions_.localAuthorizationV2Session;
  const bool endedPrevious = co_await sessions_.endCurrentLocalAuthorizationV2Session();
  if (!endedPrevious && previous) co_await sessions_.parkAndEndLocalAuthorizationV2Binding(*previous);
  // Another preparation may have bound its own session while this one
  // waited; the one bound last stays, and the one it displaces is ended on
  // the host instead of being dropped unended.
  auto displaced = std::exchange(sessions_.localAuthorizationV2Session, std::move(*bound));
  if (displaced && displaced->entryKey() != sessions_.localAuthorizationV2Session->entryKey()) {
    co_await sessions_.parkAndEndLocalAuthorizationV2Binding(*displaced);
  }
  co_return result;
}

asio::awaitable<ModelStatus> LocalAccessPart::prepareSelectedLocalMacAuthorization() {
  const auto local = selection_.selectedLocalMac.peek();
  if (!local) co_return ModelStatus{};
  auto prepared = co_await prepareLocalAuthorizationV2(*local);
  if (!prepared) co_return Unexpected{prepared.error()};
  selection_.selectedLocalMac.set(*prepared);
  selection_.selectedDevice.set(prepared->device);
  co_return ModelStatus{};
}

ModelResult<LocalNetworkMac> LocalAccessPart::retireLegacyLocalCredentials(const LocalNetworkMac& mac,
                                                                           const VantrelAuthorizedSession& session) {
  const bool requiresV2 =
      session.protocolFloor >= 2 && session.rolloutMode == VantrelLocalAuthorizationRolloutMode::requireV2;
  const bool sameHost = session.hostId == mac.device.id && mac.device.publicKey &&
                        trimmedWhitespaceAndNewlines(*mac.device.publicKey) == session.hostIdentityKey;
  if (!requiresV2 || !sameHost) return Unexpected{ModelError(VantrelLocalAuthorizationError::pairingRequired)};

  const std::string& id = mac.device.id;
  auto& codes = credentials_.localPairingCodes();
  codes.remove(std::string(LocalCredentialsPart::kLocalPairingCodePrefix) + id);
  codes.remove(credentials_.physicalLocalPairingCodeKey(mac));
  codes.remove(std::string(LocalCredentialsPart::kLocalPairingPhysicalPrefix) + id);
  credentials_.clearLocalPairingCodeEntryDraft(id);
  auto routes = routes_.directInternetMacs.peek();
  std::erase_if(routes, [&](const DirectInternetMac& route) { return route.device.id == id; });
  routes_.replaceSavedRoutes(std::move(routes));

  LocalNetworkMac retired = mac;
  retired.directAccessTokenSecret.reset();
  applyUpdatedLocalMac(retired);
  return retired;
}

}  // namespace vantrel
