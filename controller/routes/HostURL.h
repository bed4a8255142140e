#pragma once
// URLs of hosts whose names come from the network (Bonjour, dns-sd, device
// records): built from their parts, never pasted, and only for names that
// are host names or IP addresses.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// A DNS host name: dot-separated labels of letters, digits and "-" (not at
// either end of a label), 1 to 63 characters each, 253 in all; one final
// dot allowed.
bool isHostName(std::string_view text);
// "http://" + host + ":" + port, with an IPv6 address in brackets; absent
// for a host that is neither a host name nor an IP address, or a port
// outside 1 to 65535.
std::optional<std::string> localHTTPURL(std::string_view host, int port);
// The base URL with a path appended (its own path kept) and query items.
std::optional<std::string> appendingPath(std::string_view baseURL, std::string_view path);

}  // namespace vantrel
