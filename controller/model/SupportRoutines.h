#pragma once
// Small routines beside the controller model that the session, launcher,
// app-profile, readiness and device screens call: naming input commands,
// matching app profiles against a host's snapshot, pinned launcher items,
// removing saved routes, readiness rows and texts, and display texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/routes/RouteRecords.h"
#include "core/model/Commands.h"
#include "core/model/DirectAccess.h"
#include "core/model/MeshAccessPlan.h"
#include "core/model/Sessions.h"
#include "core/model/Snapshot.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"

namespace vantrel {

// Reads a Boolean switch: "1 true yes y on enabled" and "0 false no n off
// disabled", trimmed and in any case; anything else is the default.
bool environmentFlag(std::string_view name, const EnvironmentLookup& environment, bool defaultValue);

// The status line for a setting the store refused ("Speed Mode could not be
// saved: ..."); absent when it was saved.
std::optional<std::string> unsavedSettingMessage(std::string_view setting, const Status<SettingsError>& saved);

std::optional<VantrelInputCommandKind> inputCommandKind(std::string_view type);

// The status line of a session that is over, by its status: "Session
// disconnected" for "ended", "Session failed", "Session cancelled", else
// "Session " and the status.
std::string endedSessionText(std::string_view status);
// The same for the session the model holds: empty while it is live or when
// there is none.
std::string sessionEndText(const std::optional<RemoteSession>& session);

// The fixed app profiles: Codex.
const std::vector<AppProfile>& appProfiles();
std::vector<std::string> appProfileMatchNames(const AppProfile& profile);
std::optional<AppInfo> resolveAppProfileApp(const AppProfile& profile, const std::optional<DeviceSnapshot>& snapshot);
std::vector<WindowInfo> resolveAppProfileWindows(const AppProfile& profile,
                                                 const std::optional<DeviceSnapshot>& snapshot);

PinnedLauncherItem makePinnedLauncherAppItem(const AppInfo& app);
std::string pinnedLauncherWindowKey(const WindowInfo& window);
// The host of a url, percent-decoded; absent when it has none or is empty.
std::optional<std::string> launcherURLHost(const std::optional<std::string>& url);
// The host of the window's url (percent-decoded) when it has one, else its
// app name: a window's subtitle in every launcher list and pinned item.
std::optional<std::string> windowSourceLabel(const WindowInfo& window);
// The window's title, "Untitled" when it has none.
std::string windowDisplayTitle(const WindowInfo& window);

PinnedLauncherItem makePinnedLauncherWindowItem(const WindowInfo& window);
void removePinnedLauncherItemsWithKey(std::vector<PinnedLauncherItem>& items, const PinnedLauncherItem& item);

void removeSavedRoutesMatching(std::vector<DirectInternetMac>& routes, const DirectInternetMac& route);
void removeSavedRoutesOfDevice(std::vector<DirectInternetMac>& routes, const DirectInternetMac& route);

std::vector<TravelReadinessCheck> makeDirectInfrastructureReadinessChecks(const DirectReadinessResponse& readiness);
TravelReadinessCheck makeAccessPlanReadinessCheck(const VantrelMeshAccessPlan& plan);
std::string travelReadinessTitle(const std::vector<TravelReadinessCheck>& checks);
std::string travelReadinessSummary(const std::vector<TravelReadinessCheck>& checks);

bool isDeadClientSessionEnd(const RemoteSession& session);
std::string macDisplayName(const LocalNetworkMac& mac);
std::string targetPlatformName(const Device& device);
std::vector<long long> versionComponents(const std::optional<std::string>& text);
bool isHostVersionOlder(const std::optional<std::string>& host, const std::optional<std::string>& controller);

// The transport a session asked for and the one its host reports.
VantrelVideoTransportMode requestedVideoTransport(const RemoteSession& session);
VantrelVideoTransportMode reportedVideoTransport(const RemoteSession& session);
bool usesEncryptedJPEGFallback(const RemoteSession& session);
std::string_view controllerTitle(VantrelVideoTransportMode mode);
std::string_view controllerDetail(VantrelVideoTransportMode mode);
std::string_view systemImage(VantrelVideoTransportMode mode);
std::string activeVideoTransportLabel(const std::optional<RemoteSession>& session);

// The phone media upload's result from the finished command, or absent.
std::optional<PhoneMediaUploadResult> phoneMediaUploadResult(const RemoteCommand& command,
                                                             const PhoneMediaUploadRequest& request);

}  // namespace vantrel
