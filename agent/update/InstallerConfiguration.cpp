#include "agent/update/InstallerConfiguration.h"

#include <unistd.h>

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/update/SecureDirectory.h"
#include "agent/update/UpdateCheck.h"
#include "core/api/HostedAPIAddress.h"

namespace vantrel {

namespace {

// An XDG base folder: the variable when it holds an absolute path, else
// HOME followed by the default.
std::string baseFolder(const EnvironmentLookup& environment, const char* variable, const char* underHome) {
  if (auto value = environment(variable); value && !value->empty() && value->front() == '/') return *value;
  std::string home = environment("HOME").value_or("/");
  return MacAgentUpdateSecureDirectory::standardizedPath(home + "/" + underHome);
}

std::string runningProgramFolder() {
  char target[4096];
  ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
  if (length <= 0) return "/";
  std::string path(target, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

MacAgentUpdateInstaller::Configuration MacAgentUpdateInstaller::Configuration::standard(
    const EnvironmentLookup& environment) {
  Configuration configuration;
  const std::string data = baseFolder(environment, "XDG_DATA_HOME", ".local/share");
  const std::string state = baseFolder(environment, "XDG_STATE_HOME", ".local/state");
  const std::string config = baseFolder(environment, "XDG_CONFIG_HOME", ".config");
  auto installed = environment("VANTREL_INSTALLED_APP_DIR");
  configuration.installedAppPath = MacAgentUpdateSecureDirectory::standardizedPath(
      installed && !installed->empty() ? *installed : runningProgramFolder());
  configuration.launchAgentLabel = "vantrel-agent.service";
  configuration.launchAgentUnitPath = config + "/systemd/user/" + configuration.launchAgentLabel;
  configuration.expectedBundleIdentifier = "app.vantrel.agent";
  configuration.currentVersion = agentVersion(mainBundleInfo());
  configuration.currentBuild = agentBuild(mainBundleInfo());
  configuration.manifestURL = MacAgentUpdateChecker::configuredManifestURL(environment);
  configuration.defaultAPIURL = std::string(kHostedAPIEndpoint);
  configuration.recoveryNamespaceAnchorPath = MacAgentUpdateSecureDirectory::standardizedPath(data + "/Vantrel");
  configuration.updatesDirectoryPath = configuration.recoveryNamespaceAnchorPath + "/Updates";
  configuration.logPath = MacAgentUpdateSecureDirectory::standardizedPath(state + "/Vantrel/mac-agent-update.log");
  configuration.outcomePath = configuration.updatesDirectoryPath + "/last-update-outcome.json";
  return configuration;
}

}  // namespace vantrel
