#include "agent/webrtc/WebRTCScreenTrack.h"

#include <algorithm>
#include <atomic>

#include "platform/media/NalUnits.h"

namespace vantrel {
namespace {

NativeVideoCodec nativeCodecOf(rtc::VideoTrackCodec codec) {
  return codec == rtc::VideoTrackCodec::h265 ? NativeVideoCodec::hevc : NativeVideoCodec::h264;
}

}  // namespace

std::string webRTCScreenTrackId(const std::string& sessionId) { return "vantrel-screen-" + sessionId; }

std::optional<WebRTCScreenTrack> addWebRTCScreenTrack(rtc::PeerConnection& peer, const std::string& trackId,
                                                      SerialQueue& encoderQueue, const Clock& clock,
                                                      const NativeTransportSettings& native,
                                                      const WebRTCTransportSettings& settings,
                                                      const std::vector<WebRTCVideoCodecInfo>& offeredCodecs,
                                                      NativeVideoToolboxEncoder::Options encoderOptions) {
  rtc::VideoTrackOptions options;
  options.framesPerSecond = static_cast<int>(settings.targetFramesPerSecond);
  options.trackId = trackId;
  options.streamIds = {"vantrel-screen"};
  std::vector<NativeVideoCodec> codecs;
  std::optional<std::string> h264Profile = "baseline";
  for (const WebRTCVideoCodecInfo& offered : offeredCodecs) {
    rtc::VideoTrackFormat format;
    if (offered.name == "H265") {
      format.codec = rtc::VideoTrackCodec::h265;
    } else if (auto profile = offered.parameters.find("profile-level-id"); profile != offered.parameters.end()) {
      format.h264ProfileLevelId = profile->second;
      if (profile->second.rfind("64", 0) == 0) h264Profile = "high";
    }
    options.formats.push_back(format);
    codecs.push_back(nativeCodecOf(format.codec));
  }
  if (options.formats.empty()) {
    options.formats.emplace_back();
    codecs = {NativeVideoCodec::h264};
  }
  // What the encoder sends reaches the track only in the codec the answer
  // picked; a single offered codec needs no answer.
  auto sending =
      std::make_shared<std::atomic<int>>(options.formats.size() == 1 ? static_cast<int>(codecs.front()) : -1);
  auto encoderOnceMade = std::make_shared<std::weak_ptr<NativeVideoToolboxEncoder>>();
  options.onFormatChosen = [sending, encoderOnceMade](const rtc::VideoTrackFormat& chosen) {
    const NativeVideoCodec codec = nativeCodecOf(chosen.codec);
    sending->store(static_cast<int>(codec));
    if (auto encoder = encoderOnceMade->lock()) {
      encoder->useCodec(codec);
      encoder->requestKeyFrame();
    }
  };
  auto track = peer.addVideoTrack(options);
  if (!track) return std::nullopt;

  encoderOptions.preferredCodecs = codecs;
  // Offered only where it can be sent: a hardware encoder, or the owner's
  // own choice of software.
  encoderOptions.softwareHEVC = true;
  encoderOptions.h264Profile = h264Profile;
  const WebRTCTransportSettings* tuning = &settings;
  auto linkProven = std::make_shared<std::atomic<bool>>(false);
  encoderOptions.bitRateFor = [tuning, linkProven](NativeScreenStreamQuality quality) {
    return webRTCEncoderBitRate(webRTCQualityLimits(*tuning, quality), linkProven->load());
  };
  std::weak_ptr<rtc::VideoTrackSource> weakTrack = track;
  auto encoder = NativeVideoToolboxEncoder::create(
      encoderQueue, clock, native, std::move(encoderOptions), [] {},
      [weakTrack, sending](NativeEncodedVideoFrame frame) {
        if (static_cast<int>(frame.codec) != sending->load()) return;
        auto sent = weakTrack.lock();
        if (!sent) return;
        if (auto annexB =
                NalUnits::toAnnexB(frame.isKeyFrame ? frame.parameterSets : std::vector<Bytes>{}, frame.payload)) {
          sent->pushAccessUnit(*annexB, frame.captureUptimeNs);
        }
      });
  // A peer that keeps losing pictures reports each loss: a key frame per
  // report would make most frames key frames, so one per interval.
  std::weak_ptr<NativeVideoToolboxEncoder> weakEncoder = encoder;
  *encoderOnceMade = encoder;
  auto lastRequestNs = std::make_shared<std::atomic<std::uint64_t>>(0);
  const Clock* clockRef = &clock;
  track->setKeyFrameRequestHandler([weakEncoder, lastRequestNs, clockRef] {
    const std::uint64_t now = uptimeNanoseconds(clockRef->now());
    std::uint64_t last = lastRequestNs->load();
    if (last != 0 && now - last < kKeyFrameRequestIntervalNs) return;
    if (!lastRequestNs->compare_exchange_strong(last, std::max<std::uint64_t>(now, 1))) return;
    if (auto strong = weakEncoder.lock()) strong->requestKeyFrame();
  });
  return WebRTCScreenTrack{std::move(track), std::move(encoder), std::move(linkProven)};
}

}  // namespace vantrel
