#include "agent/local/LocalIdentifiers.h"

#include "core/approval/KeyFingerprint.h"
#include "core/model/LocalControlPlane.h"

namespace vantrel {

std::string localControllerId(std::string_view controllerPublicKey) {
  return "local-controller-" + compactKeyFingerprint(controllerPublicKey);
}

std::string accountControllerId(std::string_view controllerPublicKey) {
  return "account-controller-" + compactKeyFingerprint(controllerPublicKey);
}

std::string localDeviceId(std::string_view hostPublicKeyBase64URL) {
  return std::string(localControlPlane::kDeviceIdPrefix) + compactKeyFingerprint(hostPublicKeyBase64URL);
}

}  // namespace vantrel
