#pragma once
// The local control plane's sessions: the tables it keeps per session id,
// how a new session record and its metadata are built from what the
// controller asked for, and the checks later routes run before they read,
// end, command or capture a session.
//
// Confined to the main executor with the control plane that owns it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/local/LocalIdentifiers.h"
#include "core/concurrency/Clock.h"
#include "core/model/Sessions.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Result.h"

namespace vantrel {

// Size and JPEG quality of one session's sealed fallback frames.
struct FallbackFrameSettings {
  std::int64_t maxDimension = 1920;
  double jpegQuality = 0.72;
  friend bool operator==(const FallbackFrameSettings&, const FallbackFrameSettings&) = default;
};

// What the web console and explicit "encrypted_jpeg" requests get.
inline constexpr FallbackFrameSettings kExplicitJPEGFrameSettings{1920, 0.72};

// From session metadata or a controller "quality" signal payload.
FallbackFrameSettings makeFallbackFrameSettings(const JSONObject& values);
std::optional<std::int64_t> fallbackFramePresetHeight(std::string_view preset);
double fallbackFramePresetQuality(std::string_view preset);

// Why a session route is refused.
enum class LocalSessionRefusal {
  notFound,  // "session_not_found": unknown, or another controller's session
  notLive,   // "session_not_live": the session has ended
};
std::string_view reasonCode(LocalSessionRefusal refusal);

// ---- what the controller asked for ----

bool isDesktopController(const JSONObject& metadata);
bool desktopStreamingRequested(const JSONObject& metadata, std::optional<std::string_view> requested);
bool prefersFallbackFramesOnly(const JSONObject& metadata, std::optional<std::string_view> requested);
JSONObject desktopStreamingMetadata(JSONObject metadata);

// The host's reading of a creation request: the transport members it writes
// into the session metadata and whether frames come as sealed JPEGs only.
struct LocalSessionTransportDecision {
  std::string requestedVideoTransport;
  std::string videoTransport;
  std::string videoTransportFallback;
  bool nativeVideoToolboxAvailable = true;
  std::vector<std::string> nativeVideoCodecs;
  // The web console or an explicit "encrypted_jpeg": 1920 px at 0.72, no publisher.
  bool explicitJPEGRequest = false;
  bool framesOnly = false;
};
LocalSessionTransportDecision decideLocalSessionTransport(const JSONObject& controllerMetadata);

struct LocalSessionRequest {
  std::string transportMode;
  JSONObject metadata;
  std::string controllerPublicKey;
  // "local-network", or the authorization's route name for direct access.
  std::string routeName;
  bool directAccess = false;
};

// The new active session record (Part of creation before registration).
RemoteSession makeLocalSession(const LocalSessionRequest& request, const LocalSessionTransportDecision& decision,
                               std::string id, std::string ownerId, std::string deviceId, const std::string& createdAt,
                               std::string_view agentVersion);
// "local_session_" and a new upper-case UUID.
std::string newLocalSessionId();

// "direct-internet" with the STUN servers for sessions that came over the
// internet or the mesh; "direct-local" with none otherwise.
TransportConfigResponse transportConfig(const RemoteSession& session,
                                        const std::vector<VantrelICEServer>& directStunServers);

// The record an end of an id that was never seen leaves behind.
RemoteSession unknownEndedSession(std::string id, std::string ownerId, std::optional<std::string> hostDeviceId,
                                  const std::string& endedAt);

// ---- the tables ----

class LocalSessionTable {
 public:
  struct Limits {
    // Ended records kept readable; past it the oldest ended go first, with
    // their signals.
    std::size_t maxEndedSessions = 64;
    // Signals kept per session, by count and by their encoded size; past
    // either the oldest go (sequences go on rising). The newest always stays.
    std::size_t maxSignalsPerSession = 512;
    std::size_t maxSignalBytesPerSession = 2 * 1024 * 1024;
    // An ended session still takes this many of the host's own closing
    // signals, for this long after its end: a publisher's stop says why it
    // stopped only once the end has run.
    std::size_t maxClosingSignals = 4;
    Clock::Instant::duration closingSignalGrace = std::chrono::seconds(10);
  };

  LocalSessionTable() : LocalSessionTable(Limits{}) {}
  explicit LocalSessionTable(Limits limits) : limits_(limits) {}

  const Limits& limits() const { return limits_; }

  // registerLocalSession: active, with an empty signal list.
  bool registerSession(RemoteSession session);

  // Active ids in registration order.
  std::vector<std::string> activeSessionIds() const;
  std::size_t activeCount() const { return active_.size(); }
  std::size_t endedCount() const { return ended_.size(); }

  // The one test for "may this session still act": true only while it is
  // active. Commands, fresh frames and input must check it.
  bool isLive(std::string_view id) const;

  // lookupLocalSession: active first, then ended.
  Result<RemoteSession, LocalSessionRefusal> lookup(std::string_view id) const;
  // As lookup, but another controller's session reads as not found, so a
  // controller cannot learn of, read or end sessions that are not its own.
  Result<RemoteSession, LocalSessionRefusal> lookupOwned(std::string_view id, std::string_view controllerId) const;
  // As lookupOwned, and refuses an ended session: for commands, input and
  // fresh frames.
  Result<RemoteSession, LocalSessionRefusal> requireLiveOwned(std::string_view id, std::string_view controllerId) const;
  // The session's controller is `controllerId`.
  bool isOwnedBy(std::string_view id, std::string_view controllerId) const;

  // ---- ending, in the order the end steps run ----

  struct Ending {
    bool wasActive = false;
    std::optional<RemoteSession> base;  // the active record, else an earlier ended one
  };
  // Step one: removes the id from the active table.
  Ending beginEnd(std::string_view id);
  // Stores the ended record (replacing an earlier one of the id), forgets the
  // frame settings and the input mark; true when input had been applied.
  bool finishEnd(RemoteSession endedRecord);

  // Opens the ended session's window for the host's closing signals.
  void openClosingWindow(const std::string& id, Clock::Instant now);
  // True, and counted against the window, when the session has just ended
  // and `type` is "disconnected" or "error".
  bool admitClosingSignal(std::string_view id, std::string_view type, Clock::Instant now);

  // Drops the active sessions without ended records (the plane stopping),
  // with their frame settings and signals.
  void dropActive();
  // Empties every table.
  void clear();

  // ---- per-session state ----

  void setFallbackFrameSettings(const std::string& id, FallbackFrameSettings settings);
  std::optional<FallbackFrameSettings> fallbackFrameSettings(std::string_view id) const;
  void forgetFallbackFrameSettings(std::string_view id);

  void noteInputApplied(const std::string& id);
  bool inputApplied(std::string_view id) const;

  // Sets, or with none removes, one member of an active session's metadata,
  // which its readers then see; nothing for an ended or unknown id.
  void setMetadataMember(std::string_view id, const std::string& key, std::optional<JSONValue> value);

  // Appends with the next sequence (1 for the first); the signal's other
  // fields are the caller's.
  VantrelSignal appendSignal(const std::string& sessionId, VantrelSignal signal);
  // Signals after `afterSequence`, at most `limit`, in order.
  std::vector<VantrelSignal> signals(std::string_view sessionId, std::int64_t afterSequence, std::size_t limit) const;
  std::size_t signalCount(std::string_view sessionId) const;

 private:
  void forgetSession(const std::string& id);

  Limits limits_;
  std::map<std::string, RemoteSession, std::less<>> active_;
  std::vector<std::string> activeOrder_;
  std::map<std::string, RemoteSession, std::less<>> ended_;
  std::deque<std::string> endedOrder_;  // oldest end first
  struct SignalList {
    std::deque<VantrelSignal> signals;
    std::deque<std::size_t> sizes;  // each signal's encoded size
    std::size_t bytes = 0;
    std::int64_t lastSequence = 0;
  };
  std::map<std::string, SignalList, std::less<>> signals_;
  struct ClosingWindow {
    Clock::Instant until;
    std::size_t left = 0;
  };
  std::map<std::string, ClosingWindow, std::less<>> closing_;
  std::map<std::string, FallbackFrameSettings, std::less<>> frameSettings_;
  std::set<std::string, std::less<>> inputApplied_;
};

}  // namespace vantrel
