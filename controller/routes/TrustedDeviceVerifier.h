#pragma once
// Whether a host's public key is the one the controller trusts for it: a pin
// made on first use, an enrollment under the host's Local Pairing Code, or a
// key local authorization already bound. Positive answers are remembered for
// the live session only.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "controller/routes/ModelError.h"
#include "core/model/Devices.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

enum class TrustedDeviceKeyMode { pinOnFirstUse, requirePinnedKey, verifiedByLocalAuthorization };

// A host and identity key that local authorization stands behind.
struct LocalAuthorizationHostKey {
  std::string hostId;
  std::string hostIdentityKey;
};

// How a host's key is checked: pinned on first use while the record of seen
// hosts is sound; otherwise accepted only when local authorization stands
// behind this very host and key (the one it is verifying, or the one its
// live session is bound to), and else only when pinned already.
TrustedDeviceKeyMode trustedDeviceKeyModeFor(const Device& device, bool firstContactRecordSeeded,
                                             const std::optional<LocalAuthorizationHostKey>& verificationTarget,
                                             const std::optional<LocalAuthorizationHostKey>& boundSession);

class VantrelTrustedDeviceVerifier {
 public:
  using PairingCodeLookup = std::function<ModelResult<std::optional<std::string>>()>;

  // The store must outlive the verifier.
  explicit VantrelTrustedDeviceVerifier(TokenStore& store) : store_(&store) {}

  const std::optional<std::string>& sessionID() const { return sessionID_; }
  void setSessionID(const std::optional<std::string>& id);
  void clearVerifiedKeys() { verifiedKeys_.clear(); }
  std::size_t verifiedKeyCount() const { return verifiedKeys_.size(); }

  // The fingerprint of a key trusted for the first time by this call, or
  // nothing when it was trusted already.
  ModelResult<std::optional<std::string>> verifyTrustedDevice(const Device& device, TrustedDeviceKeyMode mode,
                                                              const PairingCodeLookup& pairingCode);

 private:
  TokenStore* store_;
  std::optional<std::string> sessionID_;
  std::set<std::pair<std::string, std::string>> verifiedKeys_;
};

}  // namespace vantrel
