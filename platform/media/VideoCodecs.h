#pragma once
// Video encode and decode through libavcodec (libx264, libx265 and FFmpeg's
// own decoders) in low-delay mode; libav's headers stay in the .cpp files.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/util/Bytes.h"
#include "core/util/Result.h"
#include "platform/media/NalUnits.h"
#include "platform/media/VideoFrame.h"

namespace vantrel {

struct VideoEncoderSettings {
  VideoCodec codec = VideoCodec::h264;
  int width = 0;   // even
  int height = 0;  // even
  int framesPerSecond = 60;
  std::int64_t bitRate = 8'000'000;
  // A hard cap of `bitRate` bits per `rateWindowSeconds` when set (VBV);
  // absent leaves the rate loose.
  std::optional<double> rateWindowSeconds = 1.0;
  int keyFrameInterval = 480;
  // libx264 / libx265 preset name ("ultrafast" ... "medium").
  std::string preset = "ultrafast";
  // H.264 profile name for libx264 ("baseline", "main", "high"); absent
  // lets the encoder choose.
  std::optional<std::string> profile;
  // Slice threads (low delay: never frame threads).
  int threads = 1;
  // Only a hardware encoder will do (HEVC in software costs several times
  // H.264 per frame, too much for a live screen): the open fails where the
  // machine has none, and the caller falls back to its next codec.
  bool hardwareOnly = false;
};

struct EncodedAccessUnit {
  Bytes annexB;
  bool isKeyFrame = false;
  std::int64_t pts = 0;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // No encoder for the codec, or it refused the settings: the reason.
  static Result<std::unique_ptr<VideoEncoder>, std::string> open(const VideoEncoderSettings& settings);

  const VideoEncoderSettings& settings() const { return settings_; }

  // One frame of the opened size. With these settings each call normally
  // returns this frame's access unit; an empty list means the encoder kept
  // it or failed (`lastFailed()`).
  virtual std::vector<EncodedAccessUnit> encode(const VideoFrameBuffer& frame, std::int64_t pts,
                                                bool forceKeyFrame) = 0;
  virtual bool lastFailed() const = 0;
  // The very picture of the previous call again (a still screen's repeat):
  // sent as unchanged, which costs a fraction of a new frame in time and
  // bytes. A plain encode where the encoder knows no cheaper way.
  virtual std::vector<EncodedAccessUnit> encodeUnchanged(const VideoFrameBuffer& frame, std::int64_t pts) {
    return encode(frame, pts, false);
  }
  // Runs a few throwaway frames through a freshly opened encoder, so the
  // first real frames do not pay for its start-up (libx264 grows its frame
  // pool and first touches its buffers in its first encodes); the next real
  // frame is then a key frame. Nothing where there is nothing to warm.
  virtual void warmUp() {}
  // A new average rate for the next frames; false when this codec cannot
  // change it without a new session.
  virtual bool changeBitRate(std::int64_t bitRate) = 0;

 protected:
  explicit VideoEncoder(VideoEncoderSettings settings) : settings_(std::move(settings)) {}
  VideoEncoderSettings settings_;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  // Null when FFmpeg has no decoder for the codec.
  static std::unique_ptr<VideoDecoder> open(VideoCodec codec, int threads = 1);

  // One Annex-B access unit (parameter sets included where needed); the
  // pictures it completed, normally one. A damaged unit gives none.
  virtual std::vector<std::shared_ptr<VideoFrameBuffer>> decode(std::span<const std::uint8_t> annexB) = 0;
  // The last decode met damage: libavcodec refused the unit, or a picture
  // came out with error flags (it conceals what it cannot decode, so a
  // concealed picture is a failure too). Its pictures are not returned.
  virtual bool lastFailed() const = 0;
};

// The encoder's name in FFmpeg for a codec ("libx264", "libx265").
const char* encoderName(VideoCodec codec);
// Whether a hardware encoder for the codec opens on this machine; probed
// once per process.
bool hardwareEncoderAvailable(VideoCodec codec);

}  // namespace vantrel
