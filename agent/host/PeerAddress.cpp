#include "agent/host/PeerAddress.h"

#include <vector>

#include "core/identity/Digest.h"
#include "core/util/IPAddressText.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

bool isIPv4Mapped(std::span<const std::uint8_t> b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xff && b[11] == 0xff;
}

std::string_view stripBrackets(std::string_view text) {
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  return text;
}

// Trimmed, lower-cased, brackets stripped from both ends.
std::string cleanedAddressText(std::string_view text) {
  return std::string(stripBrackets(asciiLowercased(trimmedWhitespaceAndNewlines(text))));
}

bool isBlank(std::optional<std::string_view> text) { return !text || trimmedWhitespaceAndNewlines(*text).empty(); }

bool isAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The candidate before its first "%", or its first non-empty piece.
std::string_view withoutZone(std::string_view candidate) {
  while (!candidate.empty() && candidate.front() == '%') candidate.remove_prefix(1);
  return candidate.substr(0, candidate.find('%'));
}

std::string forwardedProtocol(std::optional<std::string_view> proto) {
  return asciiLowercased(trimmedWhitespaceAndNewlines(proto.value_or("")));
}

}  // namespace

std::string_view peerNetworkScopeName(PeerNetworkScope scope) {
  switch (scope) {
    case PeerNetworkScope::local: return "local";
    case PeerNetworkScope::mesh: return "mesh";
    case PeerNetworkScope::other: return "other";
  }
  return "other";
}

std::optional<std::string> normalizedIPAddress(std::string_view text) {
  std::string cleaned = cleanedAddressText(text);
  if (auto v4 = parseIPv4Address(cleaned)) return "v4:" + hexString(v4->data(), v4->size());
  if (auto v6 = parseIPv6Address(cleaned)) {
    if (isIPv4Mapped(*v6)) return "v4:" + hexString(v6->data() + 12, 4);
    return "v6:" + hexString(v6->data(), v6->size());
  }
  return std::nullopt;
}

TrustedProxyAddresses parseTrustedProxyAddresses(std::optional<std::string_view> value) {
  TrustedProxyAddresses set;
  if (!value) return set;
  std::string_view rest = *value;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string cleaned = cleanedAddressText(rest.substr(0, comma));
    if (!cleaned.empty() && normalizedIPAddress(cleaned)) set.insert(std::move(cleaned));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return set;
}

std::string normalizedPeerHost(std::string_view text) {
  std::string h = asciiLowercased(trimmedWhitespaceAndNewlines(text));
  if (h.starts_with('[')) {
    if (auto close = h.find(']'); close != std::string::npos) h = h.substr(1, close - 1);
  }
  std::vector<std::string_view> candidates{h};
  std::string_view hv = h;
  for (char separator : {'.', ':'}) {
    std::size_t at = hv.rfind(separator);
    if (at != std::string_view::npos && isAllDigits(hv.substr(at + 1))) candidates.push_back(hv.substr(0, at));
  }
  for (std::string_view candidate : candidates) {
    std::string piece(withoutZone(candidate));
    if (!piece.empty() && isIPAddressText(piece)) return piece;
  }
  std::size_t colon = hv.rfind(':');
  if (colon == std::string_view::npos) return h;
  if (isAllDigits(hv.substr(colon + 1))) {
    std::string_view before = hv.substr(0, colon);
    if (before.find(':') == std::string_view::npos) return std::string(before);
  }
  return h;
}

bool isTrustedProxyAddress(std::string_view host, const TrustedProxyAddresses& trusted) {
  if (trusted.empty()) return false;
  auto key = normalizedIPAddress(normalizedPeerHost(host));
  if (!key) return false;
  for (const auto& element : trusted) {
    if (normalizedIPAddress(element) == key) return true;
  }
  return false;
}

std::string effectiveClientHost(std::string_view peer, std::optional<std::string_view> forwardedFor,
                                const TrustedProxyAddresses& trusted) {
  std::string peerHost = normalizedPeerHost(peer);
  if (isBlank(forwardedFor) || !isTrustedProxyAddress(peer, trusted)) return peerHost;
  std::vector<std::string_view> elements;
  std::string_view rest = *forwardedFor;
  while (true) {
    std::size_t comma = rest.find(',');
    elements.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    std::string client = normalizedPeerHost(*it);
    if (!normalizedIPAddress(client)) return peerHost;
    if (!isTrustedProxyAddress(client, trusted)) return client;
  }
  return peerHost;
}

PeerNetworkScope ipv4NetworkScope(std::span<const std::uint8_t> b) {
  if (b.size() != 4) return PeerNetworkScope::other;
  if (b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xf0) == 0x10) ||
      (b[0] == 192 && b[1] == 168)) {
    return PeerNetworkScope::local;
  }
  if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return PeerNetworkScope::mesh;
  return PeerNetworkScope::other;
}

PeerNetworkScope ipv6NetworkScope(std::span<const std::uint8_t> b) {
  if (b.size() != 16) return PeerNetworkScope::other;
  if (isIPv4Mapped(b)) return ipv4NetworkScope(b.subspan(12));
  static constexpr std::uint8_t kMeshPrefix[] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
  if (std::equal(std::begin(kMeshPrefix), std::end(kMeshPrefix), b.begin())) return PeerNetworkScope::mesh;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return PeerNetworkScope::local;
  bool loopback = b[15] == 1;
  for (int i = 0; i < 15 && loopback; ++i) loopback = b[i] == 0;
  if (loopback) return PeerNetworkScope::local;
  if ((b[0] & 0xfe) == 0xfc) return PeerNetworkScope::local;
  return PeerNetworkScope::other;
}

PeerNetworkScope hostNetworkScope(std::string_view host) {
  std::string h = normalizedPeerHost(host);
  if (h.empty()) return PeerNetworkScope::other;
  if (auto v4 = parseIPv4Address(h)) return ipv4NetworkScope(*v4);
  if (auto v6 = parseIPv6Address(h)) return ipv6NetworkScope(*v6);
  if (h == "localhost" || h == "loopback" || h.ends_with(".local") || h.ends_with(".local.")) {
    return PeerNetworkScope::local;
  }
  return PeerNetworkScope::other;
}

bool isForwardedByTrustedProxy(std::string_view peer, std::optional<std::string_view> forwardedFor,
                               const TrustedProxyAddresses& trusted) {
  return !isBlank(forwardedFor) && isTrustedProxyAddress(peer, trusted);
}

bool isLocalOrMeshOrigin(std::string_view peer, std::optional<std::string_view> forwardedFor,
                         std::optional<std::string_view> forwardedProto, const TrustedProxyAddresses& trusted) {
  if (!isForwardedByTrustedProxy(peer, forwardedFor, trusted)) {
    return hostNetworkScope(peer) != PeerNetworkScope::other;
  }
  if (forwardedProtocol(forwardedProto) != "https") return false;
  return hostNetworkScope(effectiveClientHost(peer, forwardedFor, trusted)) == PeerNetworkScope::mesh;
}

bool isLocalOrTrustedHTTPSProxyOrigin(std::string_view peer, std::optional<std::string_view> forwardedFor,
                                      std::optional<std::string_view> forwardedProto,
                                      const TrustedProxyAddresses& trusted) {
  if (!isForwardedByTrustedProxy(peer, forwardedFor, trusted)) {
    return hostNetworkScope(peer) != PeerNetworkScope::other;
  }
  return forwardedProtocol(forwardedProto) == "https";
}

}  // namespace vantrel
