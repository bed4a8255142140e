#include "controller/screens/AppProfiles.h"

#include "controller/model/SupportRoutines.h"

namespace vantrel {

ProfileAccent appProfileAccent(std::string_view accentName) {
  if (accentName == "native" || accentName == "cyan" || accentName == "blue") return ProfileAccent::blue;
  if (accentName == "green" || accentName == "local") return ProfileAccent::green;
  if (accentName == "orange") return ProfileAccent::orange;
  return ProfileAccent::platformAccent;
}

std::string appProfileStatusText(bool running, std::size_t windowCount) {
  if (!running) return "Not running";
  if (windowCount == 1) return "Running, 1 window";
  return "Running, " + std::to_string(windowCount) + " windows";
}

AppProfileRowPresentation appProfileRow(const AppProfile& profile, const std::optional<DeviceSnapshot>& snapshot,
                                        bool isPreparing, bool isSessionStarting) {
  const bool codex = profile.profileTemplate == AppProfile::Template::codex;
  const auto running = resolveAppProfileApp(profile, snapshot);
  const std::size_t windows = resolveAppProfileWindows(profile, snapshot).size();

  AppProfileRowPresentation row;
  row.id = profile.id;
  row.displayName = profile.displayName;
  row.systemImage = profile.systemImage;
  row.accent = appProfileAccent(profile.accentName);
  row.statusText = appProfileStatusText(running.has_value(), windows);
  row.frontmost = running && running->isActive.value_or(false);
  // A Codex profile opens without a session start, so one running does not hold it.
  row.busy = isPreparing || (!codex && isSessionStarting);

  if (isPreparing) {
    row.openTitle = "Opening";
    row.openSymbol = "hourglass";
  } else if (codex) {
    row.openTitle = "Open Codex Control";
    row.openSymbol = "terminal";
  } else {
    row.openTitle = "Open App Session";
    row.openSymbol = "square.grid.2x2";
  }
  row.openIdentifier = codex ? "codex-open-control-button" : "app-profile-open-button-" + profile.id;
  row.openEnabled = !row.busy;

  row.focusShown = !codex;
  row.focusTitle = running ? "Focus App" : "Launch App";
  row.focusSymbol = running ? "scope" : "play";
  row.focusAccessibilityLabel = (running ? "Focus " : "Launch ") + profile.shortName;
  row.focusEnabled = !isPreparing && !isSessionStarting;
  return row;
}

std::vector<AppProfileRowPresentation> appProfileRows(const std::vector<AppProfile>& profiles,
                                                      const std::optional<DeviceSnapshot>& snapshot,
                                                      const std::optional<std::string>& preparingProfileId,
                                                      bool isSessionStarting) {
  std::vector<AppProfileRowPresentation> rows;
  rows.reserve(profiles.size());
  for (const AppProfile& profile : profiles) {
    const bool preparing = preparingProfileId && *preparingProfileId == profile.id;
    rows.push_back(appProfileRow(profile, snapshot, preparing, isSessionStarting));
  }
  return rows;
}

std::optional<AppProfile> appProfileWithId(std::string_view id) {
  for (const AppProfile& profile : appProfiles()) {
    if (profile.id == id) return profile;
  }
  return std::nullopt;
}

}  // namespace vantrel
