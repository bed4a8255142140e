#pragma once
// The cloud agent's published status: how the coordinator is doing, the last
// failure, the last heartbeat and the counts of its latest cycle. The
// coordinator writes it; the status interface renders each copy it is handed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/realtime/JSONValue.h"

namespace vantrel {

class AgentConnectionState {
 public:
  struct Pairing {
    std::string code;       // the enrollment code to show
    std::string expiresAt;  // the request's expiry text, exactly as received
    friend bool operator==(const Pairing&, const Pairing&) = default;
  };
  struct Online {
    std::string deviceName;
    friend bool operator==(const Online&, const Online&) = default;
  };
  struct Degraded {
    std::string message;
    friend bool operator==(const Degraded&, const Degraded&) = default;
  };
  struct Starting {
    friend bool operator==(const Starting&, const Starting&) = default;
  };
  struct Stopped {
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };

  static AgentConnectionState pairing(std::string code, std::string expiresAt) {
    return AgentConnectionState(Pairing{std::move(code), std::move(expiresAt)});
  }
  static AgentConnectionState online(std::string deviceName) {
    return AgentConnectionState(Online{std::move(deviceName)});
  }
  static AgentConnectionState degraded(std::string message) {
    return AgentConnectionState(Degraded{std::move(message)});
  }
  static AgentConnectionState starting() { return AgentConnectionState(Starting{}); }
  static AgentConnectionState stopped() { return AgentConnectionState(Stopped{}); }

  const Pairing* asPairing() const { return std::get_if<Pairing>(&value_); }
  const Online* asOnline() const { return std::get_if<Online>(&value_); }
  const Degraded* asDegraded() const { return std::get_if<Degraded>(&value_); }
  bool isStarting() const { return std::holds_alternative<Starting>(value_); }
  bool isStopped() const { return std::holds_alternative<Stopped>(value_); }

  friend bool operator==(const AgentConnectionState&, const AgentConnectionState&) = default;

 private:
  using Value = std::variant<Pairing, Online, Degraded, Starting, Stopped>;
  explicit AgentConnectionState(Value value) : value_(std::move(value)) {}
  Value value_;
};

struct AgentRuntimeStatus {
  using Time = std::chrono::system_clock::time_point;

  AgentConnectionState connection = AgentConnectionState::starting();
  std::optional<std::string> lastError;
  std::optional<Time> lastHeartbeatAt;
  std::int64_t activeSessions = 0;
  std::int64_t activeWebRTCSessions = 0;
  std::int64_t activeNativeVideoToolboxSessions = 0;
  std::int64_t pendingCommands = 0;
  std::int64_t uploadedScreenFrames = 0;
  std::optional<Time> lastScreenFrameUploadedAt;

  // Starting, no error, no dates, all counts 0.
  static const AgentRuntimeStatus& initial();

  friend bool operator==(const AgentRuntimeStatus&, const AgentRuntimeStatus&) = default;
};

// The enrollment request was closed by the control plane ("denied" or "expired").
struct AgentError {
  std::string closingStatus;
  // "Enrollment is <status>. Start pairing again."
  std::string description() const;
  friend bool operator==(const AgentError&, const AgentError&) = default;
};

// The account operations found no account session token.
struct AccountSignInError {
  static constexpr std::string_view kMissingAccessTokenDescription = "Account sign-in did not return an access token.";
  std::string description() const { return std::string(kMissingAccessTokenDescription); }
  friend bool operator==(const AccountSignInError&, const AccountSignInError&) = default;
};

// The text the status interface shows for a stored failure. With the cloud
// agent off the message is shown as it is; otherwise a missing route or an
// unreachable control plane gets a fixed explanation.
std::string userFacingAPIErrorMessage(std::string_view message, bool cloudAgentEnabled);

// The version texts of an information dictionary: the trimmed string under
// "CFBundleShortVersionString" ("0.0.0" when missing, not a string or blank)
// and under "CFBundleVersion" ("0" likewise).
std::string agentVersion(const JSONObject& info);
std::string agentBuild(const JSONObject& info);
// The running agent's information dictionary (its build's version).
const JSONObject& mainBundleInfo();
// "v" followed by agentVersion(mainBundleInfo()).
std::string agentVersionLabel();

}  // namespace vantrel
