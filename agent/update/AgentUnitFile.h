#pragma once
// The agent's systemd user unit, which the updater rewrites to start the
// installed program with the update's readiness environment, and the
// update log that a person reads when recovery needs them.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/update/InstallerConfiguration.h"

namespace vantrel {

struct MacAgentUpdateUnitFile {
  // The unit text starting `<installed app>/vantrel`, with each environment
  // entry quoted (and "%" doubled) as systemd reads it. Refuses values with
  // a line break or a NUL.
  static std::string render(const std::string& executablePath, const std::map<std::string, std::string>& environment);
  // The Environment= entries of a unit text.
  static std::map<std::string, std::string> environment(std::string_view unitText);

  // The unit as it stands, absent when there is none.
  static std::optional<std::string> read(const MacAgentUpdateInstaller::Configuration& configuration);
  // Writes the unit 0644, atomically, creating its folder when missing.
  static void write(const MacAgentUpdateInstaller::Configuration& configuration,
                    const std::map<std::string, std::string>& environment);
  // Drops the readiness environment of `transactionID` from the unit; a
  // unit without it (or without any unit) is left alone.
  static void retireReadiness(const MacAgentUpdateInstaller::Configuration& configuration,
                              const std::string& transactionID);
  static std::string executablePath(const MacAgentUpdateInstaller::Configuration& configuration);
};

// One timestamped line appended to the update log (created 0600 in a 0700
// folder); failures to log are ignored.
void appendUpdateLog(const MacAgentUpdateInstaller::Configuration& configuration, std::string_view line);

}  // namespace vantrel
