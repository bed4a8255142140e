#pragma once
// The host's local control plane: one object, made once at start-up and kept
// until the process exits, that owns everything behind the local API — the
// /v1 listener and its DNS-SD announcement, the local authorization host and
// its listener, the pairing code, sessions, commands, signals and publishers,
// failure budgets, controller admission, and the runtime status the status
// menu shows. Confined to the main actor; network work runs on runtime
// strands and comes back to the main actor before it touches any state.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/local/LocalServiceAnnouncer.h"
#include "core/concurrency/Clock.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Environment.h"

namespace vantrel {

class DeviceIdentity;
class FirstSessionActivationReporter;
class HostCommandExecutor;
class HttpTransport;
class IoRuntime;
class LocalAuthorizationV2HTTPListener;
class LocalPairingRequestReplayConsuming;
class MainExecutor;
class OwnerApprovalActions;
class ScreenFrameProvider;
class SecurityAuditStore;
class ServiceAdvertiser;
class SettingsStore;
class NativeAccountTransitions;
class StreamingPublisherFactory;
class TailscaleMagicDNS;
class TokenStore;
class VantrelAPIClient;
class VantrelLocalAuthorizationHost;
struct EmergencyStopRequest;
struct HeartbeatPayload;
struct LocalDiagnosticsAccountSessionHealth;
struct LocalUserActionDiagnostic;
struct LocalUserActionDiagnostics;
struct MacAgentUpdateService;
struct MacAccountSessionStorageStatus;
struct PermissionEnvironment;
struct PermissionState;
struct SecurityEmergencyStopResponse;

struct LocalNetworkRuntimeStatus {
  bool isRunning = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> pairingCode;
  std::optional<std::string> serviceName;
  std::optional<std::string> lastError;
  std::int64_t activeSessions = 0;
  std::int64_t activeWebRTCSessions = 0;
  std::int64_t activeNativeVideoToolboxSessions = 0;
  std::int64_t activeFallbackFrameSessions = 0;
  bool pairingLocked = false;
  // What the network has been told of the listener.
  LocalDiscoveryStatus discovery;
  // Fixed ports that could not be opened at start (another program holds
  // them): the local API then listens on `port` instead, and without its own
  // port the local authorization server is off.
  std::optional<std::uint16_t> takenAPIPort;
  std::optional<std::uint16_t> takenAuthorizationPort;
  friend bool operator==(const LocalNetworkRuntimeStatus&, const LocalNetworkRuntimeStatus&) = default;
};

// What the taken ports cost, a sentence each, for the owner: the port, what
// is used instead, what does not work. Empty when no port was taken.
std::vector<std::string> takenPortNotices(const LocalNetworkRuntimeStatus& status);
// The same, short enough for a menu line or a status line: ", port 57852
// taken (API on 41234)"; empty when no port was taken.
std::string takenPortSuffix(const LocalNetworkRuntimeStatus& status);

inline constexpr std::string_view kLocalServiceType = "_vantrel._tcp";
inline constexpr std::string_view kLocalFallbackServiceName = "Vantrel Mac";
inline constexpr std::string_view kDisableBonjourVariable = "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR";

// The name to announce and report: the localized name, else the host name,
// trimmed; "Vantrel Mac" when nothing is left.
std::string bonjourServiceName(const std::optional<std::string>& localizedName, const std::string& hostName);

// Only exactly "1" turns announcements off.
bool bonjourDisabled(const EnvironmentLookup& environment);

// The status menu's line for the local network.
std::string localNetworkStatusLine(const LocalNetworkRuntimeStatus& status);

// "local-agent-" and a new upper-case UUID: 48 characters, new each launch.
std::string newLocalAgentToken();

class LocalNetworkControlPlane {
 public:
  // Builds the local authorization listener for a host.
  using V2ListenerFactory = std::function<std::unique_ptr<LocalAuthorizationV2HTTPListener>(
      std::shared_ptr<VantrelLocalAuthorizationHost> host, HostCommandExecutor& executor)>;

  struct Dependencies {
    MainExecutor& main;
    IoRuntime& runtime;
    const Clock& clock;
    // Deadlines, the watchdog and the reader's idle timeout.
    Sleeper& sleeper;
    TokenStore& tokenStore;
    HostCommandExecutor& commandExecutor;
    const ScreenFrameProvider& screenFrameProvider;
    SecurityAuditStore& securityAuditStore;
    // The hosted API (the account owner backfill, assertion redemption, the
    // first-session report).
    std::shared_ptr<VantrelAPIClient> api;
    EnvironmentLookup environment;
    PermissionEnvironment& permissions;

    // Absent: read from VANTREL_LOCAL_AUTHORIZATION_V2_MODE.
    std::optional<VantrelLocalAuthorizationRolloutMode> localAuthorizationV2Mode;
    // Absent: the local authorization listener on its configured port.
    V2ListenerFactory localAuthorizationV2ListenerFactory;
    // A given store is used as is; otherwise one at this path, or in memory.
    std::shared_ptr<LocalPairingRequestReplayConsuming> localPairingRequestReplayStore;
    std::optional<std::filesystem::path> localPairingRequestReplayStorePath;

    // Where the /v1 listener binds ("::" takes IPv4 and IPv6 peers).
    std::string listenAddress = "::";
    // The blocking-work runtime large request bodies are decoded on; null:
    // on the main actor.
    IoRuntime* bodyWork = nullptr;
    // Where the /v1 listener reads large request bodies; null: on `runtime`.
    IoRuntime* bulkNetwork = nullptr;
    // The /v1 listener's deadlines, off the main actor; `sleeper` when null.
    Sleeper* listenerSleeper = nullptr;
    // Null: nothing is announced.
    ServiceAdvertiser* advertiser = nullptr;
    // Null: sessions get sealed fallback frames only.
    StreamingPublisherFactory* publishers = nullptr;
    // The transport of the loopback client publishers talk back through.
    std::shared_ptr<HttpTransport> loopbackTransport;
    // Null: no first-session report.
    FirstSessionActivationReporter* firstSessionReporter = nullptr;

    // What the host says about itself.
    std::string agentVersion;
    std::function<std::optional<std::string>()> localizedHostName;
    std::function<std::string()> processHostName;
    std::function<std::string()> operatingSystemVersion;
    std::function<JSONObject(const PermissionState&)> hostCapabilities;
    std::function<HeartbeatPayload()> heartbeat;
    std::function<MacAccountSessionStorageStatus()> accountStorageStatus;
    std::function<bool()> phoneHostModeEnabled;
    // The user's settings (interface names facing the local network).
    const SettingsStore* settings = nullptr;
    // This host's MagicDNS name and Tailscale serve status for the
    // private-mesh readiness; null: neither is known.
    TailscaleMagicDNS* magicDNS = nullptr;
    // What the update routes answer with; null: they are not served.
    std::shared_ptr<const MacAgentUpdateService> updateService;
  };

  explicit LocalNetworkControlPlane(Dependencies dependencies);
  ~LocalNetworkControlPlane();
  LocalNetworkControlPlane(const LocalNetworkControlPlane&) = delete;
  LocalNetworkControlPlane& operator=(const LocalNetworkControlPlane&) = delete;

  // Main actor. Never throws; failures show in the status. Nothing while a
  // listener is up.
  void start();
  // Main actor. `done` runs once the local authorization sessions are ended.
  void stop(std::function<void()> done = {});
  // Ends every session (local and local authorization) with `reason`; the
  // ended ids in `done`. Main actor.
  void endAllSessions(std::string reason, std::function<void(std::vector<std::string>)> done = {});
  // Runs `done` once, on the main actor, when the controller of each ended
  // local session among `sessionIds` has since been given the session's
  // signals (the host's "disconnected" signal says why it ended), or when
  // `limit` passes. Ids of other sessions are not waited for.
  void whenControllersHaveSeenEnd(std::vector<std::string> sessionIds, std::chrono::milliseconds limit,
                                  std::function<void()> done);

  // The owner's reset of the pairing code; refused while a session is active.
  // False when nothing changed.
  bool resetPairingCode();
  // The stop the security route runs, started by the owner at the host (the
  // menu, the overlay's keys); `done` gets its reply on the main actor.
  void emergencyStop(EmergencyStopRequest request, std::function<void(SecurityEmergencyStopResponse)> done);
  // The last account and update action at the host, for the diagnostics reply.
  void setAccountDiagnostic(LocalUserActionDiagnostic diagnostic);
  void setUpdateDiagnostic(LocalUserActionDiagnostic diagnostic);

  const LocalNetworkRuntimeStatus& status() const;
  std::optional<std::uint16_t> boundPort() const;
  std::optional<std::uint16_t> localAuthorizationPort() const;
  const std::string& localAgentToken() const;
  VantrelLocalAuthorizationRolloutMode localAuthorizationV2Mode() const;
  std::int64_t effectiveLocalAuthorizationProtocolFloor() const;
  // The owner's approve, refuse and revoke actions.
  OwnerApprovalActions& ownerApprovalActions();
  // Account changes on this host, with controller admission shut meanwhile.
  std::shared_ptr<NativeAccountTransitions> nativeAccountTransitions();

  std::function<void(const LocalNetworkRuntimeStatus&)> onStatusChange;
  std::function<void()> onControllerApprovalsChange;
  std::function<bool()> isHostControlledExternally;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantrel
