#include "core/model/IntegratedTunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <limits>

#include "core/encoding/Base64.h"
#include "core/util/DecimalInteger.h"
#include "core/util/IPAddressText.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

constexpr std::uint16_t kMinimumMTU = 576;
constexpr std::uint16_t kMaximumMTU = 9000;

std::optional<std::uint16_t> optionalUInt16(const json::ObjectReader& r, std::string_view key) {
  auto found = r.find(key);
  if (!found) return std::nullopt;
  std::uint64_t value = found->uint64();
  if (value > std::numeric_limits<std::uint16_t>::max()) found->corrupted("integer does not fit in 16 bits");
  return static_cast<std::uint16_t>(value);
}

void putUInt16(const json::ObjectWriter& w, std::string_view key, const std::optional<std::uint16_t>& value) {
  if (value) w.field(key).setUInt(*value);
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  auto value = signedDecimalInteger(text);
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

bool isPlainHostName(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// ---- coding ----

IntegratedWireGuardPeerConfiguration IntegratedWireGuardPeerConfiguration::fromJSON(const json::ObjectReader& r) {
  return IntegratedWireGuardPeerConfiguration{
      r.required<std::string>("publicKey"),
      r.optional<std::string>("preSharedKey"),
      r.required<std::vector<std::string>>("allowedIPs"),
      r.optional<std::string>("endpoint"),
      optionalUInt16(r, "persistentKeepAlive"),
  };
}

void IntegratedWireGuardPeerConfiguration::toJSON(const json::ObjectWriter& w) const {
  w.put("publicKey", publicKey);
  w.put("preSharedKey", preSharedKey);
  w.put("allowedIPs", allowedIPs);
  w.put("endpoint", endpoint);
  putUInt16(w, "persistentKeepAlive", persistentKeepAlive);
}

IntegratedWireGuardTunnelConfiguration IntegratedWireGuardTunnelConfiguration::fromJSON(const json::ObjectReader& r) {
  return IntegratedWireGuardTunnelConfiguration{
      r.required<std::string>("name"),
      r.required<std::string>("privateKey"),
      r.required<std::vector<std::string>>("addresses"),
      optionalUInt16(r, "listenPort"),
      optionalUInt16(r, "mtu"),
      r.required<std::vector<std::string>>("dns"),
      r.required<std::vector<IntegratedWireGuardPeerConfiguration>>("peers"),
  };
}

void IntegratedWireGuardTunnelConfiguration::toJSON(const json::ObjectWriter& w) const {
  w.put("name", name);
  w.put("privateKey", privateKey);
  w.put("addresses", addresses);
  putUInt16(w, "listenPort", listenPort);
  putUInt16(w, "mtu", mtu);
  w.put("dns", dns);
  w.put("peers", peers);
}

IntegratedWireGuardReadiness IntegratedWireGuardReadiness::fromJSON(const json::ObjectReader& r) {
  return IntegratedWireGuardReadiness{
      r.required<bool>("macIntegratedHostAvailable"),  r.required<std::int64_t>("localAgentPort"),
      r.required<std::string>("routePolicy"),          r.required<std::string>("setupSummary"),
      r.optional<std::string>("remainingRequirement"),
  };
}

void IntegratedWireGuardReadiness::toJSON(const json::ObjectWriter& w) const {
  w.put("macIntegratedHostAvailable", macIntegratedHostAvailable);
  w.put("localAgentPort", localAgentPort);
  w.put("routePolicy", routePolicy);
  w.put("setupSummary", setupSummary);
  w.put("remainingRequirement", remainingRequirement);
}

IntegratedWireGuardReadiness IntegratedWireGuardReadiness::current(std::int64_t localAgentPort) {
  return IntegratedWireGuardReadiness{
      false,
      localAgentPort,
      std::string(kIntegratedTunnelRoutePolicy),
      "The iPhone packet-tunnel engine can be bundled, but this Mac build still needs a Vantrel-owned WireGuard "
      "host tunnel before pairing can produce a runnable config.",
      "Add and notarize a macOS Network Extension packet-tunnel host, then generate per-phone peers from the Mac "
      "agent.",
  };
}

// ---- checks ----

bool IntegratedWireGuardTunnelConfiguration::isValidKey(std::string_view text) {
  auto bytes = dataFromBase64(trimmedWhitespaceAndNewlines(text));
  return bytes && bytes->size() == 32;
}

bool IntegratedWireGuardTunnelConfiguration::isFullTunnelRoute(std::string_view route) {
  std::string compact;
  for (char c : trimmedWhitespaceAndNewlines(route))
    if (c != ' ') compact += c;
  compact = asciiLowercased(compact);
  return compact == "0.0.0.0/0" || compact == "::/0";
}

bool IntegratedWireGuardTunnelConfiguration::isValidCIDR(std::string_view text) {
  std::string_view trimmed = trimmedWhitespaceAndNewlines(text);
  auto slash = trimmed.find('/');
  if (slash == std::string_view::npos || trimmed.find('/', slash + 1) != std::string_view::npos) return false;
  std::string_view address = trimmed.substr(0, slash);
  std::string_view prefixText = trimmed.substr(slash + 1);
  if (prefixText.empty()) return false;
  auto prefix = signedDecimalInteger(prefixText);
  if (!prefix || *prefix < 0) return false;
  if (parseIPv4Address(address)) return *prefix <= 32;
  if (parseIPv6Address(address)) return *prefix <= 128;
  return false;
}

bool IntegratedWireGuardTunnelConfiguration::isValidEndpoint(std::string_view text) {
  std::string_view trimmed = trimmedWhitespaceAndNewlines(text);
  if (trimmed.empty()) return false;
  std::string_view host;
  std::string_view port;
  if (trimmed.front() == '[') {
    auto close = trimmed.find(']');
    if (close == std::string_view::npos || close + 1 >= trimmed.size() || trimmed[close + 1] != ':') return false;
    host = trimmed.substr(1, close - 1);
    port = trimmed.substr(close + 2);
  } else {
    auto colon = trimmed.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = trimmed.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;  // IPv6 needs brackets
    port = trimmed.substr(colon + 1);
  }
  if (host.empty() || port.empty()) return false;
  auto number = parsePort(port);
  if (!number || *number == 0) return false;
  return isIPAddressText(host) || isPlainHostName(host);
}

std::vector<std::string> IntegratedWireGuardTunnelConfiguration::validationErrors() const {
  std::vector<std::string> errors;
  if (!isValidKey(privateKey)) errors.emplace_back("The interface private key is missing or invalid.");

  if (addresses.empty()) errors.emplace_back("At least one interface address is required.");
  for (const auto& address : addresses)
    if (!isValidCIDR(address)) errors.push_back("Invalid interface address: " + address);

  if (mtu && (*mtu < kMinimumMTU || *mtu > kMaximumMTU)) errors.emplace_back("MTU must be between 576 and 9000.");

  for (const auto& server : dns)
    if (!isIPAddressText(trimmedWhitespaceAndNewlines(server)))
      errors.push_back("Invalid DNS server address: " + server);

  if (peers.empty()) {
    errors.emplace_back("At least one peer is required.");
    return errors;
  }

  for (const auto& peer : peers) {
    if (!isValidKey(peer.publicKey)) errors.emplace_back("A peer public key is missing or invalid.");
    if (peer.preSharedKey && !isValidKey(*peer.preSharedKey)) errors.emplace_back("A peer pre-shared key is invalid.");
    if (peer.allowedIPs.empty()) errors.emplace_back("Every peer must have at least one allowed IP range.");
    for (const auto& range : peer.allowedIPs) {
      if (!isValidCIDR(range)) errors.push_back("Invalid peer allowed IP range: " + range);
      if (isFullTunnelRoute(range))
        errors.push_back("Full-tunnel routes are not allowed for Vantrel integrated WireGuard: " + range);
    }
    if (peer.endpoint && !isValidEndpoint(*peer.endpoint)) errors.push_back("Invalid peer endpoint: " + *peer.endpoint);
  }
  return errors;
}

// ---- provider configuration ----

Result<TunnelProviderConfiguration, json::EncodingError> IntegratedWireGuardTunnelConfiguration::providerConfiguration()
    const {
  auto encoded = json::encode(*this);
  if (!encoded.ok()) return Unexpected{encoded.error()};
  return TunnelProviderConfiguration{
      {std::string(tunnelProviderKey::kVersion), JSONValue::string("1")},
      {std::string(tunnelProviderKey::kMode), JSONValue::string("integrated-wireguard")},
      {std::string(tunnelProviderKey::kRoutePolicy), JSONValue::string(std::string(kIntegratedTunnelRoutePolicy))},
      {std::string(tunnelProviderKey::kEngine), JSONValue::string("wireguard")},
      {std::string(tunnelProviderKey::kConfigJSON), JSONValue::string(*encoded)},
  };
}

Result<std::optional<IntegratedWireGuardTunnelConfiguration>, json::DecodingError>
IntegratedWireGuardTunnelConfiguration::decodeProviderConfiguration(
    const std::optional<TunnelProviderConfiguration>& dictionary) {
  using Decoded = std::optional<IntegratedWireGuardTunnelConfiguration>;
  if (!dictionary) return Decoded{};
  auto found = dictionary->find(std::string(tunnelProviderKey::kConfigJSON));
  if (found == dictionary->end()) return Decoded{};
  const std::string* text = found->second.asString();
  if (!text) return Decoded{};
  auto decoded = json::decode<IntegratedWireGuardTunnelConfiguration>(*text);
  if (!decoded.ok()) return Unexpected{decoded.error()};
  return Decoded{std::move(*decoded)};
}

std::vector<std::string> IntegratedWireGuardTunnelConfiguration::providerConfigurationValidationErrors(
    const std::optional<TunnelProviderConfiguration>& dictionary) {
  auto decoded = decodeProviderConfiguration(dictionary);
  if (!decoded.ok())
    return {std::string("WireGuard peer configuration could not be decoded: ") + decoded.error().what()};
  if (!*decoded) return {"WireGuard peer configuration has not been installed yet."};
  return (*decoded)->validationErrors();
}

}  // namespace vantrel
