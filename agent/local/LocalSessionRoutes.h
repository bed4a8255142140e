#pragma once
// The session traffic of the local API besides creation: the signal mailbox
// between a session's controller and its publisher, commands run at once
// through the executor, sealed fallback frames, the transport and end
// routes, and the streaming publishers the plane keeps per session. The
// plane's own state comes in through the context and hooks below.
//
// Confined to the plane's main executor. Include only from async code.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/local/LocalBodyWork.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "agent/local/LocalSessionLifecycle.h"
#include "agent/local/LocalSessions.h"
#include "core/model/Commands.h"
#include "core/model/Sessions.h"

namespace vantrel {

class CommandExecutor;
class DeviceIdentity;
class HttpTransport;
class ScreenFrameProvider;
class StreamingPublisherFactory;
class StreamingSessionPublisher;
class VantrelAPIClient;

// ---- signals ----

// Who posts or reads: the controller routes or the loopback agent routes.
enum class LocalSignalSide { controller, agent };
// "controller" or "agent", the signal's `sender`.
std::string_view senderName(LocalSignalSide side);

inline constexpr std::int64_t kDefaultSignalPageLimit = 100;
inline constexpr std::int64_t kMaxSignalPageLimit = 250;
// The largest signal body a side may post: an offer with its candidates
// needs a few kilobytes.
inline constexpr std::size_t kMaxSignalBodyBytes = 64 * 1024;
inline constexpr std::string_view kSignalTooLarge = "signal_too_large";

// The "after" query: absent or unreadable is 0.
std::int64_t signalAfterSequence(const LocalHTTPRequest& request);
// The "limit" query: absent or unreadable is 100; otherwise clamped to 1...250.
std::int64_t signalPageLimit(const LocalHTTPRequest& request);

// The session's signals after `afterSequence` that the other side posted,
// at most `limit`, in sequence order: a side never reads its own.
std::vector<VantrelSignal> localSignals(const LocalSessionTable& table, std::string_view sessionId,
                                        std::int64_t afterSequence, std::int64_t limit, LocalSignalSide side);

// Appends with the session's next sequence. A controller "quality" signal
// also sets the session's fallback-frame settings; the agent side's never do.
VantrelSignal appendLocalSignal(LocalSessionTable& table, const Clock& clock, const std::string& ownerId,
                                const std::string& sessionId, LocalSignalSide side, SignalPayload payload);

// ---- commands ----

// Command records by id, kept until the plane stops, each as the encoded
// `CommandResponse` a later read returns (with the controller it belongs
// to) and nothing more. Only the latest are kept: at most `kMaxKept`, and
// at most `byteBudget` bytes of them, oldest dropped first, so neither a
// long session of pointer moves nor a few 20 MB commands grow the agent
// without end (a controller reads a result right after sending it).
class LocalCommandRecords {
 public:
  static constexpr std::size_t kMaxKept = 1024;
  static constexpr std::size_t kDefaultByteBudget = 64 * 1024 * 1024;

  struct Record {
    std::string controllerId;
    std::shared_ptr<const std::string> reply;
  };

  explicit LocalCommandRecords(std::size_t byteBudget = kDefaultByteBudget) : byteBudget_(byteBudget) {}

  // Keeps `reply` under `id`, replacing a record of that id in place. A
  // record larger than the whole budget is not kept (false); the others
  // stay then.
  bool store(const std::string& id, std::string controllerId, std::shared_ptr<const std::string> reply);
  const Record* find(std::string_view id) const;
  std::size_t size() const { return records_.size(); }
  // What the kept records are charged: their reply, id and controller id.
  std::size_t bytes() const { return bytes_; }
  void clear() {
    records_.clear();
    order_.clear();
    bytes_ = 0;
  }

 private:
  static std::size_t cost(const std::string& id, const Record& record);
  void dropOldest();

  std::size_t byteBudget_;
  std::size_t bytes_ = 0;
  std::map<std::string, Record, std::less<>> records_;
  std::deque<std::string> order_;  // ids, oldest first
};

// Runs one command for a live session and returns its completed record
// (the session marked as input-applied when it succeeded); the caller keeps
// it. An "encrypted_command" opens only when sealed by the session's own
// controller key; a session without one has its encrypted commands refused.
// With `openOn`, the envelope is opened there and the command runs back on
// the caller's executor, refused as not live (409) when the session ended
// meanwhile.
asio::awaitable<RemoteCommand> submitLocalCommand(LocalSessionTable& table, CommandExecutor& executor,
                                                  const Clock& clock, RemoteSession session,
                                                  EnqueueCommandPayload payload,
                                                  std::optional<asio::any_io_executor> openOn = std::nullopt);

// ---- fallback frames ----

// A fresh capture with the session's frame settings, sealed for the
// session's controller key. Throws LocalHTTPError: 400
// "missing_controller_public_key", 404 "screen_frame_not_available", 500 for
// capture, identity and sealing errors.
ScreenFrame latestSealedScreenFrame(const LocalSessionTable& table, const ScreenFrameProvider& provider,
                                    const DeviceIdentity& hostIdentity, const Clock& clock,
                                    const RemoteSession& session);

// ---- routes ----

// What the session routes read of the plane. Pointers must outlive the
// dispatcher the routes are registered with.
struct LocalSessionRouteContext {
  LocalSessionTable* sessions = nullptr;
  LocalCommandRecords* commands = nullptr;
  CommandExecutor* executor = nullptr;
  const ScreenFrameProvider* screenFrames = nullptr;
  LocalSessionEndingHooks* ending = nullptr;
  const Clock* clock = nullptr;
  // The controller behind a request, or the refusal to answer with.
  LocalControllerAuthorization authorizeController;
  // The per-launch token the loopback publisher presents.
  std::function<std::string()> localAgentToken;
  std::function<std::string()> currentOwnerId;
  // The host identity that seals frames; the error's description on failure.
  std::function<Result<DeviceIdentity, std::string>()> hostIdentity;
  std::function<std::vector<VantrelICEServer>()> directStunServers;
  // Where large command bodies are decoded and their replies encoded.
  LocalBodyWork bodyWork;
};

// Handlers of the signal, command, frame, transport and end routes.
asio::awaitable<LocalRouteReply> handleLocalSignals(std::shared_ptr<const LocalSessionRouteContext> context,
                                                    const LocalHTTPRequest& request, const LocalRouteMatch& match);
asio::awaitable<LocalRouteReply> handlePostLocalSignal(std::shared_ptr<const LocalSessionRouteContext> context,
                                                       const LocalHTTPRequest& request, const LocalRouteMatch& match);
asio::awaitable<LocalRouteReply> handlePostLocalCommand(std::shared_ptr<const LocalSessionRouteContext> context,
                                                        const LocalHTTPRequest& request, const LocalRouteMatch& match);
asio::awaitable<LocalRouteReply> handleLocalCommand(std::shared_ptr<const LocalSessionRouteContext> context,
                                                    const LocalHTTPRequest& request, const LocalRouteMatch& match);
asio::awaitable<LocalRouteReply> handleLatestLocalScreenFrame(std::shared_ptr<const LocalSessionRouteContext> context,
                                                              const LocalHTTPRequest& request,
                                                              const LocalRouteMatch& match);
asio::awaitable<LocalRouteReply> handleLocalSessionTransport(std::shared_ptr<const LocalSessionRouteContext> context,
                                                             const LocalHTTPRequest& request,
                                                             const LocalRouteMatch& match);
asio::awaitable<LocalRouteReply> handleEndLocalSession(std::shared_ptr<const LocalSessionRouteContext> context,
                                                       const LocalHTTPRequest& request, const LocalRouteMatch& match);

// Plugs the handlers above into their routes (controller and agent side).
void registerLocalSessionRoutes(LocalRouteDispatcher& dispatcher,
                                std::shared_ptr<const LocalSessionRouteContext> context);

// ---- publishers ----

// What the publishers need of the control plane. `post` may be called from
// any thread and after the plane has gone (the task then does not run).
class LocalSessionPublisherHost {
 public:
  virtual ~LocalSessionPublisherHost() = default;

  // Makes the publishers; none means sessions stream nothing.
  virtual StreamingPublisherFactory* factory() = 0;
  // The plane's listening port; absent while it has none.
  virtual std::optional<int> port() = 0;
  // The transport of the loopback API client publishers are given.
  virtual std::shared_ptr<HttpTransport> transport() = 0;
  virtual std::string localAgentToken() = 0;
  // Runs `task` on the main executor after `delay`.
  virtual void runAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `task` on the main executor soon.
  virtual void post(std::function<void()> task) = 0;
};

// One streaming publisher per session that streams, restarted when it stops
// on its own while its session is still active.
class LocalSessionPublishers {
 public:
  enum class Kind { webRTC, nativeVideo };

  static constexpr std::chrono::milliseconds kRestartDelay{2000};

  LocalSessionPublishers(LocalSessionTable& sessions, std::shared_ptr<LocalSessionPublisherHost> host);
  ~LocalSessionPublishers();
  LocalSessionPublishers(const LocalSessionPublishers&) = delete;
  LocalSessionPublishers& operator=(const LocalSessionPublishers&) = delete;

  // Creates, registers and starts the session's publisher; nothing for a
  // frames-only session or while there is no port.
  void startStreamingPublisher(const RemoteSession& session);
  // Removes the session's publishers first, then awaits their stop, so their
  // stop callbacks schedule no restart.
  asio::awaitable<void> stopPublishers(std::string sessionId);
  // Every publisher, the tables emptied.
  asio::awaitable<void> stopAll();

  std::shared_ptr<StreamingSessionPublisher> publisher(std::string_view sessionId) const;
  std::optional<Kind> publisherKind(std::string_view sessionId) const;
  std::size_t count() const { return webRTC_.size() + nativeVideo_.size(); }

  // The callback a publisher calls when low-latency input it took was
  // applied: marks the session, if still active, on the main executor.
  std::function<void()> lowLatencyInputAppliedCallback(std::string sessionId);

  // The session metadata member that shows the viewport the session's
  // capture follows; absent while it follows the whole screen as it began.
  static constexpr std::string_view kCaptureViewportKey = "captureViewport";

 private:
  using Table = std::map<std::string, std::shared_ptr<StreamingSessionPublisher>, std::less<>>;
  Table& table(Kind kind) { return kind == Kind::webRTC ? webRTC_ : nativeVideo_; }
  const VantrelAPIClient* loopbackClient();
  void publisherDidTerminate(Kind kind, const std::string& sessionId, const StreamingSessionPublisher* stopped);
  void restartIfNeeded(const std::string& sessionId);

  LocalSessionTable& sessions_;
  std::shared_ptr<LocalSessionPublisherHost> host_;
  Table webRTC_;
  Table nativeVideo_;
  // One client per port seen; publishers may keep a reference to theirs.
  std::map<int, std::unique_ptr<VantrelAPIClient>> clients_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace vantrel
