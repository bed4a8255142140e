#include "core/realtime/IceCandidateFilter.h"

#include <string>
#include <vector>

#include "core/util/SwitchWord.h"

namespace vantrel::VantrelIceCandidateFilter {

std::string_view rawValue(RejectionReason reason) {
  return reason == RejectionReason::ipv4LinkLocal ? "ipv4_link_local" : "ipv6_link_local";
}

std::optional<RejectionReason> rejectionReasonFromRawValue(std::string_view text) {
  if (text == "ipv4_link_local") return RejectionReason::ipv4LinkLocal;
  if (text == "ipv6_link_local") return RejectionReason::ipv6LinkLocal;
  return std::nullopt;
}

std::optional<RejectionReason> rejectionReason(std::string_view candidate) {
  std::string_view line = trimmedWhitespaceAndNewlines(candidate);
  if (line.starts_with("a=")) line.remove_prefix(2);
  if (!asciiLowercased(line.substr(0, 10)).starts_with("candidate:")) return std::nullopt;

  // Only U+0020 separates; runs of spaces count as one.
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t space = line.find(' ', at);
    if (space == std::string_view::npos) space = line.size();
    if (space > at) pieces.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  // foundation, component, transport, priority, address, port, ...
  if (pieces.size() < 6) return std::nullopt;
  return addressRejectionReason(pieces[4]);
}

std::optional<RejectionReason> addressRejectionReason(std::string_view address) {
  std::string text = asciiLowercased(address);
  if (text.starts_with('[')) text.erase(0, 1);
  if (text.ends_with(']')) text.pop_back();
  if (auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  if (isIPv4LinkLocal(text)) return RejectionReason::ipv4LinkLocal;
  if (isIPv6LinkLocal(text)) return RejectionReason::ipv6LinkLocal;
  return std::nullopt;
}

bool isIPv4LinkLocal(std::string_view address) {
  int values[4] = {};
  int count = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t dot = address.find('.', at);
    std::string_view piece = address.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (count == 4 || piece.empty()) return false;
    int value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
      if (value > 255) return false;  // also keeps long digit runs from overflowing
    }
    values[count++] = value;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return count == 4 && values[0] == 169 && values[1] == 254;
}

bool isIPv6LinkLocal(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 4) return false;
  unsigned group = 0;
  for (char c : address.substr(0, colon)) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    group = group * 16 + digit;
  }
  return (group & 0xFFC0) == 0xFE80;
}

std::optional<bool> parseSwitchWord(std::optional<std::string_view> text) { return vantrel::parseSwitchWord(text); }

bool defaultsSwitchValue(const std::optional<SettingValue>& value) {
  // Unknown words and off words alike leave link-local candidates refused.
  return vantrel::switchSettingValue(value).value_or(false);
}

bool allowsLinkLocalCandidates(const SettingsStore& defaults, const EnvironmentLookup& environment) {
  std::optional<std::string> word = environment ? environment(allowLinkLocalEnvironmentKey) : std::nullopt;
  if (auto decided = vantrel::parseSwitchWord(word)) return *decided;
  return defaultsSwitchValue(defaults.value(allowLinkLocalDefaultsKey));
}

}  // namespace vantrel::VantrelIceCandidateFilter
