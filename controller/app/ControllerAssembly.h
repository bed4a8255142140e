#pragma once
// The one assembly of the controller side: the model with its real
// transports (curl), DNS-SD browser (Avahi), settings file and token store,
// on the process's runtimes.
// The shipped program and the tests build the controller through it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controller/model/VantrelAppModel.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"

namespace vantrel {

class Runtimes;

struct ControllerAssemblyOptions {
  // A PEM bundle trusted for route and hosted requests instead of the
  // system's (tests inject their CA here); VANTREL_CONTROLLER_CA_FILE also
  // names one.
  std::optional<std::string> caFile;
  // Settings stores; absent: the user's settings file for both.
  SettingsStore* standardDefaults = nullptr;
  SettingsStore* localPairingDefaults = nullptr;
  // Absent: a file store at VANTREL_TOKEN_STORE_DIR, else the keyring while
  // a Secret Service answers, else files under the data home.
  std::shared_ptr<TokenStore> tokenStore;
  // Transports; absent: curl ones trusting `caFile` (tests hand in their own).
  std::shared_ptr<HttpTransport> hostedTransport;
  std::shared_ptr<HttpTransport> probeTransport;
  std::shared_ptr<HttpTransport> routeTransport;
  // The DNS-SD browser; absent: Avahi.
  std::function<std::unique_ptr<ServiceBrowser>()> makeServiceBrowser;
};

class ControllerAssembly {
 public:
  // `runtimes` are the process's: the model runs on their main actor, and
  // child processes' exits and blocking work go to their blocking runtime.
  // They must outlive the assembly.
  ControllerAssembly(Runtimes& runtimes, Sleeper& sleeper, const Clock& clock, EnvironmentLookup environment,
                     ControllerAssemblyOptions options = {});
  ~ControllerAssembly();
  ControllerAssembly(const ControllerAssembly&) = delete;
  ControllerAssembly& operator=(const ControllerAssembly&) = delete;

  const std::shared_ptr<VantrelAppModel>& model() const { return model_; }

 private:
  std::shared_ptr<HttpTransport> hostedTransport_;
  std::shared_ptr<HttpTransport> probeTransport_;
  std::shared_ptr<HttpTransport> routeTransport_;
  std::unique_ptr<SettingsStore> ownedDefaults_;
  std::shared_ptr<VantrelAppModel> model_;
};

}  // namespace vantrel
