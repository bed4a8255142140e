#pragma once
// Asking a host on the local network who it is: the device probe (a fresh
// challenge to GET /v1/local/device, the id bound to the key, the identity
// proof over the challenge) and the local authorization discovery probe.
// Every local probe runs on the one shared probe transport.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "core/localauth/DiscoveredHost.h"
#include "core/services/HttpTransport.h"

namespace vantrel {

struct ProbedLegacyDevice {
  Device device;
  VantrelLegacyHostProofState proofState = VantrelLegacyHostProofState::updateRequired;
  friend bool operator==(const ProbedLegacyDevice&, const ProbedLegacyDevice&) = default;
};

// A host's name as the controller keeps it: at most 128 user-perceived
// characters and 512 bytes, cut where a character ends.
inline constexpr std::size_t kMaxHostNameCharacters = 128;
inline constexpr std::size_t kMaxHostNameBytes = 512;
std::string boundedHostName(std::string_view name);

// The Mac a probe of `baseURL` found, as the model lists it.
LocalNetworkMac localNetworkMac(const ProbedLegacyDevice& probed, std::string baseURL, std::string hostName, int port);

// Idle limits, and the whole probe's: a host that sends a byte now and then
// is cut off all the same.
inline constexpr std::chrono::milliseconds kDeviceProbeTimeout{2500};
inline constexpr std::chrono::milliseconds kDeviceProbeTotalTimeout{5000};
inline constexpr std::chrono::milliseconds kDiscoveryProbeTimeout{3000};
inline constexpr std::chrono::milliseconds kDiscoveryProbeTotalTimeout{6000};

asio::awaitable<ModelResult<ProbedLegacyDevice>> probeDevice(std::string baseURL,
                                                             std::shared_ptr<HttpTransport> transport);
asio::awaitable<ModelResult<VantrelDiscoveredHost>> discoverLocalAuthorizationV2Host(
    std::string endpointURL, std::shared_ptr<HttpTransport> transport);

}  // namespace vantrel
