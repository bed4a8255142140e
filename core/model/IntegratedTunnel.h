#pragma once
// The built-in WireGuard tunnel: its interface and peer configuration, the
// checks a configuration must pass before use, the provider configuration
// that hands it to a packet-tunnel profile, and the host's readiness record.
// Plain values; nothing here opens a tunnel.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

inline constexpr std::string_view kIntegratedTunnelRoutePolicy = "vantrel-split-tunnel-only";

struct IntegratedWireGuardPeerConfiguration {
  std::string publicKey;
  std::optional<std::string> preSharedKey;
  std::vector<std::string> allowedIPs;
  std::optional<std::string> endpoint;
  std::optional<std::uint16_t> persistentKeepAlive;

  static IntegratedWireGuardPeerConfiguration fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const IntegratedWireGuardPeerConfiguration&,
                         const IntegratedWireGuardPeerConfiguration&) = default;
};

// The provider configuration is a JSON object. Tunnel profiles keep its JSON
// as binary data; JSON has no such kind, so it travels as its compact text,
// which readers take like the binary form.
using TunnelProviderConfiguration = JSONObject;

namespace tunnelProviderKey {
inline constexpr std::string_view kVersion = "vantrelTunnelVersion";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kRoutePolicy = "routePolicy";
inline constexpr std::string_view kEngine = "engine";
inline constexpr std::string_view kConfigJSON = "vantrelWireGuardConfigJSON";
}  // namespace tunnelProviderKey

struct IntegratedWireGuardTunnelConfiguration {
  std::string name;
  std::string privateKey;
  std::vector<std::string> addresses;
  std::optional<std::uint16_t> listenPort;
  std::optional<std::uint16_t> mtu;
  std::vector<std::string> dns;
  std::vector<IntegratedWireGuardPeerConfiguration> peers;

  static IntegratedWireGuardTunnelConfiguration fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const IntegratedWireGuardTunnelConfiguration&,
                         const IntegratedWireGuardTunnelConfiguration&) = default;

  // Every problem, in a fixed order; empty when the configuration is usable.
  std::vector<std::string> validationErrors() const;
  bool isValid() const { return validationErrors().empty(); }

  // "0.0.0.0/0" or "::/0" once trimmed, stripped of spaces and lower-cased.
  static bool isFullTunnelRoute(std::string_view route);
  // An IPv4 or IPv6 address, "/" and a prefix length that fits the family.
  static bool isValidCIDR(std::string_view text);
  // host:port or [ipv6]:port, port 1 ... 65535.
  static bool isValidEndpoint(std::string_view text);
  // Trimmed strict standard base64 of exactly 32 bytes.
  static bool isValidKey(std::string_view text);

  Result<TunnelProviderConfiguration, json::EncodingError> providerConfiguration() const;
  // Absent when the dictionary holds no configuration (no dictionary, no
  // configuration key, or a value that is neither text nor data).
  static Result<std::optional<IntegratedWireGuardTunnelConfiguration>, json::DecodingError> decodeProviderConfiguration(
      const std::optional<TunnelProviderConfiguration>& dictionary);
  static Result<std::optional<IntegratedWireGuardTunnelConfiguration>, json::DecodingError> fromProviderConfiguration(
      const std::optional<TunnelProviderConfiguration>& dictionary) {
    return decodeProviderConfiguration(dictionary);
  }
  static std::vector<std::string> providerConfigurationValidationErrors(
      const std::optional<TunnelProviderConfiguration>& dictionary);
};

struct IntegratedWireGuardReadiness {
  bool macIntegratedHostAvailable = false;
  std::int64_t localAgentPort = 0;
  std::string routePolicy;
  std::string setupSummary;
  std::optional<std::string> remainingRequirement;

  // What this build can offer: the route is not hosted here yet.
  static IntegratedWireGuardReadiness current(std::int64_t localAgentPort);

  static IntegratedWireGuardReadiness fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const IntegratedWireGuardReadiness&, const IntegratedWireGuardReadiness&) = default;
};

}  // namespace vantrel
