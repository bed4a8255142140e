#include "core/realtime/ConnectionPolicy.h"

#include <string>

#include "core/util/SwitchWord.h"

namespace vantrel {

VantrelICEServer VantrelICEServer::fromJSON(const json::ObjectReader& r) {
  return VantrelICEServer{
      r.required<std::vector<std::string>>("urls"),
      r.optional<std::string>("username"),
      r.optional<std::string>("credential"),
  };
}

void VantrelICEServer::toJSON(const json::ObjectWriter& w) const {
  w.put("urls", urls);
  w.put("username", username);
  w.put("credential", credential);
}

namespace {

struct PolicyRow {
  std::string_view wire;
  std::string_view title;
  std::string_view detail;
};

constexpr std::array<PolicyRow, 3> kPolicies = {{
    {"local_only", "Local Only", "same network only"},
    {"direct_preferred", "Direct Preferred", "no media relay"},
    {"relay_allowed", "Relay Disabled", "legacy setting ignored"},
}};

constexpr std::array<std::string_view, 3> kModes = {"webrtc", "native_videotoolbox", "auto"};

}  // namespace

std::string_view VantrelConnectionPolicy::rawValue() const { return kPolicies[value_].wire; }
std::string_view VantrelConnectionPolicy::title() const { return kPolicies[value_].title; }
std::string_view VantrelConnectionPolicy::detail() const { return kPolicies[value_].detail; }

std::optional<VantrelConnectionPolicy> VantrelConnectionPolicy::fromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kPolicies.size(); ++i) {
    if (kPolicies[i].wire == text) return VantrelConnectionPolicy(static_cast<Value>(i));
  }
  return std::nullopt;
}

const std::array<VantrelConnectionPolicy, 2> VantrelConnectionPolicy::selectablePolicies = {localOnly, directPreferred};

const std::array<VantrelConnectionPolicy, 2>& VantrelConnectionPolicy::allCases() { return selectablePolicies; }

VantrelConnectionPolicy VantrelConnectionPolicy::parse(std::optional<std::string_view> text) {
  if (!text) return directPreferred;
  std::string word = asciiLowercased(trimmedWhitespaceAndNewlines(*text));
  for (char& c : word) {
    if (c == '-') c = '_';
  }
  return fromRawValue(word).value_or(directPreferred);
}

bool VantrelConnectionPolicy::isRelayURL(std::string_view url) {
  std::string text = asciiLowercased(trimmedWhitespaceAndNewlines(url));
  return text.starts_with("turn:") || text.starts_with("turns:");
}

std::vector<VantrelICEServer> VantrelConnectionPolicy::filterICEServers(
    const std::vector<VantrelICEServer>& servers) const {
  std::vector<VantrelICEServer> out;
  for (const auto& server : servers) {
    std::vector<std::string> kept;
    for (const auto& url : server.urls) {
      if (!isRelayURL(url)) kept.push_back(url);
    }
    if (kept.empty()) continue;
    if (kept.size() == server.urls.size()) {
      out.push_back(server);
    } else {
      // The credentials were issued for the relay; they go with it.
      out.push_back(VantrelICEServer{std::move(kept), std::nullopt, std::nullopt});
    }
  }
  return out;
}

std::string_view VantrelVideoTransportMode::rawValue() const { return kModes[value_]; }

std::optional<VantrelVideoTransportMode> VantrelVideoTransportMode::fromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    if (kModes[i] == text) return VantrelVideoTransportMode(static_cast<Value>(i));
  }
  return std::nullopt;
}

const std::array<VantrelVideoTransportMode, 3>& VantrelVideoTransportMode::allCases() {
  static constexpr std::array<VantrelVideoTransportMode, 3> kAll = {webRTC, nativeVideoToolbox, auto_};
  return kAll;
}

VantrelVideoTransportMode VantrelVideoTransportMode::parse(std::optional<std::string_view> text) {
  if (!text) return webRTC;
  return fromRawValue(asciiLowercased(trimmedWhitespaceAndNewlines(*text))).value_or(webRTC);
}

}  // namespace vantrel

namespace vantrel::json {

VantrelConnectionPolicy Decoder<VantrelConnectionPolicy>::decode(const ValueReader& reader) {
  std::string text = reader.string();
  auto policy = VantrelConnectionPolicy::fromRawValue(text);
  if (!policy) reader.corrupted("unknown connection policy \"" + text + "\"");
  return *policy;
}

void Encoder<VantrelConnectionPolicy>::encode(const ValueWriter& writer, VantrelConnectionPolicy policy) {
  writer.setString(policy.rawValue());
}

VantrelVideoTransportMode Decoder<VantrelVideoTransportMode>::decode(const ValueReader& reader) {
  std::string text = reader.string();
  auto mode = VantrelVideoTransportMode::fromRawValue(text);
  if (!mode) reader.corrupted("unknown video transport mode \"" + text + "\"");
  return *mode;
}

void Encoder<VantrelVideoTransportMode>::encode(const ValueWriter& writer, VantrelVideoTransportMode mode) {
  writer.setString(mode.rawValue());
}

}  // namespace vantrel::json
