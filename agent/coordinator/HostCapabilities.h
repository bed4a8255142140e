#pragma once
// What the host can do right now, as heartbeats and enrollment requests
// report it: permissions in place, video transports and codecs, and optional
// features. Built afresh at every call.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/coordinator/AgentCoordinator.h"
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

// The heartbeat and enrollment bodies from the live permissions, the
// phone-host switch and the host's names. The application and window lists
// stay empty until the host snapshot provider fills them.
class CapabilityReportingSnapshotSource final : public HostSnapshotSource {
 public:
  struct Names {
    std::string deviceName;  // the host's display name
    std::string hostname;    // the process's host name
    std::string osVersion;
    std::string agentVersion;
  };

  // Everything passed by reference must outlive the source.
  CapabilityReportingSnapshotSource(PermissionEnvironment& permissions, const SettingsStore& defaults,
                                    EnvironmentLookup environment, Names names,
                                    std::function<bool()> mirroringAppExists);

  JSONObject capabilities();
  HeartbeatPayload heartbeatPayload() override;
  EnrollmentRequestPayload enrollmentPayload(std::optional<std::string> publicKey) override;

 private:
  PermissionEnvironment& permissions_;
  const SettingsStore& defaults_;
  EnvironmentLookup environment_;
  Names names_;
  std::function<bool()> mirroringAppExists_;
};

// The coordinator's permission check: the required permissions missing after
// a fresh read (screen capture re-checked without prompting).
std::function<std::vector<std::string>()> sessionPermissionCheck(PermissionEnvironment& permissions);

// The coordinator's fallback capture through a frame provider, its errors as
// their descriptions.
std::function<Result<std::optional<ScreenFramePayload>, std::string>()> fallbackFrameCapture(
    std::shared_ptr<const ScreenFrameProvider> provider);

}  // namespace vantrel
