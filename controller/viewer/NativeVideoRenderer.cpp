#include "controller/viewer/NativeVideoRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "controller/viewer/NativeVideoPacketAssembler.h"
#include "core/encoding/Base64.h"
#include "core/util/Text.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/NalUnits.h"
#include "platform/media/VideoCodecs.h"

namespace vantrel {

std::optional<MacNativeVideoCaptureGeometry> MacNativeVideoCaptureGeometry::make(
    const VantrelNativeVideoPacketHeader& header) {
  if (!header.captureCropX || !header.captureCropY || !header.captureScreenWidth || !header.captureScreenHeight) {
    return std::nullopt;
  }
  const PixelRect crop{*header.captureCropX, *header.captureCropY, header.width, header.height};
  const PixelSize screen{*header.captureScreenWidth, *header.captureScreenHeight};
  if (crop.x < 0 || crop.y < 0 || crop.width <= 0 || crop.height <= 0 || screen.width <= 0 || screen.height <= 0) {
    return std::nullopt;
  }
  // Subtraction, not addition: the sum of two large header values could wrap.
  if (crop.width > screen.width - crop.x || crop.height > screen.height - crop.y) return std::nullopt;
  if (crop.x == 0 && crop.y == 0 && crop.width == screen.width && crop.height == screen.height) return std::nullopt;
  return MacNativeVideoCaptureGeometry{crop, screen};
}

namespace {

std::int64_t nanosecondsBetween(Clock::Instant from, Clock::Instant to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

bool isHEVC(const std::string& codec) {
  const std::string lower = asciiLowercased(codec);
  return lower == "hevc" || lower == "h265";
}

}  // namespace

// Everything the packet queue owns.
struct MacNativeVideoRenderer::Decoding {
  explicit Decoding(const Clock& clock) : assembler(kMaxLiveFrameLag, clock) {}

  MacNativeVideoPacketAssembler assembler;
  std::unique_ptr<VideoDecoder> decoder;
  bool decoderNeedsParameterSets = true;
  // The last frame the decoder took: a delta frame decodes only right after
  // its predecessor, since a lost or late frame leaves it without the
  // reference it was encoded against.
  std::optional<std::int64_t> lastDecodedFrameId;
  // The decoder's configuration from the last key frame's parameter sets.
  std::optional<VideoCodec> codec;
  std::vector<Bytes> parameterSets;
  FrameScaler scaler;
  // The decoded picture last converted and handed to the window.
  std::shared_ptr<const VideoFrameBuffer> shownPicture;

  std::optional<std::int64_t> latestRenderedFrameId;
  std::optional<std::int64_t> latestReceivedFrameId;
  std::optional<std::string> latestCodec;
  std::optional<PixelSize> latestFrameSize;
  std::optional<MacNativeVideoCaptureGeometry> latestCaptureGeometry;
  std::optional<std::int64_t> latestEncodeMilliseconds;
  std::optional<std::int64_t> latestSendQueueMilliseconds;
  std::optional<std::int64_t> latestPacketAssemblyMilliseconds;
  std::optional<std::int64_t> latestDecodeMilliseconds;
  std::optional<std::int64_t> latestFramesSent;
  std::optional<std::int64_t> latestFramesDropped;
  std::optional<std::int64_t> latestBackpressureDrops;
  std::int64_t renderedFrames = 0;
  std::int64_t framesSinceReport = 0;
  std::int64_t videoBytesReceived = 0;
  Clock::Instant lastReport;
  Clock::Instant lastShownAt;

  MacNativeVideoRenderStats stats(std::int64_t framesPerSecond) const {
    MacNativeVideoRenderStats s;
    s.renderedFrames = renderedFrames;
    s.framesPerSecond = framesPerSecond;
    s.frameSize = latestFrameSize;
    s.captureGeometry = latestCaptureGeometry;
    s.videoCodec = latestCodec;
    s.videoBytesReceived = videoBytesReceived;
    s.nativeEncodeMilliseconds = latestEncodeMilliseconds;
    s.nativeSendQueueMilliseconds = latestSendQueueMilliseconds;
    s.nativePacketAssemblyMilliseconds = latestPacketAssemblyMilliseconds;
    s.nativeDecodeMilliseconds = latestDecodeMilliseconds;
    s.nativeFramesSent = latestFramesSent;
    s.nativeFramesDropped = latestFramesDropped;
    s.nativeBackpressureDrops = latestBackpressureDrops;
    s.nativeLatestFrameId = latestRenderedFrameId;
    return s;
  }

  void reset(Clock::Instant now) {
    decoder.reset();
    decoderNeedsParameterSets = true;
    lastDecodedFrameId.reset();
    codec.reset();
    parameterSets.clear();
    assembler.reset();
    latestRenderedFrameId.reset();
    latestReceivedFrameId.reset();
    latestCaptureGeometry.reset();
    shownPicture.reset();
    renderedFrames = 0;
    framesSinceReport = 0;
    videoBytesReceived = 0;
    lastReport = now;
  }
};

MacNativeVideoRenderer::MacNativeVideoRenderer(MainExecutor& main, Options options)
    : main_(main),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : SystemClock::shared()),
      queue_(options_.packetQueue),
      decoding_(std::make_unique<Decoding>(clock_)) {
  decoding_->lastReport = clock_.now();
}

std::shared_ptr<MacNativeVideoRenderer> MacNativeVideoRenderer::create(MainExecutor& main, Options options) {
  return std::shared_ptr<MacNativeVideoRenderer>(new MacNativeVideoRenderer(main, std::move(options)));
}

MacNativeVideoRenderer::~MacNativeVideoRenderer() = default;

void MacNativeVideoRenderer::enqueuePacket(Bytes packet, std::string sessionId) {
  const std::size_t size = packet.size();
  if (queuedBytes_.fetch_add(size, std::memory_order_relaxed) + size > kMaxQueuedBytes) {
    queuedBytes_.fetch_sub(size, std::memory_order_relaxed);
    return;
  }
  queue_->post([weak = weak_from_this(), packet = std::move(packet), sessionId = std::move(sessionId),
                epoch = epoch_.load(std::memory_order_relaxed), queuedAt = clock_.now()] {
    auto self = weak.lock();
    if (!self) return;
    self->queuedBytes_.fetch_sub(packet.size(), std::memory_order_relaxed);
    // Queued before a stop: not decoded.
    if (epoch != self->epoch_.load(std::memory_order_relaxed)) return;
    self->processPacket(packet, sessionId, epoch, queuedAt);
  });
}

// Waits for nothing: a decode under way can take seconds on a busy machine,
// and the window's thread must not wait for it. The reset runs on the queue
// after that decode and before any packet of a new stream; the packets still
// queued and the pictures of the old stream on their way are passed over.
void MacNativeVideoRenderer::stop() {
  epoch_.fetch_add(1, std::memory_order_relaxed);
  queue_->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->decoding_->reset(self->clock_.now());
  });
  geometry_.current = {};
}

MacNativeVideoRenderStats MacNativeVideoRenderer::currentStats() {
  MacNativeVideoRenderStats stats;
  queue_->sync([&] { stats = decoding_->stats(0); });
  return stats;
}

void MacNativeVideoRenderer::processPacket(const Bytes& bytes, const std::string& sessionId, std::uint64_t epoch,
                                           Clock::Instant queuedAt) {
  Decoding& d = *decoding_;
  auto keyFrameNeeded = [this] {
    if (options_.onKeyFrameNeeded) options_.onKeyFrameNeeded();
  };

  auto decoded = VantrelNativeVideoWire::decode(bytes);
  if (!decoded) return;  // tiles and anything unreadable: this renderer shows no tiles
  VantrelNativeVideoPacket packet = std::move(decoded).value();
  const VantrelNativeVideoPacketHeader& header = packet.header;
  if (!header.sessionId.empty() && header.sessionId != sessionId) return;
  if (d.latestRenderedFrameId && *d.latestRenderedFrameId >= header.frameId) return;
  if (!d.latestReceivedFrameId) {
    d.latestReceivedFrameId = header.frameId;
  } else {
    if (saturatingAdd(*d.latestReceivedFrameId, 1) < header.frameId) keyFrameNeeded();
    d.latestReceivedFrameId = std::max(*d.latestReceivedFrameId, header.frameId);
  }
  d.videoBytesReceived = saturatingAdd(d.videoBytesReceived, static_cast<std::int64_t>(bytes.size()));

  auto frame = d.assembler.ingest(header, std::move(packet.payload));
  if (!frame) return;
  const VantrelNativeVideoPacketHeader& fh = frame->header;

  // A key frame with its parameter sets configures (and restarts) the decoder.
  if (fh.isKeyFrame || !d.codec) {
    std::vector<Bytes> sets;
    for (const std::string& text : fh.parameterSetsBase64) {
      if (auto set = dataFromBase64(text)) sets.push_back(std::move(*set));
    }
    const VideoCodec codec = isHEVC(fh.codec) ? VideoCodec::hevc : VideoCodec::h264;
    const bool usable = sets.size() >= 2 && std::all_of(sets.begin(), sets.end(), [&](const Bytes& set) {
                          return NalUnits::isParameterSet(codec, set);
                        });
    if (!usable) {
      keyFrameNeeded();
    } else {
      std::stable_sort(sets.begin(), sets.end(), [&](const Bytes& a, const Bytes& b) {
        return NalUnits::parameterSetRank(codec, a) < NalUnits::parameterSetRank(codec, b);
      });
      d.codec = codec;
      d.parameterSets = std::move(sets);
      d.latestCodec = codec == VideoCodec::hevc ? kHEVCLabel : kH264Label;
      d.decoder.reset();
    }
  }
  if (!d.codec) {
    keyFrameNeeded();
    return;
  }
  if (!fh.isKeyFrame && d.lastDecodedFrameId && nanosecondsBetween(queuedAt, clock_.now()) > kMaxDecodeWaitNs) {
    // Too far behind: the frames after it are passed over cheaply until a
    // key frame, which is decoded however late it comes.
    d.lastDecodedFrameId.reset();
    keyFrameNeeded();
    return;
  }
  if (!fh.isKeyFrame && (!d.lastDecodedFrameId || saturatingAdd(*d.lastDecodedFrameId, 1) != fh.frameId)) {
    // Decoding it would paint the difference onto the wrong picture.
    keyFrameNeeded();
    return;
  }
  if (!d.decoder) {
    d.decoder = VideoDecoder::open(*d.codec);
    d.decoderNeedsParameterSets = true;
    if (!d.decoder) {
      keyFrameNeeded();
      return;
    }
  }
  // A fresh decoder has seen no parameter sets yet; a key frame brings them.
  static const std::vector<Bytes> kNone;
  const bool withSets = d.decoderNeedsParameterSets || fh.isKeyFrame;
  auto annexB = NalUnits::toAnnexB(withSets ? d.parameterSets : kNone, frame->payload);
  if (!annexB) {
    keyFrameNeeded();
    return;
  }
  const Clock::Instant submitted = clock_.now();
  auto pictures = d.decoder->decode(*annexB);
  if (d.decoder->lastFailed()) {
    // libavcodec would conceal the damage; a smeared picture is worse than a
    // short wait for the next key frame.
    d.decoder.reset();
    d.lastDecodedFrameId.reset();
    keyFrameNeeded();
    return;
  }
  d.decoderNeedsParameterSets = false;
  d.lastDecodedFrameId = fh.frameId;

  for (const auto& picture : pictures) {
    if (d.latestRenderedFrameId && *d.latestRenderedFrameId >= fh.frameId) break;
    // Fallen behind on a busy machine: every picture is decoded (the next
    // ones refer to it), but one that newer packets would replace at once
    // is not converted or shown, so the backlog drains and the picture
    // catches up with the host.
    if (d.latestRenderedFrameId && queuedBytes_.load(std::memory_order_relaxed) > 0 &&
        nanosecondsBetween(d.lastShownAt, clock_.now()) < kShowWhileBehindNs) {
      continue;
    }
    // The picture on screen again (a still host repeats its last frame to
    // keep the stream warm): counted as rendered, but neither converted nor
    // painted again.
    const PixelSize frameSize{fh.width, fh.height};
    const auto captureGeometry = MacNativeVideoCaptureGeometry::make(fh);
    const bool repeat = d.shownPicture && d.latestFrameSize == std::optional(frameSize) &&
                        d.latestCaptureGeometry == captureGeometry && samePicture(*d.shownPicture, *picture);
    std::optional<RasterImage> image;
    if (!repeat) {
      image = d.scaler.toRaster(*picture, PixelRect{0, 0, picture->width, picture->height});
      if (!image) continue;
      d.shownPicture = picture;
    }
    d.latestRenderedFrameId = fh.frameId;
    d.latestFrameSize = frameSize;
    d.latestCaptureGeometry = captureGeometry;
    d.latestEncodeMilliseconds = fh.encodeDurationMilliseconds;
    d.latestSendQueueMilliseconds = fh.sendQueueMilliseconds;
    d.latestPacketAssemblyMilliseconds = frame->packetAssemblyMilliseconds;
    const Clock::Instant now = clock_.now();
    d.lastShownAt = now;
    d.latestDecodeMilliseconds = std::max<std::int64_t>(0, std::llround(nanosecondsBetween(submitted, now) / 1e6));
    d.latestFramesSent = fh.nativeFramesSent;
    d.latestFramesDropped = fh.nativeFramesDropped;
    d.latestBackpressureDrops = fh.nativeBackpressureDrops;
    ++d.renderedFrames;
    ++d.framesSinceReport;

    if (image) {
      MacNativeDisplayedFrameGeometry geometry{d.latestFrameSize, d.latestCaptureGeometry};
      MacNativeDisplayedFrame shown{fh.frameId, fh.captureUptimeNs, std::move(*image)};
      // A picture of a stream stopped meanwhile is not shown.
      main_.post([weak = weak_from_this(), geometry, shown = std::move(shown), epoch]() mutable {
        auto self = weak.lock();
        if (!self || epoch != self->epoch_.load(std::memory_order_relaxed)) return;
        self->geometry_.current = geometry;
        if (self->options_.onFrame) self->options_.onFrame(std::move(shown));
      });
    }

    const std::int64_t elapsed = nanosecondsBetween(d.lastReport, now);
    if (elapsed >= kReportIntervalNs) {
      const auto fps = std::llround(static_cast<double>(d.framesSinceReport) / (static_cast<double>(elapsed) / 1e9));
      d.framesSinceReport = 0;
      d.lastReport = now;
      if (options_.onReport) options_.onReport(MacNativeRenderedFrameReport{d.stats(fps)});
    }
  }
}

}  // namespace vantrel
