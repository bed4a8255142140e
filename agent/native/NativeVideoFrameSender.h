#pragma once
// Carries encoded frames to the controller on "vantrel.native-video": cuts
// each into fragments, wraps them as "VNVT" (JSON header) or "VNV2" (binary
// header) packets and sends them, dropping rather than queueing: at most a
// few frames wait, a stale frame goes when a key frame waits behind it, and
// the channel's buffered amount is watched against two thresholds. Every
// delta frame after one that went unsent lacks its reference, so after any
// drop no delta frame is sent until a key frame, which is asked of the
// encoder at most once per cooldown (and again when it ends). Also sends
// frame telemetry and forwards JPEG tiles.
//
// Every operation runs on the sender's serial queue; the public calls post
// there (reset waits for it).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/native/NativeTransportConfiguration.h"
#include "agent/native/NativeVideoTypes.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/util/ISO8601.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel {

class NativeVideoFrameSender : public std::enable_shared_from_this<NativeVideoFrameSender> {
 public:
  struct Counters {
    std::int64_t framesSent = 0;
    std::int64_t framesDropped = 0;
    std::int64_t backpressureDrops = 0;
  };

  // The queue, clock and settings must outlive the sender.
  static std::shared_ptr<NativeVideoFrameSender> create(SerialQueue& queue, const Clock& clock,
                                                        const NativeTransportSettings& settings, std::string sessionId,
                                                        NativeScreenStreamQuality quality, bool speedModeEnabled,
                                                        std::optional<std::int64_t> targetFramesPerSecondOverride);

  // ---- posted to the queue ----
  void setNativeVideoDataChannel(std::shared_ptr<rtc::DataChannel> channel);
  void setTelemetryDataChannel(std::shared_ptr<rtc::DataChannel> channel);
  void setKeyFrameRequester(std::function<void()> requester);
  void updateStreamSettings(NativeScreenStreamQuality quality, bool speedModeEnabled,
                            std::optional<std::int64_t> override);
  void enqueue(NativeEncodedVideoFrame frame);
  void countDroppedFrame();
  void handleNativeVideoChannelStateChange();
  void handleBufferedAmountChange(std::weak_ptr<rtc::DataChannel> channel);
  void sendTilePacket(Bytes packet);
  // Synchronous: nothing of the old session is sent after it returns.
  void reset();

  // On the queue only.
  Counters counters() const { return {framesSent_, framesDropped_, backpressureDrops_}; }
  std::size_t pendingFrameCount() const { return pendingFrames_.size(); }

 private:
  NativeVideoFrameSender(SerialQueue& queue, const Clock& clock, const NativeTransportSettings& settings,
                         std::string sessionId, NativeScreenStreamQuality quality, bool speedModeEnabled,
                         std::optional<std::int64_t> override);

  void postToQueue(std::function<void(NativeVideoFrameSender&)> work);
  std::uint64_t monotonicNow() const;
  std::int64_t targetFramesPerSecond() const;
  bool channelOpen() const;

  void enqueueOnQueue(NativeEncodedVideoFrame frame);
  void schedulePump(std::int64_t delayNanoseconds);
  void pump();
  void requestKeyFrameWithCooldown();
  bool keyFrameWaits() const;
  void loseReference();
  void dropNewFrame();
  void dropWaitingFramesUntilKeyFrame();
  void dropCurrentFrame();
  void shedOnBackpressure();
  void trimPendingFrames();
  void clearCurrentFrame();
  std::size_t fragmentSizeFor(const NativeEncodedVideoFrame& frame) const;
  std::optional<Bytes> makePacket(const NativeEncodedVideoFrame& frame, std::int64_t index, std::int64_t count);
  void sendFrameTelemetry(const NativeEncodedVideoFrame& frame, std::int64_t fragmentCount,
                          std::int64_t sendQueueMilliseconds, std::uint64_t bufferedAmount);

  SerialQueue& queue_;
  const Clock& clock_;
  const NativeTransportSettings& settings_;
  const std::string sessionId_;
  VantrelISO8601::Formatter timestampFormatter_;

  std::shared_ptr<rtc::DataChannel> nativeVideoDataChannel_;
  std::shared_ptr<rtc::DataChannel> telemetryDataChannel_;
  NativeScreenStreamQuality streamQuality_;
  bool speedModeEnabled_;
  std::optional<std::int64_t> targetFramesPerSecondOverride_;
  std::function<void()> keyFrameRequester_;

  std::vector<NativeEncodedVideoFrame> pendingFrames_;
  std::optional<NativeEncodedVideoFrame> currentFrame_;
  std::int64_t currentFragmentIndex_ = 0;
  std::int64_t currentFragmentCount_ = 0;
  std::chrono::system_clock::time_point currentSendStartedAt_;
  std::uint64_t currentSendStartedUptimeNs_ = 0;
  std::int64_t currentSendQueueMilliseconds_ = 0;
  bool pumpScheduled_ = false;
  std::int64_t framesSent_ = 0;
  std::int64_t framesDropped_ = 0;
  std::int64_t backpressureDrops_ = 0;
  std::uint64_t lastFrameTelemetrySentUptimeNs_ = 0;
  std::uint64_t lastKeyFrameRequestUptimeNs_ = 0;
  // A frame went unsent: delta frames are dropped until a key frame.
  bool awaitingKeyFrame_ = false;
  bool keyFrameRetryScheduled_ = false;
  // Bumped by reset: pump runs scheduled before it find nothing to do.
  std::uint64_t generation_ = 0;
};

}  // namespace vantrel
