#pragma once
// What a session publisher does whatever its video path: its tasks (signals
// by page, event stream and 100 ms poll; the clipboard watcher; the
// dead-client reaper's loop), its data channels and their messages, system
// audio out and the phone's microphone in, and their teardown. The native
// and the WebRTC publishers each own one and add their media.
//
// Main actor only, except channel messages (on the connection's signalling
// thread, where input and microphone packets are taken).
//
// Include only from async code (pulls in asio's coroutine types).

#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host/FirstSessionActivationReporter.h"
#include "agent/host/StreamingPublishers.h"
#include "agent/native/NativeAudio.h"
#include "agent/native/SessionSignalIntake.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/realtime/DataChannel.h"
#include "core/services/CommandExecution.h"
#include "core/services/DataChannelHostHandler.h"
#include "platform/rtc/PeerConnection.h"
#include "platform/x11/Clipboard.h"

namespace asio {
class cancellation_signal;
}

namespace vantrel {

class Runtimes;

// Thrown by a start sequence that a stop overtook.
struct SessionStartCancelled {};

class SessionPublisherCore final : public std::enable_shared_from_this<SessionPublisherCore> {
 public:
  struct Options {
    Runtimes& runtimes;
    MainExecutor& main;
    const Clock& clock;
    Sleeper& sleeper;
    Clipboard* clipboard = nullptr;
    // Where the phone's microphone goes (sink selection reads it).
    EnvironmentLookup environment;
    DataChannelPublisherKind kind;
    VantrelAPIClient api;
    std::string agentToken;
    std::string sessionId;
    std::optional<std::string> controllerPublicKey;
    CommandExecutor& executor;
    std::unique_ptr<LowLatencyInputFastPath> fastPath;
    std::function<void()> onLowLatencyInputApplied;
    // A controller's key-frame request; none where the track handles it.
    std::function<void()> requestKeyFrame;
  };

  // A task field: set when its task is created, cleared only by a cancel, so
  // a task that has finished still counts as set.
  struct TaskSlot {
    std::shared_ptr<asio::cancellation_signal> signal;
    bool active = false;
  };

  // Adds to a channel's observer before it is set (and sees the channel,
  // null when it could not be created).
  using ChannelExtension = std::function<void(const std::string& label, const std::shared_ptr<rtc::DataChannel>&,
                                              rtc::DataChannel::Observer& observer)>;
  using ChannelStateHandler = std::function<void(const std::string& label, rtc::DataChannelState state)>;

  static std::shared_ptr<SessionPublisherCore> create(Options options, SessionSignalIntake signals);
  ~SessionPublisherCore();

  MainExecutor& main() const { return main_; }
  SessionSignalIntake& signals() { return signals_; }
  const SessionSignalIntake& signals() const { return signals_; }
  const std::string& sessionId() const { return sessionId_; }

  // ---- start and stop ----
  // Bumped by every stop: a start sequence that resumes into a newer
  // generation ends there.
  std::uint64_t generation() const { return generation_; }
  // Throws SessionStartCancelled when a stop came after `generation`.
  void checkStillCurrent(std::uint64_t generation) const;
  // Runs `start` once (held by `owner` while it runs). A failure, unless a
  // stop came meanwhile, calls `stopMedia` (nothing else would stop what a
  // failed start left running) and posts "error" with `phase` and its text,
  // `fallback` for a system error.
  void start(std::shared_ptr<void> owner, std::function<asio::awaitable<void>(std::uint64_t generation)> start,
             std::string phase, std::string fallback, std::function<void()> stopMedia);
  // Sets and posts the local offer with `role`, after the signals of earlier
  // attempts; throws SessionSignalFailure (`unavailable` when no offer
  // came) or SessionStartCancelled. Then follows the signals through
  // `handler` and watches the clipboard.
  asio::awaitable<void> offer(std::shared_ptr<rtc::PeerConnection> peer, std::string role, std::uint64_t generation,
                              std::string unavailable, SessionSignalIntake::Handler handler);
  // "answer", "ice" and "disconnected" (which stops `publisher`); false
  // for any other signal.
  asio::awaitable<bool> handleNegotiation(std::shared_ptr<StreamingSessionPublisher> publisher,
                                          std::shared_ptr<rtc::PeerConnection> peer, const VantrelSignal& signal);
  // The first steps of a stop: a new generation, every task cancelled.
  void stopTasks();
  // The last: channels, audio and `peer` closed, the negotiation forgotten
  // and "disconnected" posted with `reason`.
  void finishStop(std::shared_ptr<rtc::PeerConnection>& peer, std::string reason);

  // ---- tasks ----
  // The task runs on the main actor until it ends or its slot is cancelled.
  void spawn(TaskSlot& slot, asio::awaitable<void> body);
  static void cancel(TaskSlot& slot);
  // Follows the signals by page, event stream and poll, each through
  // `handler` (which holds its publisher weakly).
  void startSignalTasks(SessionSignalIntake::Handler handler);
  void startClipboardWatcher();
  // Runs `tick` every `poll` until cancelled; a restart replaces the loop.
  void startReaperLoop(std::chrono::nanoseconds poll, std::function<void()> tick);
  // Stops `publisher`, then ends the session with `reason`.
  void reap(std::weak_ptr<StreamingSessionPublisher> publisher, std::string reason);
  // Reads the pending signals once through the followed handler, then runs
  // `then` on the main actor unless a stop came meanwhile.
  void readSignalsThen(std::function<void()> then);

  // ---- channels ----
  void createChannels(rtc::PeerConnection& peer, ChannelStateHandler onStateChange, ChannelExtension extend = nullptr);
  std::shared_ptr<rtc::DataChannel> channel(std::string_view label) const;
  // The phone's microphone as a track goes to the same renderer as its
  // packets; the newest track counts.
  void observePhoneAudio(rtc::PeerConnection::Observer& observer);
  // Closes every channel and stops system audio and the phone's audio.
  void closeChannelsAndAudio();

 private:
  class ChannelContext;

  SessionPublisherCore(Options options, SessionSignalIntake signals);

  asio::awaitable<void> handleSignalPage();
  static asio::awaitable<void> runSignalTask(std::weak_ptr<SessionPublisherCore> weak);
  static asio::awaitable<void> runSignalPollLoop(std::weak_ptr<SessionPublisherCore> weak);
  static asio::awaitable<void> runClipboardWatcher(std::weak_ptr<SessionPublisherCore> weak);
  static asio::awaitable<void> runReaperLoop(std::weak_ptr<SessionPublisherCore> weak, std::chrono::nanoseconds poll,
                                             std::function<void()> tick);
  void handleChannelMessage(const std::string& label, std::span<const std::uint8_t> bytes, bool isBinary);
  void sendClipboardUpdate(bool force);
  void applyMacAudioControl(bool enabled);
  void sendMacAudioPacket(Bytes packet);

  MainExecutor& main_;
  const Clock& clock_;
  Sleeper& sleeper_;
  Clipboard* const clipboard_;
  VantrelAPIClient api_;
  const std::string agentToken_;
  const std::string sessionId_;
  const std::optional<std::string> controllerPublicKey_;
  const DataChannelPublisherKind kind_;
  CommandExecutor& executor_;
  std::unique_ptr<LowLatencyInputFastPath> lowLatencyInputFastPath_;
  const std::function<void()> onLowLatencyInputApplied_;
  NotifyOnce lowLatencyInputAppliedOnce_;
  SessionSignalIntake signals_;
  SessionSignalIntake::Handler signalHandler_;
  VantrelISO8601::Formatter timestampFormatter_;

  std::uint64_t generation_ = 0;
  TaskSlot startTask_;
  TaskSlot signalTask_;
  TaskSlot signalPollTask_;
  TaskSlot clipboardTask_;
  TaskSlot reaperTask_;

  // One place per label, fixed before the first message can arrive.
  static constexpr std::array<std::string_view, 7> kChannelLabels = {
      VantrelDataChannelLabel::nativeVideo,    VantrelDataChannelLabel::clipboard, VantrelDataChannelLabel::commands,
      VantrelDataChannelLabel::input,          VantrelDataChannelLabel::telemetry, VantrelDataChannelLabel::macAudio,
      VantrelDataChannelLabel::phoneMicrophone};
  std::array<std::shared_ptr<rtc::DataChannel>, kChannelLabels.size()> channels_;
  std::shared_ptr<ChannelContext> channelContext_;
  std::unique_ptr<DataChannelHostHandler> dataChannelHandler_;

  std::unique_ptr<MacSystemAudioDataChannelStreamer> macAudioStreamer_;
  std::shared_ptr<MacIncomingPhoneAudioRenderer> phoneAudioRenderer_;
  std::optional<std::string> phoneAudioTrack_;

  std::int64_t lastClipboardChangeCount_ = -1;
  // A key-frame request is on its way to the main actor.
  std::atomic<bool> keyFrameRequestQueued_{false};
};

}  // namespace vantrel
