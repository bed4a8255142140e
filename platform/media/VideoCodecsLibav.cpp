#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/media/H264UnchangedPictures.h"
#include "platform/media/MediaHandles.h"
#include "platform/media/VideoCodecs.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace vantrel {

namespace media {
void quietLibavLogging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}
}  // namespace media

namespace {

using media::CodecContextPtr;
using media::FramePtr;
using media::PacketPtr;

std::string libavErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

void applyRate(AVCodecContext* context, const VideoEncoderSettings& settings, std::int64_t bitRate) {
  context->bit_rate = bitRate;
  if (settings.rateWindowSeconds && *settings.rateWindowSeconds > 0) {
    context->rc_max_rate = bitRate;
    context->rc_buffer_size =
        static_cast<int>(std::min<double>(static_cast<double>(bitRate) * *settings.rateWindowSeconds, 2'000'000'000.0));
  } else {
    context->rc_max_rate = 0;
    context->rc_buffer_size = 0;
  }
}

class LibavVideoEncoder final : public VideoEncoder {
 public:
  explicit LibavVideoEncoder(VideoEncoderSettings settings) : VideoEncoder(std::move(settings)) {}

  // Opens FFmpeg's encoder `name`: one of ours in software, or a hardware
  // one that takes pictures from memory.
  std::optional<std::string> open(const char* name, bool hardware) {
    media::quietLibavLogging();
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return std::string("no ") + name + " encoder";
    context_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !frame_ || !packet_) return std::string("out of memory");
    hardware_ = hardware;
    lendPictures_ = !hardware;

    AVCodecContext* c = context_.get();
    const int fps = std::max(1, settings_.framesPerSecond);
    c->width = settings_.width;
    c->height = settings_.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->gop_size = std::max(1, settings_.keyFrameInterval);
    c->keyint_min = c->gop_size;
    c->max_b_frames = 0;
    c->thread_count = std::max(1, settings_.threads);
    c->thread_type = FF_THREAD_SLICE;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    applyRate(c, settings_, settings_.bitRate);

    // No reordering, no lookahead, an IDR on request, headers in band
    // before every IDR (no global header flag).
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    if (hardware) {
      av_opt_set(c->priv_data, "preset", "p1", 0);
      av_opt_set(c->priv_data, "tune", "ull", 0);
      av_opt_set_int(c->priv_data, "zerolatency", 1, 0);
      av_opt_set_int(c->priv_data, "delay", 0, 0);
    } else {
      av_opt_set(c->priv_data, "preset", settings_.preset.c_str(), 0);
      av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    }
    if (hardware) {
      // The hardware encoder's own defaults stand.
    } else if (settings_.codec == VideoCodec::h264) {
      if (settings_.profile) av_opt_set(c->priv_data, "profile", settings_.profile->c_str(), 0);
      // A quality floor: after a still spell of near-empty frames the rate
      // control has budget to spare and would spend it on the next small
      // change at a near-lossless quantizer (16 KB for a 64x64 square at
      // 1080p). Text is sharp well before this.
      c->qmin = 18;
      // Adaptive quantization stays on at no strength: it is what lets a
      // picture carry per-region quantizer offsets (an unchanged repeat).
      av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:sliced-threads=1:log=-1:aq-mode=1:aq-strength=0.0001",
                 0);
    } else {
      // SAO stays on whatever the preset: libx265 3.5 keeps its in-loop
      // filter's row buffers after closing an encoder opened without it
      // (about 100 KB a session at 1280x800). libx265 ignores the thread
      // count above and otherwise starts a worker per processor of the
      // machine: on a few busy cores they queue behind each other, and a
      // still screen's first frames took tens of seconds.
      const std::string params = "log-level=none:repeat-headers=1:bframes=0:frame-threads=1:sao=1:pools=" +
                                 std::to_string(std::max(1, settings_.threads));
      av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    }
    if (int status = avcodec_open2(c, codec, nullptr); status < 0) {
      return std::string(name) + " refused the settings: " + libavErrorText(status);
    }
    frame_->format = c->pix_fmt;
    frame_->width = c->width;
    frame_->height = c->height;
    return std::nullopt;
  }

  std::vector<EncodedAccessUnit> encode(const VideoFrameBuffer& frame, std::int64_t pts, bool forceKeyFrame) override {
    failed_ = false;
    std::vector<EncodedAccessUnit> out;
    if (!frame.sameSize(settings_.width, settings_.height)) {
      failed_ = true;
      return out;
    }
    AVFrame* f = frame_.get();
    for (int i = 0; i < 3; ++i) {
      f->data[i] = frame.plane[i];
      f->linesize[i] = frame.stride[i];
    }
    f->pts = pts;
    forceKeyFrame = forceKeyFrame || std::exchange(keyFrameDue_, false) ||
                    (repeats_.repeatsSinceKeyFrame() > 0 && framesSinceKeyFrame_ + 1 >= context_->gop_size);
    f->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->key_frame = forceKeyFrame ? 1 : 0;
    // libavcodec copies a picture it holds no reference to into buffers it
    // allocates for the purpose: at 1080p a fresh 3 MB and its page faults
    // every frame. libx264 and libx265 copy the picture into their own
    // before the send returns, and libavcodec drops its reference then, so
    // they are lent the frame's memory instead.
    if (lendPictures_) {
      f->buf[0] = av_buffer_create(
          const_cast<std::uint8_t*>(frame.storage.data()), frame.storage.size(), [](void*, std::uint8_t*) {}, nullptr,
          AV_BUFFER_FLAG_READONLY);
    }
    const int sent = avcodec_send_frame(context_.get(), f);
    if (f->buf[0]) {
      // Held past the send after all: copy from the next frame on.
      if (av_buffer_get_ref_count(f->buf[0]) > 1) lendPictures_ = false;
      av_buffer_unref(&f->buf[0]);
    }
    if (sent < 0) {
      failed_ = true;
      return out;
    }
    drain(out);
    return out;
  }

  bool lastFailed() const override { return failed_; }

  std::vector<EncodedAccessUnit> encodeUnchanged(const VideoFrameBuffer& frame, std::int64_t pts) override {
    // The periodic key frame is a whole picture at the usual quantizer, not
    // a repeat's: the interval counts every frame sent, written repeats too.
    const bool keyFrameNext = framesSinceKeyFrame_ + 1 >= context_->gop_size;
    if (hardware_ || keyFrameDue_ || keyFrameNext) return encode(frame, pts, keyFrameNext);
    if (settings_.codec == VideoCodec::h264) {
      if (auto written = repeats_.repeat()) {
        failed_ = false;
        ++framesSinceKeyFrame_;
        EncodedAccessUnit unit;
        unit.annexB = std::move(*written);
        unit.pts = pts;
        return {std::move(unit)};
      }
    }
    // The highest quantizer over the whole picture: against a reference of
    // the same pixels every block is skipped, so the frame is a few bytes
    // and the encoder's search ends early.
    AVFrameSideData* side =
        av_frame_new_side_data(frame_.get(), AV_FRAME_DATA_REGIONS_OF_INTEREST, sizeof(AVRegionOfInterest));
    if (side) {
      AVRegionOfInterest region{};
      region.self_size = sizeof region;
      region.right = settings_.width;
      region.bottom = settings_.height;
      region.qoffset = AVRational{1, 1};
      std::memcpy(side->data, &region, sizeof region);
    }
    auto out = encode(frame, pts, false);
    av_frame_remove_side_data(frame_.get(), AV_FRAME_DATA_REGIONS_OF_INTEREST);
    return out;
  }

  void warmUp() override {
    auto frame = VideoFrameBuffer::allocate(settings_.width, settings_.height);
    if (!frame) return;
    // Mid grey: cheap to encode, and the buffers are touched all the same.
    std::fill(frame->storage.begin(), frame->storage.end(), std::uint8_t{128});
    std::vector<EncodedAccessUnit> discarded;
    // Before any real frame's timestamp, which start at 0.
    for (int i = 0; i < kWarmUpFrames; ++i) discarded = encode(*frame, i - kWarmUpFrames, i == 0);
    keyFrameDue_ = true;
  }

  bool changeBitRate(std::int64_t bitRate) override {
    // libx264 re-reads the rate before each frame; libx265 through FFmpeg
    // does not.
    if (settings_.codec != VideoCodec::h264) return false;
    applyRate(context_.get(), settings_, bitRate);
    settings_.bitRate = bitRate;
    return true;
  }

 private:
  void drain(std::vector<EncodedAccessUnit>& out) {
    while (true) {
      const int status = avcodec_receive_packet(context_.get(), packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) {
        failed_ = true;
        return;
      }
      EncodedAccessUnit unit;
      const std::span<const std::uint8_t> written(packet_->data, static_cast<std::size_t>(packet_->size));
      if (!hardware_ && settings_.codec == VideoCodec::h264) {
        unit.annexB = repeats_.follow(written);
      } else {
        unit.annexB.assign(written.begin(), written.end());
      }
      unit.isKeyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      framesSinceKeyFrame_ = unit.isKeyFrame ? 0 : framesSinceKeyFrame_ + 1;
      unit.pts = packet_->pts;
      out.push_back(std::move(unit));
      av_packet_unref(packet_.get());
    }
  }

  // Enough to fill the pool of pictures a low-delay libx264 cycles through.
  static constexpr int kWarmUpFrames = 4;

  CodecContextPtr context_;
  FramePtr frame_;
  PacketPtr packet_;
  bool failed_ = false;
  bool keyFrameDue_ = false;
  bool hardware_ = false;
  bool lendPictures_ = false;
  H264UnchangedPictures repeats_;
  int framesSinceKeyFrame_ = 0;
};

class LibavVideoDecoder final : public VideoDecoder {
 public:
  bool open(VideoCodec codec, int threads) {
    media::quietLibavLogging();
    const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!decoder) return false;
    context_.reset(avcodec_alloc_context3(decoder));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !frame_ || !packet_) return false;
    context_->thread_count = std::max(1, threads);
    // Slice threads only: frame threads would hold pictures back.
    context_->thread_type = FF_THREAD_SLICE;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    return avcodec_open2(context_.get(), decoder, nullptr) >= 0;
  }

  std::vector<std::shared_ptr<VideoFrameBuffer>> decode(std::span<const std::uint8_t> annexB) override {
    std::vector<std::shared_ptr<VideoFrameBuffer>> out;
    failed_ = false;
    if (annexB.empty()) return out;
    packet_->data = const_cast<std::uint8_t*>(annexB.data());
    packet_->size = static_cast<int>(annexB.size());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      failed_ = true;
      return out;
    }
    while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
      if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        failed_ = true;
      } else if (auto copy = copyFrame(frame_.get())) {
        out.push_back(std::move(copy));
      }
      av_frame_unref(frame_.get());
    }
    return out;
  }

  bool lastFailed() const override { return failed_; }

 private:
  std::shared_ptr<VideoFrameBuffer> copyFrame(const AVFrame* f) {
    // Streams from our encoders are 4:2:0 with even sides.
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return nullptr;
    if (!pool_) pool_ = VideoFramePool::create();
    auto frame = pool_->acquire(f->width, f->height);
    if (!frame) return nullptr;
    for (int i = 0; i < 3; ++i) {
      const int rows = i == 0 ? f->height : f->height / 2;
      const int bytes = i == 0 ? f->width : f->width / 2;
      for (int y = 0; y < rows; ++y) {
        std::memcpy(frame->plane[i] + static_cast<std::ptrdiff_t>(y) * frame->stride[i],
                    f->data[i] + static_cast<std::ptrdiff_t>(y) * f->linesize[i], static_cast<std::size_t>(bytes));
      }
    }
    return frame;
  }

  CodecContextPtr context_;
  FramePtr frame_;
  PacketPtr packet_;
  std::shared_ptr<VideoFramePool> pool_;
  bool failed_ = false;
};

}  // namespace

namespace {

// Hardware encoders that take 4:2:0 pictures from memory, in the order to try.
std::vector<const char*> hardwareEncoderNames(VideoCodec codec) {
  if (codec == VideoCodec::hevc) return {"hevc_nvenc"};
  return {};
}

// Those of them that opened once in this process. Where the driver is
// missing each attempt fails the same way (and says so on the log), so the
// machine is asked once, quietly.
const std::vector<const char*>& workingHardwareEncoders(VideoCodec codec) {
  static std::mutex mutex;
  static std::map<VideoCodec, std::vector<const char*>> probed;
  std::lock_guard lock(mutex);
  auto found = probed.find(codec);
  if (found != probed.end()) return found->second;
  std::vector<const char*> working;
  media::quietLibavLogging();
  av_log_set_level(AV_LOG_QUIET);
  for (const char* name : hardwareEncoderNames(codec)) {
    VideoEncoderSettings probe;
    probe.codec = codec;
    probe.width = 256;
    probe.height = 256;
    LibavVideoEncoder encoder(probe);
    if (!encoder.open(name, true)) working.push_back(name);
  }
  av_log_set_level(AV_LOG_ERROR);
  return probed.emplace(codec, std::move(working)).first->second;
}

}  // namespace

const char* encoderName(VideoCodec codec) { return codec == VideoCodec::h264 ? "libx264" : "libx265"; }

bool hardwareEncoderAvailable(VideoCodec codec) { return !workingHardwareEncoders(codec).empty(); }

Result<std::unique_ptr<VideoEncoder>, std::string> VideoEncoder::open(const VideoEncoderSettings& settings) {
  if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2) {
    return Unexpected{std::string("frame size must be even")};
  }
  if (settings.hardwareOnly) {
    std::string problem = std::string("no hardware ") + (settings.codec == VideoCodec::hevc ? "HEVC" : "H.264") +
                          " encoder on this machine";
    for (const char* name : workingHardwareEncoders(settings.codec)) {
      auto encoder = std::make_unique<LibavVideoEncoder>(settings);
      auto refused = encoder->open(name, true);
      if (!refused) return std::unique_ptr<VideoEncoder>(std::move(encoder));
      problem = *refused;
    }
    return Unexpected{problem};
  }
  auto encoder = std::make_unique<LibavVideoEncoder>(settings);
  if (auto problem = encoder->open(encoderName(settings.codec), false)) return Unexpected{*problem};
  return std::unique_ptr<VideoEncoder>(std::move(encoder));
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(VideoCodec codec, int threads) {
  auto decoder = std::make_unique<LibavVideoDecoder>();
  if (!decoder->open(codec, threads)) return nullptr;
  return decoder;
}

}  // namespace vantrel
