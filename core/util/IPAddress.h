#pragma once
// Whether a text is an IP address literal in the standard forms: dotted
// decimal for IPv4, RFC 4291 text for IPv6 (no zone, no brackets).

#include <string_view>

namespace vantrel {

bool isIPv4Address(std::string_view text);
bool isIPv6Address(std::string_view text);
inline bool isIPAddress(std::string_view text) { return isIPv4Address(text) || isIPv6Address(text); }

}  // namespace vantrel
