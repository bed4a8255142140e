#pragma once
// The selected host as the peer of a sealed exchange (a command, a screen
// frame): its public key, checked against the trusted-device record, and
// this controller's identity.

#include <optional>
#include <string>
#include <string_view>

#include "controller/routes/ModelError.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Devices.h"

namespace vantrel {

class SelectedHostKeys {
 public:
  virtual ~SelectedHostKeys() = default;
  virtual std::optional<Device> selectedHostDevice() const = 0;
  virtual ModelStatus checkTrustedDeviceKey(const Device& device) = 0;
  virtual ModelResult<DeviceIdentity> controllerDeviceIdentity() = 0;
};

struct SealingPeer {
  DeviceIdentity identity;
  std::string hostPublicKey;
};

// Fails with `missingKey` when no host is selected or it has no public key,
// and with the check's own error when its key is not the trusted one.
ModelResult<SealingPeer> sealingPeer(SelectedHostKeys& keys, std::string_view missingKey);

}  // namespace vantrel
