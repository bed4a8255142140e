#pragma once
// Ids the local control plane derives from public keys: a prefix and the
// key's fingerprint without ":".

#include <string>
#include <string_view>

namespace vantrel {

// "local-controller-…"
std::string localControllerId(std::string_view controllerPublicKey);
// "account-controller-…"
std::string accountControllerId(std::string_view controllerPublicKey);
// "local-mac-…", from the host's own key.
std::string localDeviceId(std::string_view hostPublicKeyBase64URL);

}  // namespace vantrel
