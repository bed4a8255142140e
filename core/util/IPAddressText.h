#pragma once
// IP address literals in text, read whole: dotted-decimal IPv4 and the
// RFC 4291 IPv6 forms; no brackets, ports or zones.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel {

std::optional<std::array<std::uint8_t, 4>> parseIPv4Address(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parseIPv6Address(std::string_view text);
bool isIPAddressText(std::string_view text);

}  // namespace vantrel
