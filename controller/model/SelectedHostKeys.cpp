#include "controller/model/SelectedHostKeys.h"

namespace vantrel {

ModelResult<SealingPeer> sealingPeer(SelectedHostKeys& keys, std::string_view missingKey) {
  const auto device = keys.selectedHostDevice();
  if (!device || !device->publicKey) return Unexpected{ModelError::described(std::string(missingKey))};
  if (auto trusted = keys.checkTrustedDeviceKey(*device); !trusted) return Unexpected{trusted.error()};
  auto identity = keys.controllerDeviceIdentity();
  if (!identity) return Unexpected{identity.error()};
  return SealingPeer{std::move(*identity), *device->publicKey};
}

}  // namespace vantrel
