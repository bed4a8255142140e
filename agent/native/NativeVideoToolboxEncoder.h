#pragma once
// Turns captured frames into H.264 or HEVC with one low-delay software
// encoder session (libx264 / libx265 through libavcodec): no reordering, no
// lookahead, the preset's bit rate, IDR frames on request. Each encoded frame
// leaves as a NativeEncodedVideoFrame in the wire's layout (length-prefixed
// NAL units, parameter sets beside them). At most a few frames wait for the
// encoder and a few are inside it; the rest are dropped at once.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/native/NativeTransportConfiguration.h"
#include "agent/native/NativeVideoTypes.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/util/Result.h"
#include "platform/media/VideoCodecs.h"
#include "platform/media/VideoFrame.h"

namespace vantrel {

class NativeVideoToolboxEncoder : public std::enable_shared_from_this<NativeVideoToolboxEncoder> {
 public:
  using FrameDropped = std::function<void()>;
  using FrameEncoded = std::function<void(NativeEncodedVideoFrame frame)>;
  using Opener = std::function<Result<std::unique_ptr<VideoEncoder>, std::string>(const VideoEncoderSettings&)>;

  struct Options {
    NativeScreenStreamQuality quality = NativeScreenStreamQuality::native;
    bool speedModeEnabled = false;
    std::optional<std::int64_t> targetFramesPerSecondOverride;
    std::vector<NativeVideoCodec> preferredCodecs;
    // HEVC opens in software too (the owner named it); otherwise only a
    // hardware HEVC encoder counts, and without one the next codec follows.
    bool softwareHEVC = false;
    Opener opener;  // VideoEncoder::open when empty
    // Another transport's rate for a preset (the WebRTC maximum) instead of
    // the native rule, and its H.264 profile.
    std::function<std::int64_t(NativeScreenStreamQuality)> bitRateFor;
    std::optional<std::string> h264Profile;
    // Where a replacement session opens (a new frame rate, or a new size
    // announced ahead) while the live one goes on encoding; it must outlive
    // the encoder. None: on the encoder's queue, between frames.
    SerialQueue* openQueue = nullptr;
  };

  // The queue (the encoder's own), clock and settings must outlive it. The
  // callbacks run on the queue and must be cheap.
  static std::shared_ptr<NativeVideoToolboxEncoder> create(SerialQueue& queue, const Clock& clock,
                                                           const NativeTransportSettings& settings, Options options,
                                                           FrameDropped onFrameDropped, FrameEncoded onFrameEncoded);

  // From the capture's thread: admission, then encoding on the queue. A
  // frame refused by the queue limit is reported dropped at once.
  void submit(PixelBuffer buffer, NativeCapturedFrameTelemetry telemetry);
  // Opens (and warms) a session for frames of this size ahead of them, then
  // calls `ready` on the queue, also when none could be opened (the first
  // such frame then tries again). A live session of another size goes on
  // until the first frame of the new size.
  void prepare(int width, int height, std::function<void()> ready);
  // A new frame rate replaces the session at once (beside the live one when
  // there is a queue to open it on).
  void reconfigure(NativeScreenStreamQuality quality, bool speedModeEnabled, std::optional<std::int64_t> override);
  void requestKeyFrame();
  // Encodes in `codec` only from now on (the one a peer's answer picked
  // among those offered): a live session of another codec ends at once, and
  // the next frame opens one in this codec.
  void useCodec(NativeVideoCodec codec);
  // Synchronous: ends the session and clears the counts.
  void stop();

  // On the queue only (tests).
  std::optional<NativeVideoCodec> activeCodec() const { return activeCodec_; }
  std::int64_t currentBitRate() const { return session_ ? session_->settings().bitRate : 0; }
  int sessionKeyFrameInterval() const { return session_ ? session_->settings().keyFrameInterval : 0; }
  int sessionFramesPerSecond() const { return session_ ? session_->settings().framesPerSecond : 0; }
  std::int64_t queuedEncodeWorkItems() const;

 private:
  NativeVideoToolboxEncoder(SerialQueue& queue, const Clock& clock, const NativeTransportSettings& settings,
                            Options options, FrameDropped onFrameDropped, FrameEncoded onFrameEncoded);

  void encode(const PixelBuffer& buffer, const NativeCapturedFrameTelemetry& telemetry);
  struct Candidate {
    NativeVideoCodec codec;
    VideoEncoderSettings settings;
  };
  struct Opened {
    std::unique_ptr<VideoEncoder> encoder;
    NativeVideoCodec codec = NativeVideoCodec::h264;
  };
  // The sessions to try for a size, in the order of preference.
  std::vector<Candidate> candidates(int width, int height) const;
  // The first candidate that opens, warmed up; on any thread.
  static Opened openFirst(const Opener& opener, const std::vector<Candidate>& candidates);
  Status<NativeVideoToolboxPublisherError> makeSession(int width, int height);
  void adopt(Opened opened);
  // Drops the session opened ahead, and makes any still opening stale.
  void forgetStandby();
  // Opens a session of this size on the open queue; false without one.
  bool openBeside(int width, int height, std::function<void()> ready);
  void replaceSession();
  void invalidateSession();
  void updateRate();
  std::int64_t targetFramesPerSecond() const;
  std::int64_t bitRate(std::int64_t width, std::int64_t height) const;
  void lowerQueued();
  void handleOutput(EncodedAccessUnit unit);

  SerialQueue& queue_;
  const Clock& clock_;
  const NativeTransportSettings& settings_;
  const FrameDropped onFrameDropped_;
  const FrameEncoded onFrameEncoded_;
  Opener opener_;
  const std::function<std::int64_t(NativeScreenStreamQuality)> bitRateFor_;
  const std::optional<std::string> h264Profile_;

  mutable std::mutex stateLock_;
  std::int64_t queuedEncodeWorkItems_ = 0;
  std::int64_t inFlightEncodeFrames_ = 0;

  // On the queue.
  std::unique_ptr<VideoEncoder> session_;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  NativeScreenStreamQuality quality_;
  bool speedModeEnabled_;
  std::optional<std::int64_t> targetFramesPerSecondOverride_;
  std::optional<NativeVideoCodec> activeCodec_;
  std::vector<NativeVideoCodec> preferredCodecs_;
  const bool softwareHEVC_;
  // Set from any thread: requests before the next frame are one.
  std::atomic<bool> forceNextKeyFrame_{false};
  // The picture the session encoded last: the same one again (a still
  // screen's repeat) goes as unchanged.
  PixelBuffer lastPicture_;
  std::int64_t nextPresentation_ = 0;
  // What travels through the session with each frame, by presentation number.
  struct FrameContext {
    NativeCapturedFrameTelemetry telemetry;
    NativeVideoCodec codec;
    std::uint64_t encodeStartedUptimeNs;
  };
  std::map<std::int64_t, FrameContext> contexts_;
  std::vector<Bytes> lastParameterSets_;
  SerialQueue* const openQueue_;
  // A session opened ahead for another size, and the count that makes
  // sessions still opening stale.
  Opened standby_;
  std::uint64_t standbyGeneration_ = 0;
};

// A capture's wait before its first grab: the encoder opens for that size
// first, so the first frames meet a warm encoder instead of its start-up.
std::function<void(std::int64_t width, std::int64_t height, std::function<void()> begin)> prepareEncoderForNewSize(
    std::weak_ptr<NativeVideoToolboxEncoder> encoder);

}  // namespace vantrel
