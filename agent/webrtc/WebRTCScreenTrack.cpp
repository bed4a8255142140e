#include "agent/webrtc/WebRTCScreenTrack.h"

#include <algorithm>
#include <atomic>

#include "platform/media/NalUnits.h"

namespace vantrel {

std::string webRTCScreenTrackId(const std::string& sessionId) { return "vantrel-screen-" + sessionId; }

std::optional<WebRTCScreenTrack> addWebRTCScreenTrack(rtc::PeerConnection& peer, const std::string& trackId,
                                                      SerialQueue& encoderQueue, const Clock& clock,
                                                      const NativeTransportSettings& native,
                                                      const WebRTCTransportSettings& settings,
                                                      const std::optional<WebRTCVideoCodecInfo>& preferredCodec,
                                                      NativeVideoToolboxEncoder::Options encoderOptions) {
  rtc::VideoTrackOptions options;
  options.framesPerSecond = static_cast<int>(settings.targetFramesPerSecond);
  options.trackId = trackId;
  options.streamIds = {"vantrel-screen"};
  std::vector<NativeVideoCodec> codecs;
  std::optional<std::string> h264Profile = "baseline";
  if (preferredCodec && preferredCodec->name == "H265") {
    options.codec = rtc::VideoTrackCodec::h265;
    codecs = {NativeVideoCodec::hevc};
  } else {
    const auto profile = preferredCodec ? preferredCodec->parameters.find("profile-level-id")
                                        : std::map<std::string, std::string>::const_iterator{};
    if (preferredCodec && profile != preferredCodec->parameters.end()) {
      options.h264ProfileLevelId = profile->second;
      if (profile->second.rfind("64", 0) == 0) h264Profile = "high";
    }
    codecs = {NativeVideoCodec::h264};
  }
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
      [weakTrack](NativeEncodedVideoFrame frame) {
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
