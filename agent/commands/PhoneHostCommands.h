#pragma once
// The phone-host and phone-viewer commands: fixed answers about viewing an
// iPhone from this host, switched by the phone-host mode flag (read afresh
// for every command), and opening the iPhone Mirroring application. Keeps no
// state. Main actor only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/commands/CommandHandlers.h"
#include "core/services/CommandExecution.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"

namespace vantrel {

inline constexpr std::string_view kPhoneHostModeDisabledReason = "phone_host_mode_disabled";
inline constexpr std::string_view kIPhoneMirroringNotFoundReason = "iphone_mirroring_not_found";

class PhoneHostCommands final : public CommandFamily {
 public:
  // Opens the application folder; false when the opening failed.
  using ApplicationOpener = std::function<bool(const std::filesystem::path& application)>;

  // Where the mirroring application is looked for, in order.
  static std::vector<std::filesystem::path> defaultMirroringLocations();

  // The settings store must outlive this.
  PhoneHostCommands(const SettingsStore& defaults, EnvironmentLookup environment, ApplicationOpener openApplication,
                    std::vector<std::filesystem::path> mirroringLocations = defaultMirroringLocations());

  // The phone command of `type`, or absent for any other type.
  std::optional<CommandOutcome> handle(std::string_view type, const JSONObject& payload,
                                       const CommandSessionId& sessionId) override;

 private:
  CommandOutcome openPhoneViewer();

  const SettingsStore& defaults_;
  EnvironmentLookup environment_;
  ApplicationOpener openApplication_;
  std::vector<std::filesystem::path> mirroringLocations_;
};

}  // namespace vantrel
