#pragma once
// Which network routes a session may use, and which video transport a
// controller asks for. Media never goes through a relay: every policy strips
// relay servers, and the policy that once allowed them survives only as a
// legacy value that is read, stored and shown as disabled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"

namespace vantrel {

// One STUN or TURN server a session may use.
struct VantrelICEServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;

  static VantrelICEServer fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelICEServer&, const VantrelICEServer&) = default;
};

class VantrelConnectionPolicy {
 public:
  enum Value : std::uint8_t { localOnly, directPreferred, relayAllowed };

  constexpr VantrelConnectionPolicy(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }                // NOLINT
  constexpr Value value() const { return value_; }

  // "local_only", "direct_preferred", "relay_allowed".
  std::string_view rawValue() const;
  // Exact, case-sensitive wire name; anything else is absent.
  static std::optional<VantrelConnectionPolicy> fromRawValue(std::string_view text);

  std::string_view title() const;
  std::string_view detail() const;
  bool isDirectPreferred() const { return value_ == directPreferred; }

  // The policies offered for selection: the legacy relay policy is never offered.
  static const std::array<VantrelConnectionPolicy, 2>& allCases();
  static const std::array<VantrelConnectionPolicy, 2> selectablePolicies;

  // Lenient: trimmed, lower-cased, "-" read as "_"; absent or unknown text
  // gives directPreferred.
  static VantrelConnectionPolicy parse(std::optional<std::string_view> text);

  // "turn:" or "turns:" after trimming, in any letter case.
  static bool isRelayURL(std::string_view url);

  // The servers without relay URLs, in order. A server that loses some URLs
  // also loses its username and credential; one that loses all is dropped.
  // The same for every policy.
  std::vector<VantrelICEServer> filterICEServers(const std::vector<VantrelICEServer>& servers) const;

 private:
  Value value_;
};

class VantrelVideoTransportMode {
 public:
  // `auto_` is the wire name "auto", which C++ keeps as a keyword.
  enum Value : std::uint8_t { webRTC, nativeVideoToolbox, auto_ };

  constexpr VantrelVideoTransportMode(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }                  // NOLINT
  constexpr Value value() const { return value_; }

  // "webrtc", "native_videotoolbox", "auto".
  std::string_view rawValue() const;
  static std::optional<VantrelVideoTransportMode> fromRawValue(std::string_view text);
  static const std::array<VantrelVideoTransportMode, 3>& allCases();

  // Lenient: trimmed and lower-cased (no "-" rewriting); absent or unknown
  // text gives webRTC.
  static VantrelVideoTransportMode parse(std::optional<std::string_view> text);

 private:
  Value value_;
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::VantrelConnectionPolicy> {
  std::size_t operator()(vantrel::VantrelConnectionPolicy policy) const noexcept {
    return std::hash<std::string_view>{}(policy.rawValue());
  }
};
template <>
struct std::hash<vantrel::VantrelVideoTransportMode> {
  std::size_t operator()(vantrel::VantrelVideoTransportMode mode) const noexcept {
    return std::hash<std::string_view>{}(mode.rawValue());
  }
};

namespace vantrel::json {
template <>
struct Decoder<VantrelConnectionPolicy> {
  static VantrelConnectionPolicy decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelConnectionPolicy> {
  static void encode(const ValueWriter& writer, VantrelConnectionPolicy policy);
};
template <>
struct Decoder<VantrelVideoTransportMode> {
  static VantrelVideoTransportMode decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelVideoTransportMode> {
  static void encode(const ValueWriter& writer, VantrelVideoTransportMode mode);
};
}  // namespace vantrel::json
