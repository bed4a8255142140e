#include "core/model/DirectAccess.h"

#include "core/encoding/Base64.h"
#include "core/util/Text.h"

namespace vantrel {

// ---- plain records ----

DirectAccessConfigResponse DirectAccessConfigResponse::fromJSON(const json::ObjectReader& r) {
  return DirectAccessConfigResponse{
      r.required<Device>("device"),
      r.required<std::string>("tokenSecret"),
      r.required<std::int64_t>("listenPort"),
      r.required<bool>("requiresHTTPS"),
      r.required<std::int64_t>("recommendedExternalPort"),
      r.required<std::string>("route"),
  };
}

void DirectAccessConfigResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("device", device);
  w.put("tokenSecret", tokenSecret);
  w.put("listenPort", listenPort);
  w.put("requiresHTTPS", requiresHTTPS);
  w.put("recommendedExternalPort", recommendedExternalPort);
  w.put("route", route);
}

EncryptedDirectAccessConfigResponse EncryptedDirectAccessConfigResponse::fromJSON(const json::ObjectReader& r) {
  return EncryptedDirectAccessConfigResponse{r.required<std::string>("encryptedConfig")};
}

void EncryptedDirectAccessConfigResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("encryptedConfig", encryptedConfig);
}

EncryptedDirectReadinessResponse EncryptedDirectReadinessResponse::fromJSON(const json::ObjectReader& r) {
  return EncryptedDirectReadinessResponse{r.required<std::string>("encryptedReadiness")};
}

void EncryptedDirectReadinessResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("encryptedReadiness", encryptedReadiness);
}

DirectAccessRevocationResponse DirectAccessRevocationResponse::fromJSON(const json::ObjectReader& r) {
  return DirectAccessRevocationResponse{
      r.required<Device>("device"),
      r.required<std::string>("revokedAt"),
      r.required<std::vector<std::string>>("endedSessionIds"),
      r.required<bool>("directAccessTokenAvailable"),
  };
}

void DirectAccessRevocationResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("device", device);
  w.put("revokedAt", revokedAt);
  w.put("endedSessionIds", endedSessionIds);
  w.put("directAccessTokenAvailable", directAccessTokenAvailable);
}

// ---- private mesh ----

namespace {

constexpr std::size_t kMaxHostNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

// Lower-casing as the mesh reports names: ASCII, plus the Kelvin sign, the
// one non-ASCII letter whose lower case is ASCII ("k"). Anything else that
// is not ASCII fails the label check afterwards.
std::string lowercasedHostName(std::string_view text) {
  constexpr std::string_view kelvin = "\xE2\x84\xAA";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, kelvin.size()) == kelvin) {
      out += 'k';
      i += kelvin.size();
      continue;
    }
    char c = text[i++];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool isHostLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

std::optional<std::string> normalizedDNSHostName(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  std::string text = lowercasedHostName(trimmedWhitespaceAndNewlines(*name));
  if (!text.empty() && text.back() == '.') text.pop_back();  // one dot only
  if (text.size() > kMaxHostNameLength) return std::nullopt;
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view label =
        std::string_view(text).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!isHostLabel(label)) return std::nullopt;
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels < 2) return std::nullopt;
  return text;
}

PrivateMeshReadiness::PrivateMeshReadiness(bool tailscaleInterfaceDetected,
                                           std::vector<std::string> tailscaleIPv4Addresses,
                                           std::vector<std::string> tailscaleIPv6Addresses,
                                           std::string suggestedServeCommand, std::string setupSummary,
                                           std::optional<std::string> tailscaleDNSName,
                                           std::optional<bool> tailscaleServePublishesAgent)
    : tailscaleInterfaceDetected_(tailscaleInterfaceDetected),
      tailscaleIPv4Addresses_(std::move(tailscaleIPv4Addresses)),
      tailscaleIPv6Addresses_(std::move(tailscaleIPv6Addresses)),
      suggestedServeCommand_(std::move(suggestedServeCommand)),
      setupSummary_(std::move(setupSummary)),
      tailscaleDNSName_(tailscaleDNSName ? normalizedDNSHostName(*tailscaleDNSName) : std::nullopt),
      tailscaleServePublishesAgent_(tailscaleServePublishesAgent) {}

const PrivateMeshReadiness& PrivateMeshReadiness::notDetected() {
  static const PrivateMeshReadiness value(false, {}, {}, "", "No private mesh interface was detected on this Mac.",
                                          std::nullopt, std::nullopt);
  return value;
}

std::optional<std::string> PrivateMeshReadiness::suggestedRouteURL() const {
  if (!tailscaleDNSName_) return std::nullopt;
  return "https://" + *tailscaleDNSName_;
}

PrivateMeshReadiness PrivateMeshReadiness::fromJSON(const json::ObjectReader& r) {
  // Read in key order so the first bad key is the one reported.
  bool detected = r.required<bool>("tailscaleInterfaceDetected");
  auto ipv4 = r.required<std::vector<std::string>>("tailscaleIPv4Addresses");
  auto ipv6 = r.required<std::vector<std::string>>("tailscaleIPv6Addresses");
  auto serveCommand = r.required<std::string>("suggestedServeCommand");
  auto summary = r.required<std::string>("setupSummary");
  auto dnsName = r.optional<std::string>("tailscaleDNSName");
  auto publishes = r.optional<bool>("tailscaleServePublishesAgent");
  return PrivateMeshReadiness(detected, std::move(ipv4), std::move(ipv6), std::move(serveCommand), std::move(summary),
                              std::move(dnsName), publishes);
}

void PrivateMeshReadiness::toJSON(const json::ObjectWriter& w) const {
  w.put("tailscaleInterfaceDetected", tailscaleInterfaceDetected_);
  w.put("tailscaleIPv4Addresses", tailscaleIPv4Addresses_);
  w.put("tailscaleIPv6Addresses", tailscaleIPv6Addresses_);
  w.put("suggestedServeCommand", suggestedServeCommand_);
  w.put("setupSummary", setupSummary_);
  w.put("tailscaleDNSName", tailscaleDNSName_);
  w.put("tailscaleServePublishesAgent", tailscaleServePublishesAgent_);
}

// ---- readiness ----

DirectReadinessSecurity DirectReadinessSecurity::fromJSON(const json::ObjectReader& r) {
  return DirectReadinessSecurity{
      r.required<bool>("localPairingRestrictedToLocalPeers"),
      r.required<bool>("localDeviceMetadataRestrictedToLocalPeers"),
      r.required<bool>("directAccessUsesSeparateSecret"),
      r.required<bool>("requiresPinnedDeviceKey"),
      r.optional<bool>("controllerKeyTrustedOnFirstUse").value_or(true),
      r.optional<bool>("requiresOwnerApprovedControllerKey").value_or(false),
      r.required<bool>("plainHTTPRejectedByController"),
      r.required<bool>("publicDirectAccessRequiresHTTPSProxy"),
      r.required<bool>("failedAuthRateLimited"),
  };
}

void DirectReadinessSecurity::toJSON(const json::ObjectWriter& w) const {
  w.put("localPairingRestrictedToLocalPeers", localPairingRestrictedToLocalPeers);
  w.put("localDeviceMetadataRestrictedToLocalPeers", localDeviceMetadataRestrictedToLocalPeers);
  w.put("directAccessUsesSeparateSecret", directAccessUsesSeparateSecret);
  w.put("requiresPinnedDeviceKey", requiresPinnedDeviceKey);
  w.put("controllerKeyTrustedOnFirstUse", controllerKeyTrustedOnFirstUse);
  w.put("requiresOwnerApprovedControllerKey", requiresOwnerApprovedControllerKey);
  w.put("plainHTTPRejectedByController", plainHTTPRejectedByController);
  w.put("publicDirectAccessRequiresHTTPSProxy", publicDirectAccessRequiresHTTPSProxy);
  w.put("failedAuthRateLimited", failedAuthRateLimited);
}

DirectReadinessResponse DirectReadinessResponse::make(
    Device device, std::string generatedAt, std::int64_t localAgentPort, std::int64_t recommendedExternalPort,
    bool requiresHTTPS, bool directAccessTokenAvailable, std::vector<std::string> globalIPv6Addresses,
    std::vector<std::string> localIPv4Addresses, std::vector<std::string> uniqueLocalIPv6Addresses,
    std::vector<std::string> linkLocalIPv6Addresses, std::vector<std::string> stunURLs,
    PrivateMeshReadiness privateMesh, std::optional<IntegratedWireGuardReadiness> integratedWireGuard,
    DirectReadinessSecurity security) {
  IntegratedWireGuardReadiness tunnel =
      integratedWireGuard ? std::move(*integratedWireGuard) : IntegratedWireGuardReadiness::current(localAgentPort);
  return DirectReadinessResponse{std::move(device),
                                 std::move(generatedAt),
                                 localAgentPort,
                                 recommendedExternalPort,
                                 requiresHTTPS,
                                 directAccessTokenAvailable,
                                 std::move(globalIPv6Addresses),
                                 std::move(localIPv4Addresses),
                                 std::move(uniqueLocalIPv6Addresses),
                                 std::move(linkLocalIPv6Addresses),
                                 std::move(stunURLs),
                                 std::move(privateMesh),
                                 std::move(tunnel),
                                 security};
}

DirectReadinessResponse DirectReadinessResponse::fromJSON(const json::ObjectReader& r) {
  auto device = r.required<Device>("device");
  auto generatedAt = r.required<std::string>("generatedAt");
  auto localAgentPort = r.required<std::int64_t>("localAgentPort");
  auto recommendedExternalPort = r.required<std::int64_t>("recommendedExternalPort");
  auto requiresHTTPS = r.required<bool>("requiresHTTPS");
  auto tokenAvailable = r.required<bool>("directAccessTokenAvailable");
  auto globalIPv6 = r.required<std::vector<std::string>>("globalIPv6Addresses");
  auto localIPv4 = r.required<std::vector<std::string>>("localIPv4Addresses");
  auto uniqueLocalIPv6 = r.required<std::vector<std::string>>("uniqueLocalIPv6Addresses");
  auto linkLocalIPv6 = r.required<std::vector<std::string>>("linkLocalIPv6Addresses");
  auto stunURLs = r.required<std::vector<std::string>>("stunURLs");
  auto privateMesh = r.optional<PrivateMeshReadiness>("privateMesh");
  auto tunnel = r.optional<IntegratedWireGuardReadiness>("integratedWireGuard");
  auto security = r.required<DirectReadinessSecurity>("security");
  return make(std::move(device), std::move(generatedAt), localAgentPort, recommendedExternalPort, requiresHTTPS,
              tokenAvailable, std::move(globalIPv6), std::move(localIPv4), std::move(uniqueLocalIPv6),
              std::move(linkLocalIPv6), std::move(stunURLs),
              privateMesh ? std::move(*privateMesh) : PrivateMeshReadiness::notDetected(), std::move(tunnel), security);
}

void DirectReadinessResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("device", device);
  w.put("generatedAt", generatedAt);
  w.put("localAgentPort", localAgentPort);
  w.put("recommendedExternalPort", recommendedExternalPort);
  w.put("requiresHTTPS", requiresHTTPS);
  w.put("directAccessTokenAvailable", directAccessTokenAvailable);
  w.put("globalIPv6Addresses", globalIPv6Addresses);
  w.put("localIPv4Addresses", localIPv4Addresses);
  w.put("uniqueLocalIPv6Addresses", uniqueLocalIPv6Addresses);
  w.put("linkLocalIPv6Addresses", linkLocalIPv6Addresses);
  w.put("stunURLs", stunURLs);
  w.put("privateMesh", privateMesh);
  w.put("integratedWireGuard", integratedWireGuard);
  w.put("security", security);
}

// ---- sealed forms ----

namespace {

using SealingErrorKind = DirectAccessSealingError::Kind;

template <class Record>
DirectAccessSealingResult<std::string> sealRecord(const Record& record, VantrelSessionCrypto::Seal seal,
                                                  const DeviceIdentity& host, std::string_view controllerPublicKey,
                                                  std::string_view salt) {
  auto encoded = json::encode(record);
  if (!encoded.ok()) return Unexpected{DirectAccessSealingError(SealingErrorKind::encoding, encoded.error().what())};
  auto sealed = seal(bytesFromString(*encoded), host, controllerPublicKey, salt);
  if (!sealed.ok())
    return Unexpected{DirectAccessSealingError(SealingErrorKind::crypto, sealed.error().description(), sealed.error())};
  return base64URLEncodedString(*sealed);
}

template <class Record>
DirectAccessSealingResult<Record> openRecord(std::string_view text, VantrelSessionCrypto::Open open,
                                             const DeviceIdentity& controller, std::string_view hostPublicKey,
                                             std::string_view salt) {
  auto sealed = dataFromBase64URL(text);
  if (!sealed)
    return Unexpected{
        DirectAccessSealingError(SealingErrorKind::notBase64URL, "The sealed direct-access text is not base64url.")};
  auto opened = open(*sealed, controller, hostPublicKey, salt);
  if (!opened.ok())
    return Unexpected{DirectAccessSealingError(SealingErrorKind::crypto, opened.error().description(), opened.error())};
  auto decoded = json::decode<Record>(stringFromBytes(*opened));
  if (!decoded.ok()) return Unexpected{DirectAccessSealingError(SealingErrorKind::decoding, decoded.error().what())};
  return std::move(*decoded);
}

}  // namespace

DirectAccessSealingResult<EncryptedDirectAccessConfigResponse> sealDirectAccessConfig(
    const DirectAccessConfigResponse& config, const DeviceIdentity& host, std::string_view controllerPublicKey,
    std::string_view salt) {
  auto text = sealRecord(config, &VantrelSessionCrypto::sealLocalDirectAccess, host, controllerPublicKey, salt);
  if (!text.ok()) return Unexpected{text.error()};
  return EncryptedDirectAccessConfigResponse{std::move(*text)};
}

DirectAccessSealingResult<EncryptedDirectReadinessResponse> sealDirectReadiness(
    const DirectReadinessResponse& readiness, const DeviceIdentity& host, std::string_view controllerPublicKey,
    std::string_view salt) {
  auto text = sealRecord(readiness, &VantrelSessionCrypto::sealLocalDirectReadiness, host, controllerPublicKey, salt);
  if (!text.ok()) return Unexpected{text.error()};
  return EncryptedDirectReadinessResponse{std::move(*text)};
}

DirectAccessSealingResult<DirectAccessConfigResponse> openDirectAccessConfig(
    const EncryptedDirectAccessConfigResponse& sealed, const DeviceIdentity& controller, std::string_view hostPublicKey,
    std::string_view salt) {
  return openRecord<DirectAccessConfigResponse>(sealed.encryptedConfig, &VantrelSessionCrypto::openLocalDirectAccess,
                                                controller, hostPublicKey, salt);
}

DirectAccessSealingResult<DirectReadinessResponse> openDirectReadiness(const EncryptedDirectReadinessResponse& sealed,
                                                                       const DeviceIdentity& controller,
                                                                       std::string_view hostPublicKey,
                                                                       std::string_view salt) {
  return openRecord<DirectReadinessResponse>(sealed.encryptedReadiness, &VantrelSessionCrypto::openLocalDirectReadiness,
                                             controller, hostPublicKey, salt);
}

DirectAccessSealingResult<std::string> localDirectAccessReplyBody(
    const DirectAccessConfigResponse& config, const DeviceIdentity& host, std::string_view controllerPublicKey,
    const std::optional<std::string>& localPairingChallenge) {
  if (!localPairingChallenge) {
    auto plain = json::encode(config);
    if (!plain.ok()) return Unexpected{DirectAccessSealingError(SealingErrorKind::encoding, plain.error().what())};
    return std::move(*plain);
  }
  auto sealed = sealDirectAccessConfig(config, host, controllerPublicKey, *localPairingChallenge);
  if (!sealed.ok()) return Unexpected{sealed.error()};
  auto body = json::encode(*sealed);
  if (!body.ok()) return Unexpected{DirectAccessSealingError(SealingErrorKind::encoding, body.error().what())};
  return std::move(*body);
}

}  // namespace vantrel
