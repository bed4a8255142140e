#include "agent/app/LiveUpdateDelivery.h"

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/status/UpdateBanner.h"
#include "agent/update/InstallerConfiguration.h"
#include "agent/update/UpdateCheck.h"
#include "core/concurrency/Clock.h"
#include "platform/http/CurlTransport.h"

namespace vantrel {
namespace {

// The update manifest's transport. VANTREL_MAC_UPDATE_CA_FILE names the roots
// to trust instead of the system's and VANTREL_MAC_UPDATE_CONNECT_TO one
// curl connect-to mapping ("host:443:address:port"), for a staging or test
// server; the URL, and so its origin and certificate name, stay as they are.
std::shared_ptr<HttpTransport> updateManifestTransport(const EnvironmentLookup& environment, IoRuntime& network) {
  CurlTransportOptions options;
  if (auto ca = environment("VANTREL_MAC_UPDATE_CA_FILE"); ca && !ca->empty()) options.caFile = *ca;
  if (auto mapping = environment("VANTREL_MAC_UPDATE_CONNECT_TO"); mapping && !mapping->empty()) {
    options.connectTo.push_back(*mapping);
  }
  return std::make_shared<CurlTransport>(network, std::move(options));
}

}  // namespace

std::shared_ptr<MacAgentManualDeliveryCoordinating> makeLiveManualDelivery(const EnvironmentLookup& environment,
                                                                           IoRuntime& network,
                                                                           asio::any_io_executor work) {
  const auto configuration = MacAgentUpdateInstaller::Configuration::standard(environment);
  auto checker = std::make_shared<const MacAgentUpdateChecker>(MacAgentUpdateChecker::live(
      mainBundleInfo(), environment, currentSystemVersion(),
      manifestPayloadLoader(updateManifestTransport(environment, network), SystemClock::shared())));
  return makeManualDeliveryCoordinator(
      checker->manifestURL, [checker] { return checkForUpdates(checker); },
      [configuration] { return observeUpdateOutcomeForController(configuration); }, std::move(work));
}

}  // namespace vantrel
