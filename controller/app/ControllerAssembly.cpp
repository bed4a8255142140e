#include "controller/app/ControllerAssembly.h"

#include "core/concurrency/IoRuntime.h"

#include "platform/defaults/FileSettingsStore.h"
#include "platform/http/CurlTransport.h"
#include "platform/keychain/KeychainTokenStore.h"

namespace vantrel {

ControllerAssembly::ControllerAssembly(MainExecutor& main, Sleeper& sleeper, const Clock& clock,
                                       EnvironmentLookup environment, ControllerAssemblyOptions options)
    : main_(main) {
  // Where the dns-sd tool's exit arrives: the caller's runtime, else one
  // thread of our own at a lower priority.
  if (!options.childExits) {
    work_ = std::make_unique<IoRuntime>(1, "vantrel-work", std::chrono::microseconds::zero(), 10);
    work_->start();
  }
  CurlTransportOptions transportOptions;
  transportOptions.caFile = options.caFile ? options.caFile : environment("VANTREL_CONTROLLER_CA_FILE");
  transportOptions.clock = &clock;
  auto curl = [&](std::shared_ptr<HttpTransport> given) -> std::shared_ptr<HttpTransport> {
    return given ? given : std::make_shared<CurlTransport>(transportOptions);
  };
  hostedTransport_ = curl(std::move(options.hostedTransport));
  // One transport for every local probe, one for every route client.
  probeTransport_ = curl(std::move(options.probeTransport));
  routeTransport_ = curl(std::move(options.routeTransport));

  SettingsStore* defaults = options.standardDefaults;
  if (!defaults) {
    auto opened = FileSettingsStore::openDefault();
    if (opened) {
      ownedDefaults_ = std::move(*opened);
    } else {
      ownedDefaults_ = std::make_unique<MemorySettingsStore>();
    }
    defaults = ownedDefaults_.get();
  }

  AppModelDependencies deps;
  deps.main = &main;
  deps.sleeper = &sleeper;
  deps.clock = &clock;
  deps.hostedTransport = hostedTransport_;
  deps.tokenStore = options.tokenStore;
  deps.keychainTokenStore = []() -> std::shared_ptr<TokenStore> {
    auto store = KeychainTokenStore::open(std::string(KeychainTokenStore::kAgentServiceName));
    if (!store) return nullptr;
    return std::make_shared<KeychainTokenStore>(std::move(*store));
  };
  deps.localDiscoveryErrorReportingEnabled = true;
  // Route clients get the route limits on whatever transport carries them.
  deps.routeSessionFactory = [route = makeControllerRouteSession(routeTransport_)] { return route; };
  deps.probeTransport = probeTransport_;
  deps.standardDefaults = defaults;
  deps.localPairingDefaults = options.localPairingDefaults ? options.localPairingDefaults : defaults;
  deps.environment = std::move(environment);
  deps.makeServiceBrowser = std::move(options.makeServiceBrowser);
  if (!deps.makeServiceBrowser) deps.makeServiceBrowser = [] { return makeAvahiServiceBrowser(); };
  deps.childExits = work_ ? &work_->context() : options.childExits;
  model_ = VantrelAppModel::make(std::move(deps));
}

ControllerAssembly::~ControllerAssembly() {
  // The model's tasks and the transports' waits end before the transports go.
  model_.reset();
  if (!work_) return;
  // What is still queued on our runtime may own suspended main-actor
  // coroutines holding its strands: they go while it is whole.
  work_->shutdown();
  main_.discardPending();
}

}  // namespace vantrel
