#pragma once
// The command-line multicast-DNS fallback: run the platform's browsing tool
// for a short time, read the records it prints for the agent's service and
// give back the endpoints. Debian ships avahi-browse (no dns-sd): it is the
// default, run in its parsable, resolving, terminate-after-dump mode. The
// program's path is a setting; a program named "avahi-browse" is run and read
// that way, any other as dns-sd (zone-file output). A program that cannot be
// started gives no endpoints.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace asio {
class io_context;
}

namespace vantrel {

inline constexpr std::string_view kDefaultDnsSdProgram = "/usr/bin/avahi-browse";
inline constexpr std::string_view kDnsSdProgramDefaultsKey = "vantrel.dnsSdProgram.v1";

struct VantrelBonjourEndpoint {
  std::string serviceName;
  std::string hostName;
  int port = 0;
  // The address to reach it at, when the tool resolved one (the first IPv4
  // address, else the first); host names under ".local" need not resolve
  // through the system's resolver.
  std::optional<std::string> address;
  friend bool operator==(const VantrelBonjourEndpoint&, const VantrelBonjourEndpoint&) = default;
};

std::string decodeDnsSdEscapes(std::string_view name);
std::vector<VantrelBonjourEndpoint> parseDnsSdZoneOutput(std::string_view output);
// avahi-browse's escapes are per byte: a backslash and three decimal digits
// is one byte, a backslash and any other character is that character.
std::string decodeAvahiEscapes(std::string_view label);
// The resolved ("=") lines of `avahi-browse -p -r` for "_vantrel._tcp": one
// endpoint per host name (letter case ignored) and port, in order of first
// appearance, its address picked from every line for it (one per interface
// and protocol); other lines are skipped.
std::vector<VantrelBonjourEndpoint> parseAvahiBrowseOutput(std::string_view output);
// Resumes once the tool has ended, or after the run time (clamped to
// 0.5 ... 4 s) once it has been stopped; its exit arrives on `childExits`.
asio::awaitable<std::vector<VantrelBonjourEndpoint>> dnsSdBonjourEndpoints(asio::io_context& childExits,
                                                                           std::string program, double runSeconds);
double clampedDnsSdRunSeconds(double runSeconds);

}  // namespace vantrel
