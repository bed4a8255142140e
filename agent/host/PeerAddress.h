#pragma once
// How the local API sees a peer's address: canonical address keys, bare
// hosts, the network scope (local, private mesh, other), the walk behind
// trusted reverse proxies, and the two origin predicates routes apply.
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace vantrel {

enum class PeerNetworkScope { local, mesh, other };

std::string_view peerNetworkScopeName(PeerNetworkScope scope);

// Cleaned texts of configured proxy addresses; membership is decided by
// address keys, never by comparing texts.
using TrustedProxyAddresses = std::set<std::string, std::less<>>;

// "v4:" + 8 hex digits (IPv4-mapped IPv6 included) or "v6:" + 32 hex digits;
// absent for text that is no IP address. Brackets around the text are
// ignored; a zone suffix ("%en0") is not accepted.
std::optional<std::string> normalizedIPAddress(std::string_view text);

// From the value of VANTREL_TRUSTED_PROXY_ADDRESSES: comma-separated IP
// addresses, IPv6 ones optionally bracketed; anything else is dropped.
TrustedProxyAddresses parseTrustedProxyAddresses(std::optional<std::string_view> value);

// The bare host of an endpoint or forwarded-for element: brackets, port and
// IPv6 zone removed, lower case. Accepts "host:port", "[v6]:port" and the
// "v6.port" form.
std::string normalizedPeerHost(std::string_view text);

bool isTrustedProxyAddress(std::string_view host, const TrustedProxyAddresses& trusted);

// The client behind trusted proxies: the forwarded-for list is followed
// from its right end only when the peer itself is a trusted proxy.
std::string effectiveClientHost(std::string_view peer, std::optional<std::string_view> forwardedFor,
                                const TrustedProxyAddresses& trusted);

PeerNetworkScope ipv4NetworkScope(std::span<const std::uint8_t> bytes);
PeerNetworkScope ipv6NetworkScope(std::span<const std::uint8_t> bytes);
PeerNetworkScope hostNetworkScope(std::string_view host);

bool isForwardedByTrustedProxy(std::string_view peer, std::optional<std::string_view> forwardedFor,
                               const TrustedProxyAddresses& trusted);

// A local or mesh peer not acting as a trusted proxy, or a trusted proxy
// forwarding "https" for a client of mesh scope.
bool isLocalOrMeshOrigin(std::string_view peer, std::optional<std::string_view> forwardedFor,
                         std::optional<std::string_view> forwardedProto, const TrustedProxyAddresses& trusted);

// A local or mesh peer not acting as a trusted proxy, or a trusted proxy
// forwarding "https" for any client.
bool isLocalOrTrustedHTTPSProxyOrigin(std::string_view peer, std::optional<std::string_view> forwardedFor,
                                      std::optional<std::string_view> forwardedProto,
                                      const TrustedProxyAddresses& trusted);

}  // namespace vantrel
