#pragma once
// What a controller needs to know before it uses a route that leaves the
// local network (a private mesh such as Tailscale, or a direct internet route
// through an HTTPS proxy): the host's addresses by kind, whether a Tailscale
// interface is up and how to publish the agent on it, the STUN servers a
// direct connection may use, the port to expose, the integrated tunnel's
// state and the security rules in force. Nothing is kept between calls:
// every report reads the interfaces, environment, files, token store and
// Tailscale lookups afresh.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host/LocalInterfaceAddresses.h"
#include "core/concurrency/Clock.h"
#include "core/model/Devices.h"
#include "core/model/DirectAccess.h"
#include "core/storage/TokenStore.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"
#include "platform/permissions/PermissionState.h"

namespace vantrel {

class SettingsStore;

namespace directRouteText {
inline constexpr std::string_view kMeshDetectedSummary =
    "Tailscale/private mesh interface detected. Use Tailscale Serve HTTPS or another private-mesh HTTPS proxy to "
    "reach this Mac without public router ports.";
inline constexpr std::string_view kMeshNotDetectedSummary =
    "No Tailscale/private mesh interface was detected. Sign in to Tailscale on this Mac and iPhone, then expose the "
    "local agent through a private HTTPS route.";
}  // namespace directRouteText

// What the report needs of the control plane and the system. Every member
// must be set; `makeSystemDirectRouteAdviceHooks` fills the system's part.
struct DirectRouteAdviceHooks {
  const Clock* clock = nullptr;
  // Interface-name prefixes that face the local network; absent: defaults.
  const SettingsStore* settings = nullptr;
  EnvironmentLookup environment;
  std::function<std::vector<InterfaceAddress>()> interfaceAddresses;
  std::function<bool(const std::string&)> isExecutableFile;
  // The listener's port while it is up.
  std::function<std::optional<std::int64_t>()> statusPort;
  // The host's own device record for the permission state.
  std::function<Result<Device, TokenStoreError>(const PermissionState&)> deviceRecord;
  // The stored direct-access secret when a valid one is stored.
  std::function<Result<std::optional<std::string>, TokenStoreError>()> currentDirectAccessSecret;
  // No valid direct-access secret is stored, or it differs from the pairing
  // code.
  std::function<Result<bool, TokenStoreError>()> directAccessUsesSeparateSecret;
  // The host's MagicDNS name; none when it cannot be found. Never fails.
  std::function<asio::awaitable<std::optional<std::string>>()> lookupMagicDNSSelfName;
  // Whether Tailscale serve proxies http://127.0.0.1:<port>; none when it
  // cannot tell. Never fails.
  std::function<asio::awaitable<std::optional<bool>>(std::int64_t port)> lookupServeStatus;
};

// Fills the interface list, the file check and the process environment.
DirectRouteAdviceHooks makeSystemDirectRouteAdviceHooks();

// The Tailscale advice for the classified addresses: the two lookups run
// together, and only when a Tailscale address was found.
asio::awaitable<PrivateMeshReadiness> privateMeshReadiness(const DirectRouteAdviceHooks& hooks,
                                                           const LocalInterfaceAddressSets& addresses,
                                                           std::int64_t port);

// The readiness report. Token-store errors (device record, direct-access
// secret, security self check) end it with that error.
asio::awaitable<Result<DirectReadinessResponse, TokenStoreError>> directReadiness(const DirectRouteAdviceHooks& hooks,
                                                                                  PermissionState permissions);

// The name the direct-access routes call the report by.
inline asio::awaitable<Result<DirectReadinessResponse, TokenStoreError>> directRouteAdvice(
    const DirectRouteAdviceHooks& hooks, PermissionState permissions) {
  return directReadiness(hooks, permissions);
}

}  // namespace vantrel
