#pragma once
// How this controller proves itself to a host: its device identity, the
// trusted-key check of the host it talks to, the local path a host takes
// (legacy or version 2, behind the host's fence), the Local Pairing Codes
// and direct tokens of the legacy path, and the sealed credentials a saved
// route carries. Main actor only. It owns the stores behind these; the
// parts that reach a host hold it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "controller/model/AccountPart.h"
#include "controller/model/LocalDiscoveryPart.h"
#include "controller/model/ModelServices.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/RouteChoicePart.h"
#include "controller/model/RoutesPart.h"
#include "controller/model/SelectedHostKeys.h"
#include "controller/model/SessionsPart.h"
#include "controller/routes/LocalAuthorizationStores.h"
#include "controller/routes/LocalPairingCodeStore.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "controller/routes/TrustedDeviceVerifier.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/ControllerAuthorization.h"
#include "core/model/Devices.h"
#include "core/model/DirectAccess.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

// The model's observable state the credentials read and write.
struct LocalCredentialsState {
  Observable<std::optional<std::string>>& lastMessage;
  Observable<VantrelLocalAuthorizationRolloutMode>& localAuthorizationV2Mode;
  Observable<std::optional<LocalPairingCodeEntry>, true>& localPairingCodeEntryDraft;
  Observable<std::optional<Device>>& selectedDevice;
  Observable<std::optional<LocalNetworkMac>>& selectedLocalMac;
  Observable<std::optional<std::string>>& attendedLocalPairingHostId;
  Observable<std::optional<std::string>>& importedLocalPairingCode;
};

// What a route's API client is made with.
struct RouteClientServices {
  RouteTransportFactory transport;
  const Clock& clock;
  // Where the client decodes replies, off the main actor.
  const VantrelAPIClient::ReplyDecoder& replyDecoder;
};

class LocalCredentialsPart final : public SelectedHostKeys,
                                   public FoundHostRules,
                                   public RouteCredentials,
                                   public ChosenRouteCredentials,
                                   public TypedPairingCodeKeeper {
  LocalCredentialsState state_;
  TokenStore& tokens_;
  SettingsStore& localPairingDefaults_;
  const LocalDiscoveryPart& discovery_;
  const SessionsPart& sessions_;
  const RoutesPart& routes_;
  AccountPart& account_;
  RouteClientServices clients_;

  VantrelLocalAuthorizationV2LegacyFenceStore fenceStore_;
  VantrelTrustedDeviceVerifier trustedDeviceVerifier_;
  LocalPairingCodeStore localPairingCodes_;
  std::optional<DeviceIdentity> cachedDeviceIdentity_;

 public:
  static constexpr std::string_view kLocalPairingCodePrefix = "vantrel.localPairingCode.v1.";
  static constexpr std::string_view kLocalPairingPhysicalPrefix = "vantrel.localPairingCode.physical.v1.";
  static constexpr std::string_view kAttendedLocalPairingPrefix = "vantrel.localAttendedPairing.v1.";

  LocalCredentialsPart(LocalCredentialsState state, TokenStore& tokens, SettingsStore& localPairingDefaults,
                       const LocalDiscoveryPart& discovery, const SessionsPart& sessions, const RoutesPart& routes,
                       AccountPart& account, RouteClientServices clients);
  LocalCredentialsPart(const LocalCredentialsPart&) = delete;
  LocalCredentialsPart& operator=(const LocalCredentialsPart&) = delete;

  VantrelLocalAuthorizationV2LegacyFenceStore& fenceStore() { return fenceStore_; }
  const VantrelLocalAuthorizationV2LegacyFenceStore& fenceStore() const { return fenceStore_; }
  VantrelTrustedDeviceVerifier& trustedDeviceVerifier() { return trustedDeviceVerifier_; }
  LocalPairingCodeStore& localPairingCodes() { return localPairingCodes_; }
  // Why the first-contact record could not be seeded; while set, no host's
  // key is trusted on first contact.
  std::optional<ModelError> firstContactSeedError;

  // ---- identity and the selected host's key ----
  ModelResult<DeviceIdentity> controllerDeviceIdentity() override;
  std::optional<std::string> controllerPublicKeyBase64URL() override;
  std::optional<Device> selectedHostDevice() const override { return state_.selectedDevice.peek(); }
  ModelStatus checkTrustedDeviceKey(const Device& device) override;

  // ---- found hosts ----
  // Shown: with a usable direct token, a saved route or a legacy code, or
  // of this account; else hidden.
  bool isLocalMacVisible(const LocalNetworkMac& mac) override;

  // ---- the local path ----
  // The local path for `mac`: its advertised mode, this controller's mode as
  // it can act on it (version 2 enrolment needs an account session, so a
  // controller that only advertises version 2 and has none pairs the legacy
  // way) and the host's fence.
  VantrelLocalAuthorizationV2Path localAuthorizationV2Path(const LocalNetworkMac& mac) override;
  ModelStatus requireLegacyLocalPathAllowed(const LocalNetworkMac& mac) override;

  // ---- the legacy path's credentials ----
  ModelResult<std::string> legacyLocalDirectAccessCredential(const LocalNetworkMac& mac,
                                                             const std::optional<std::string>& pairingCode,
                                                             std::string* challenge = nullptr);
  // With the code stored for `mac`.
  ModelResult<std::string> legacyLocalDirectAccessToken(const LocalNetworkMac& mac) override {
    return legacyLocalDirectAccessCredential(mac, std::nullopt);
  }
  // With a code the user gave.
  ModelResult<std::string> localPairingRequestToken(const LocalNetworkMac& mac,
                                                    const std::optional<std::string>& pairingCode) override {
    return legacyLocalDirectAccessCredential(mac, pairingCode);
  }
  ModelResult<DirectAccessConfigResponse> openLegacyDirectAccessConfig(
      const EncryptedDirectAccessConfigResponse& sealed, const std::string& credential,
      const LocalNetworkMac& mac) override;
  ModelResult<std::optional<std::string>> legacyLocalPairingCredential(const LocalNetworkMac& mac);

  // ---- saved routes' credentials ----
  ModelResult<std::string> savedRouteAccessToken(const DirectInternetMac& route) override;
  ModelResult<std::string> legacyDirectToken(std::string_view secret, std::string_view baseURL);
  ModelResult<std::string> sealedLocalDirectCredential(std::string_view secret,
                                                       const std::optional<std::string>& hostPublicKey) override;
  VantrelAPIClient routeClient(const std::string& baseURL, std::optional<DeviceIdentity> identity) override;
  // With this controller's identity when it has one.
  VantrelAPIClient makeRouteClient(const std::string& baseURL);

  // ---- Local Pairing Codes ----
  std::string physicalLocalPairingCodeKey(const LocalNetworkMac& mac) const;
  // False, with the reason in `lastMessage`, when the code could not be kept.
  bool storeLocalPairingCode(const std::string& code, const LocalNetworkMac& mac) override;
  ModelResult<std::optional<std::string>> physicalLocalPairingCode(const LocalNetworkMac& mac) override;
  // The code stored for the host, as stored.
  std::optional<std::string> storedLocalPairingCodeText(const std::string& deviceId) override;
  void clearLocalPairingCodeEntryDraft(const std::string& deviceId);
  void importLocalPairingCode(std::string code) override;
  // The code typed for the host ("" when the draft is another host's).
  std::string localPairingCodeDraft(const std::string& deviceId) const;
  void setLocalPairingCodeEntryDraft(std::string code, std::string deviceId);
  bool isAttendedLocalPairingHost(const std::string& hostId) const;
  // Ends the attended pairing of the host, with its typed draft.
  void clearAttendedLocalPairingHost(const std::string& hostId);
  // The Local Pairing Code entry shows for this host (a draft typed for
  // another goes).
  void setAttendedLocalPairingHost(const std::string& hostId);
  // A code that came with a setup link is kept for the Mac chosen next, when
  // that Mac pairs the legacy way and has no code of its own yet.
  void adoptImportedLocalPairingCode(const LocalNetworkMac& mac);
  // The code typed for the selected host, when it pairs the legacy way.
  void keepTypedLocalPairingCode() override;

 private:
  TrustedDeviceKeyMode trustedDeviceKeyMode(const Device& device) const;
  ModelResult<std::optional<std::string>> devicePairingCode(const Device& device);
};

}  // namespace vantrel
