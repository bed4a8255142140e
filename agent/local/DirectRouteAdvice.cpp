#include "agent/local/DirectRouteAdvice.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <tuple>

#include "agent/local/LocalHTTPListener.h"
#include "agent/local/LocalPeerPolicy.h"
#include "agent/tailscale/TailscaleCommand.h"
#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

std::vector<std::string> sorted(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

std::optional<std::string> tailscaleCommandPath(const DirectRouteAdviceHooks& hooks) {
  return findTailscaleCommand(hooks.isExecutableFile);
}

}  // namespace

DirectRouteAdviceHooks makeSystemDirectRouteAdviceHooks() {
  DirectRouteAdviceHooks hooks;
  hooks.environment = processEnvironment();
  hooks.interfaceAddresses = [] { return systemInterfaceAddresses(); };
  hooks.isExecutableFile = [](const std::string& path) { return isExecutableFile(path); };
  return hooks;
}

asio::awaitable<PrivateMeshReadiness> privateMeshReadiness(const DirectRouteAdviceHooks& hooks,
                                                           const LocalInterfaceAddressSets& addresses,
                                                           std::int64_t port) {
  using namespace asio::experimental::awaitable_operators;
  const bool detected = !addresses.tailscaleIPv4.empty() || !addresses.tailscaleIPv6.empty();
  std::string serveCommand = tailscaleServeCommand(port, tailscaleCommandPath(hooks));
  if (!detected) {
    co_return PrivateMeshReadiness(false, sorted(addresses.tailscaleIPv4), sorted(addresses.tailscaleIPv6),
                                   std::move(serveCommand), std::string(directRouteText::kMeshNotDetectedSummary),
                                   std::nullopt, std::nullopt);
  }
  auto [name, serving] = co_await (hooks.lookupMagicDNSSelfName() && hooks.lookupServeStatus(port));
  co_return PrivateMeshReadiness(true, sorted(addresses.tailscaleIPv4), sorted(addresses.tailscaleIPv6),
                                 std::move(serveCommand), std::string(directRouteText::kMeshDetectedSummary),
                                 normalizedDNSHostName(name), serving);
}

asio::awaitable<Result<DirectReadinessResponse, TokenStoreError>> directReadiness(const DirectRouteAdviceHooks& hooks,
                                                                                  PermissionState permissions) {
  LocalInterfaceAddressSets addresses =
      classifyInterfaceAddresses(hooks.interfaceAddresses(), localNetworkInterfacePrefixes(hooks.settings));

  std::vector<std::string> stunURLs;
  for (const VantrelICEServer& server : directSTUNServers(hooks.environment))
    stunURLs.insert(stunURLs.end(), server.urls.begin(), server.urls.end());
  std::sort(stunURLs.begin(), stunURLs.end());

  const std::int64_t port = hooks.statusPort().value_or(configuredLocalPort(hooks.environment));

  auto device = hooks.deviceRecord(permissions);
  if (!device) co_return Unexpected{device.error()};
  const std::string generatedAt = VantrelISO8601::format(hooks.clock->wallNow());

  auto secret = hooks.currentDirectAccessSecret();
  if (!secret) co_return Unexpected{secret.error()};
  const bool tokenAvailable = secret->has_value();

  PrivateMeshReadiness privateMesh = co_await privateMeshReadiness(hooks, addresses, port);

  auto separateSecret = hooks.directAccessUsesSeparateSecret();
  if (!separateSecret) co_return Unexpected{separateSecret.error()};

  co_return DirectReadinessResponse::make(std::move(device).value(), generatedAt, port, kRecommendedExternalPort, true,
                                          tokenAvailable, sorted(addresses.globalIPv6), sorted(addresses.localIPv4),
                                          sorted(addresses.uniqueLocalIPv6), sorted(addresses.linkLocalIPv6),
                                          std::move(stunURLs), std::move(privateMesh), std::nullopt,
                                          directReadinessSecuritySelfCheck(*separateSecret));
}

}  // namespace vantrel
