#pragma once
// The command-line multicast-DNS fallback: run the platform's dns-sd tool for
// a short time, read the SRV records it prints for the agent's service and
// give back the endpoints. Debian ships no dns-sd; the program's path is a
// setting, and a program that cannot be started gives no endpoints.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace asio {
class io_context;
}

namespace vantrel {

inline constexpr std::string_view kDefaultDnsSdProgram = "/usr/bin/dns-sd";
inline constexpr std::string_view kDnsSdProgramDefaultsKey = "vantrel.dnsSdProgram.v1";

struct VantrelBonjourEndpoint {
  std::string serviceName;
  std::string hostName;
  int port = 0;
  friend bool operator==(const VantrelBonjourEndpoint&, const VantrelBonjourEndpoint&) = default;
};

std::string decodeDnsSdEscapes(std::string_view name);
std::vector<VantrelBonjourEndpoint> parseDnsSdZoneOutput(std::string_view output);
// Resumes after the run time (clamped to 0.5 ... 4 s), once the tool has
// been stopped; its exit arrives on `childExits`.
asio::awaitable<std::vector<VantrelBonjourEndpoint>> dnsSdBonjourEndpoints(asio::io_context& childExits,
                                                                           std::string program, double runSeconds);
double clampedDnsSdRunSeconds(double runSeconds);

}  // namespace vantrel
