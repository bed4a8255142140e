#include "controller/app/ControllerAssembly.h"

#include <cstdio>

#include "core/concurrency/Runtimes.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/Text.h"

#include "platform/defaults/FileSettingsStore.h"
#include "platform/http/CurlTransport.h"
#include "platform/keychain/KeychainTokenStore.h"
#include "platform/keychain/KeyringOrFileTokenStore.h"

namespace vantrel {
namespace {

// The keyring while a Secret Service answers, else files where the agent
// keeps its own (so the controller window and this controller share one
// identity); said once on stderr. Without either, memory for this run, and
// `problems` gets why.
std::shared_ptr<TokenStore> defaultTokenStore(const EnvironmentLookup& environment,
                                              std::vector<std::string>& problems) {
  std::shared_ptr<TokenStore> keyring;
  if (auto opened = KeychainTokenStore::open(std::string(KeychainTokenStore::kAgentServiceName))) {
    keyring = std::make_shared<KeychainTokenStore>(std::move(*opened));
  }
  const std::string home = environment("HOME").value_or("");
  OpenedTokenStore chosen;
  if (home.starts_with('/')) {
    chosen = openKeyringOrFileTokenStore(std::move(keyring), VantrelOwnerCredentialPaths::productionTokenStoreDirectory(
                                                                 home, environment("XDG_DATA_HOME")));
  } else {
    chosen.description = "No token folder without a home folder (HOME is not an absolute path)";
  }
  if (chosen.store) {
    std::fprintf(stderr, "vantrel: the controller keeps its keys and tokens in %s\n", chosen.description.c_str());
    return chosen.store;
  }
  problems.push_back(chosen.description + ". Keys and tokens are kept only until the controller quits.");
  std::fprintf(stderr, "vantrel: %s\n", problems.back().c_str());
  return std::make_shared<MemoryTokenStore>();
}

}  // namespace

ControllerAssembly::ControllerAssembly(Runtimes& runtimes, Sleeper& sleeper, const Clock& clock,
                                       EnvironmentLookup environment, ControllerAssemblyOptions options) {
  CurlTransportOptions transportOptions;
  transportOptions.caFile = options.caFile ? options.caFile : environment("VANTREL_CONTROLLER_CA_FILE");
  transportOptions.clock = &clock;
  auto curl = [&](std::shared_ptr<HttpTransport> given) -> std::shared_ptr<HttpTransport> {
    return given ? given : std::make_shared<CurlTransport>(runtimes.network(), transportOptions);
  };
  hostedTransport_ = curl(std::move(options.hostedTransport));
  // One transport for every local probe, one for every route client.
  probeTransport_ = curl(std::move(options.probeTransport));
  routeTransport_ = curl(std::move(options.routeTransport));

  // What cannot be kept is never kept in memory in silence: the status
  // line says why.
  std::vector<std::string> problems;
  SettingsStore* defaults = options.standardDefaults;
  if (!defaults) {
    auto opened = FileSettingsStore::openDefault();
    if (opened) {
      if (auto problem = (*opened)->loadProblem()) problems.push_back(problem->message);
      ownedDefaults_ = std::move(*opened);
    } else {
      problems.push_back(opened.error().message + ". Settings are kept only until the controller quits.");
      ownedDefaults_ = std::make_unique<MemorySettingsStore>();
    }
    defaults = ownedDefaults_.get();
  }

  AppModelDependencies deps;
  deps.main = &runtimes.main();
  deps.sleeper = &sleeper;
  deps.clock = &clock;
  deps.hostedTransport = hostedTransport_;
  deps.tokenStore = options.tokenStore;
  if (!deps.tokenStore && !environment("VANTREL_TOKEN_STORE_DIR")) {
    deps.tokenStore = defaultTokenStore(environment, problems);
  }
  deps.localDiscoveryErrorReportingEnabled = true;
  // Route clients get the route limits on whatever transport carries them.
  deps.routeSessionFactory = [route = makeControllerRouteSession(routeTransport_)] { return route; };
  deps.probeTransport = probeTransport_;
  deps.standardDefaults = defaults;
  deps.localPairingDefaults = options.localPairingDefaults ? options.localPairingDefaults : defaults;
  deps.environment = std::move(environment);
  deps.makeServiceBrowser = std::move(options.makeServiceBrowser);
  if (!deps.makeServiceBrowser) deps.makeServiceBrowser = [] { return makeAvahiServiceBrowser(); };
  // The dns-sd tool's exit and the reply decoder run on the blocking runtime.
  deps.childExits = &runtimes.blocking().context();
  model_ = VantrelAppModel::make(std::move(deps));
  if (!problems.empty()) model_->lastMessage.set(joinedWith(problems, " "));
}

ControllerAssembly::~ControllerAssembly() {
  // Replies still on their way decode where they are awaited from now on.
  if (model_) model_->closeReplyDecoder();
  // The model's tasks and the transports' waits end before the transports go.
  model_.reset();
}

}  // namespace vantrel
