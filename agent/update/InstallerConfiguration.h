#pragma once
// Where the updater keeps its state and what it updates. The standard
// configuration follows the XDG folders; every field is a plain value, so a
// caller (or a test) may change any of them.

#include <string>

#include "core/util/Environment.h"

namespace vantrel {

struct MacAgentUpdateInstaller {
  struct Configuration {
    std::string installedAppPath;     // the program folder that an update replaces
    std::string launchAgentLabel;     // the systemd user unit's name
    std::string launchAgentUnitPath;  // the unit file, written 0644
    std::string expectedBundleIdentifier;
    std::string currentVersion;
    std::string currentBuild;
    std::string manifestURL;
    std::string defaultAPIURL;
    std::string recoveryNamespaceAnchorPath;  // serializes every process touching the state
    std::string updatesDirectoryPath;         // the recovery directory, strictly inside the namespace
    std::string logPath;
    std::string outcomePath;

    // $XDG_DATA_HOME/Vantrel and its "Updates" folder, the log in
    // $XDG_STATE_HOME/Vantrel, the unit in $XDG_CONFIG_HOME/systemd/user
    // (each XDG folder defaulting under HOME), and the folder that holds the
    // running program unless VANTREL_INSTALLED_APP_DIR names another.
    static Configuration standard(const EnvironmentLookup& environment);
  };
};

inline constexpr const char* kUpdateTransactionEnvironment = "VANTREL_UPDATE_TRANSACTION_ID";
inline constexpr const char* kUpdateReadyPathEnvironment = "VANTREL_UPDATE_READY_PATH";

}  // namespace vantrel
