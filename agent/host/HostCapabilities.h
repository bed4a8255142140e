#pragma once
// What the host can do right now, as heartbeats and enrollment requests
// report it: permissions in place, video transports and codecs, and optional
// features. Built afresh at every call.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Commands.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"

namespace vantrel {

struct PermissionState;
struct PermissionEnvironment;
class ScreenFrameProvider;
class SettingsStore;

inline constexpr std::string_view kIPhoneMirroringAppPath = "/System/Applications/iPhone Mirroring.app";

// The 29 entries of the capability report. `mirroringAppExists` is asked
// only while phone-host mode is on.
JSONObject hostCapabilities(const PermissionState& permissions, bool phoneHostModeEnabled,
                            const std::function<bool()>& mirroringAppExists);

// The report for the permission state and phone-host switch it was last
// asked with, built again when either differs: the local API quotes it in
// every device reply. `mirroringAppExists` must answer the same for as long
// as the cache lives.
class HostCapabilityCache {
 public:
  explicit HostCapabilityCache(std::function<bool()> mirroringAppExists);
  ~HostCapabilityCache();

  JSONObject report(const PermissionState& permissions, bool phoneHostModeEnabled);

 private:
  std::function<bool()> mirroringAppExists_;
  std::mutex lock_;
  // Absent until the first report.
  std::unique_ptr<PermissionState> permissions_;
  bool phoneHostModeEnabled_ = false;
  JSONObject report_;
};

// The capability report from the live permissions and the phone-host switch,
// read afresh at each call; what the host snapshot sends with heartbeats and
// enrollment. Everything passed by reference must outlive the function.
std::function<JSONObject()> liveHostCapabilities(PermissionEnvironment& permissions, const SettingsStore& defaults,
                                                 EnvironmentLookup environment,
                                                 std::function<bool()> mirroringAppExists);

// The coordinator's permission check: the required permissions missing after
// a fresh read (screen capture re-checked without prompting).
std::function<std::vector<std::string>()> sessionPermissionCheck(PermissionEnvironment& permissions);

// The coordinator's fallback capture through a frame provider, its errors as
// their descriptions.
std::function<Result<std::optional<ScreenFramePayload>, std::string>()> fallbackFrameCapture(
    std::shared_ptr<const ScreenFrameProvider> provider);

}  // namespace vantrel
