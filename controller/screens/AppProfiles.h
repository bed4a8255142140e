#pragma once
// The detail screen's app profiles: one row per built-in profile telling
// whether its app runs on the host and how many of its windows the snapshot
// lists, with the open button and, for a general profile, the focus/launch
// button; the loading placeholder's texts; the profile accent colours.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "core/model/Snapshot.h"

namespace vantrel {

// The accent a profile's accent name stands for (matched exactly).
enum class ProfileAccent { blue, green, orange, platformAccent };
ProfileAccent appProfileAccent(std::string_view accentName);

// "Not running", "Running, 1 window" or "Running, N windows".
std::string appProfileStatusText(bool running, std::size_t windowCount);

struct AppProfileRowPresentation {
  std::string id;
  std::string displayName;
  std::string systemImage;
  ProfileAccent accent = ProfileAccent::platformAccent;
  std::string statusText;
  // The running app is the host's frontmost one.
  bool frontmost = false;
  bool busy = false;

  std::string openTitle;
  std::string openSymbol;
  std::string openIdentifier;
  bool openEnabled = true;

  // Only a general profile has the focus/launch button.
  bool focusShown = false;
  std::string focusTitle;
  std::string focusSymbol;
  std::string focusAccessibilityLabel;
  bool focusEnabled = true;

  friend bool operator==(const AppProfileRowPresentation&, const AppProfileRowPresentation&) = default;
};

AppProfileRowPresentation appProfileRow(const AppProfile& profile, const std::optional<DeviceSnapshot>& snapshot,
                                        bool isPreparing, bool isSessionStarting);

// Every profile's row, in list order; a row prepares only when the
// preparing id is its own exactly.
std::vector<AppProfileRowPresentation> appProfileRows(const std::vector<AppProfile>& profiles,
                                                      const std::optional<DeviceSnapshot>& snapshot,
                                                      const std::optional<std::string>& preparingProfileId,
                                                      bool isSessionStarting);

// The section is shown only while the host's snapshot is known.
inline bool appProfilesSectionShown(const std::optional<DeviceSnapshot>& snapshot) { return snapshot.has_value(); }

// The built-in profile with this id, if any.
std::optional<AppProfile> appProfileWithId(std::string_view id);

}  // namespace vantrel
