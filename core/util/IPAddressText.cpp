#include "core/util/IPAddressText.h"

#include <arpa/inet.h>

#include <string>

namespace vantrel {

namespace {

// inet_pton reads up to the first NUL, so a text with one inside would pass
// as the address before it.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse(int family, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string terminated(text);
  std::array<std::uint8_t, N> bytes{};
  if (inet_pton(family, terminated.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseIPv4Address(std::string_view text) { return parse<4>(AF_INET, text); }

std::optional<std::array<std::uint8_t, 16>> parseIPv6Address(std::string_view text) {
  return parse<16>(AF_INET6, text);
}

bool isIPAddressText(std::string_view text) { return parseIPv4Address(text) || parseIPv6Address(text); }

}  // namespace vantrel
