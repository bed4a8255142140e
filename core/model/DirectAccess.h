#pragma once
// What a host tells a controller about its routes beyond the local network:
// the direct-access configuration with its secret, the result of revoking
// it, and the readiness report (addresses, private mesh, integrated tunnel,
// security rules). To a controller the configuration and the account-route
// readiness report travel sealed, as records with one text field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/SessionCrypto.h"
#include "core/json/Json.h"
#include "core/model/Devices.h"
#include "core/model/IntegratedTunnel.h"

namespace vantrel {

inline constexpr std::int64_t kRecommendedExternalPort = 443;
inline constexpr std::string_view kDirectInternetRoute = "direct-internet";

struct DirectAccessConfigResponse {
  Device device;
  std::string tokenSecret;  // the direct-access secret, distinct from the pairing code
  std::int64_t listenPort = 0;
  bool requiresHTTPS = true;
  std::int64_t recommendedExternalPort = kRecommendedExternalPort;
  std::string route;

  static DirectAccessConfigResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const DirectAccessConfigResponse&, const DirectAccessConfigResponse&) = default;
};

struct EncryptedDirectAccessConfigResponse {
  std::string encryptedConfig;  // unpadded base64url of the sealed JSON

  static EncryptedDirectAccessConfigResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const EncryptedDirectAccessConfigResponse&,
                         const EncryptedDirectAccessConfigResponse&) = default;
};

struct EncryptedDirectReadinessResponse {
  std::string encryptedReadiness;  // unpadded base64url of the sealed JSON

  static EncryptedDirectReadinessResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const EncryptedDirectReadinessResponse&, const EncryptedDirectReadinessResponse&) = default;
};

struct DirectAccessRevocationResponse {
  Device device;
  std::string revokedAt;
  std::vector<std::string> endedSessionIds;
  bool directAccessTokenAvailable = false;

  static DirectAccessRevocationResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const DirectAccessRevocationResponse&, const DirectAccessRevocationResponse&) = default;
};

// A usable DNS host name in one form: trimmed, lower-cased ASCII, no trailing
// dot, 2+ labels of 1 to 63 letters, digits and inner hyphens, 253 at most.
// Absent for anything else.
std::optional<std::string> normalizedDNSHostName(std::optional<std::string_view> name);

// The host's private-mesh (Tailscale) state. The mesh DNS name is always kept
// normalized: a name that does not normalize is dropped, never an error.
class PrivateMeshReadiness {
 public:
  PrivateMeshReadiness(bool tailscaleInterfaceDetected, std::vector<std::string> tailscaleIPv4Addresses,
                       std::vector<std::string> tailscaleIPv6Addresses, std::string suggestedServeCommand,
                       std::string setupSummary, std::optional<std::string> tailscaleDNSName,
                       std::optional<bool> tailscaleServePublishesAgent);

  // Nothing detected; built once and shared.
  static const PrivateMeshReadiness& notDetected();

  bool tailscaleInterfaceDetected() const { return tailscaleInterfaceDetected_; }
  const std::vector<std::string>& tailscaleIPv4Addresses() const { return tailscaleIPv4Addresses_; }
  const std::vector<std::string>& tailscaleIPv6Addresses() const { return tailscaleIPv6Addresses_; }
  const std::string& suggestedServeCommand() const { return suggestedServeCommand_; }
  const std::string& setupSummary() const { return setupSummary_; }
  const std::optional<std::string>& tailscaleDNSName() const { return tailscaleDNSName_; }
  // Absent when unknown.
  const std::optional<bool>& tailscaleServePublishesAgent() const { return tailscaleServePublishesAgent_; }

  // "https://" and the mesh name, for prefilling a private-mesh route.
  std::optional<std::string> suggestedRouteURL() const;

  static PrivateMeshReadiness fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PrivateMeshReadiness&, const PrivateMeshReadiness&) = default;

 private:
  bool tailscaleInterfaceDetected_;
  std::vector<std::string> tailscaleIPv4Addresses_;
  std::vector<std::string> tailscaleIPv6Addresses_;
  std::string suggestedServeCommand_;
  std::string setupSummary_;
  std::optional<std::string> tailscaleDNSName_;
  std::optional<bool> tailscaleServePublishesAgent_;
};

struct DirectReadinessSecurity {
  bool localPairingRestrictedToLocalPeers = false;
  bool localDeviceMetadataRestrictedToLocalPeers = false;
  bool directAccessUsesSeparateSecret = false;
  bool requiresPinnedDeviceKey = false;
  bool controllerKeyTrustedOnFirstUse = true;       // when absent
  bool requiresOwnerApprovedControllerKey = false;  // when absent
  bool plainHTTPRejectedByController = false;
  bool publicDirectAccessRequiresHTTPSProxy = false;
  bool failedAuthRateLimited = false;

  static DirectReadinessSecurity fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const DirectReadinessSecurity&, const DirectReadinessSecurity&) = default;
};

struct DirectReadinessResponse {
  Device device;
  std::string generatedAt;
  std::int64_t localAgentPort = 0;
  std::int64_t recommendedExternalPort = kRecommendedExternalPort;
  bool requiresHTTPS = true;
  bool directAccessTokenAvailable = false;
  std::vector<std::string> globalIPv6Addresses;
  std::vector<std::string> localIPv4Addresses;
  std::vector<std::string> uniqueLocalIPv6Addresses;
  std::vector<std::string> linkLocalIPv6Addresses;
  std::vector<std::string> stunURLs;
  PrivateMeshReadiness privateMesh = PrivateMeshReadiness::notDetected();
  IntegratedWireGuardReadiness integratedWireGuard;
  DirectReadinessSecurity security;

  // All fields in order; an absent tunnel state becomes this build's
  // readiness for `localAgentPort`.
  static DirectReadinessResponse make(Device device, std::string generatedAt, std::int64_t localAgentPort,
                                      std::int64_t recommendedExternalPort, bool requiresHTTPS,
                                      bool directAccessTokenAvailable, std::vector<std::string> globalIPv6Addresses,
                                      std::vector<std::string> localIPv4Addresses,
                                      std::vector<std::string> uniqueLocalIPv6Addresses,
                                      std::vector<std::string> linkLocalIPv6Addresses,
                                      std::vector<std::string> stunURLs, PrivateMeshReadiness privateMesh,
                                      std::optional<IntegratedWireGuardReadiness> integratedWireGuard,
                                      DirectReadinessSecurity security);

  static DirectReadinessResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const DirectReadinessResponse&, const DirectReadinessResponse&) = default;
};

// ---- sealed forms ----

class DirectAccessSealingError {
 public:
  enum class Kind {
    encoding,      // the record would not encode
    notBase64URL,  // the sealed text is not base64url
    crypto,        // sealing or opening failed
    decoding,      // the opened content is not the record
  };
  DirectAccessSealingError(Kind kind, std::string description,
                           std::optional<VantrelSessionCryptoError> cryptoError = std::nullopt)
      : kind_(kind), description_(std::move(description)), cryptoError_(cryptoError) {}
  Kind kind() const { return kind_; }
  const std::string& description() const { return description_; }
  const std::optional<VantrelSessionCryptoError>& cryptoError() const { return cryptoError_; }

 private:
  Kind kind_;
  std::string description_;
  std::optional<VantrelSessionCryptoError> cryptoError_;
};

template <class T>
using DirectAccessSealingResult = Result<T, DirectAccessSealingError>;

// Host side: plain JSON, sealed for the controller's key under the salt
// (the proof id on the account routes, the local pairing challenge on the
// host's own routes), written as unpadded base64url.
DirectAccessSealingResult<EncryptedDirectAccessConfigResponse> sealDirectAccessConfig(
    const DirectAccessConfigResponse& config, const DeviceIdentity& host, std::string_view controllerPublicKey,
    std::string_view salt);
DirectAccessSealingResult<EncryptedDirectReadinessResponse> sealDirectReadiness(
    const DirectReadinessResponse& readiness, const DeviceIdentity& host, std::string_view controllerPublicKey,
    std::string_view salt);

// Controller side: the reverse, with the host's key and the same salt.
DirectAccessSealingResult<DirectAccessConfigResponse> openDirectAccessConfig(
    const EncryptedDirectAccessConfigResponse& sealed, const DeviceIdentity& controller, std::string_view hostPublicKey,
    std::string_view salt);
DirectAccessSealingResult<DirectReadinessResponse> openDirectReadiness(const EncryptedDirectReadinessResponse& sealed,
                                                                       const DeviceIdentity& controller,
                                                                       std::string_view hostPublicKey,
                                                                       std::string_view salt);

// The JSON body of GET /v1/local/direct-access and POST .../rotate: sealed
// when the request's authentication carries a local pairing challenge, and
// the plain configuration, secret included, when it carries none.
DirectAccessSealingResult<std::string> localDirectAccessReplyBody(
    const DirectAccessConfigResponse& config, const DeviceIdentity& host, std::string_view controllerPublicKey,
    const std::optional<std::string>& localPairingChallenge);

}  // namespace vantrel
