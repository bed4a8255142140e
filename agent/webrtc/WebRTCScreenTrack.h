#pragma once
// The screen's sent video track and the encoder that feeds it, as a WebRTC
// session makes them: the codec and H.264 profile the settings prefer, the
// preset's RTP maximum as the encoder's rate (webrtcbin has no bandwidth
// estimator), and Annex-B access units with parameter sets before each key
// frame pushed into the track. The peer's key-frame requests (RTCP picture
// loss) force key frames, at most one per interval.

#include <cstdint>
#include <memory>
#include <optional>

#include "agent/native/NativeVideoToolboxEncoder.h"
#include "agent/webrtc/WebRTCStreamQuality.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel {

// The peer's key-frame requests reach the encoder at most this often.
inline constexpr std::uint64_t kKeyFrameRequestIntervalNs = 200'000'000;

struct WebRTCScreenTrack {
  std::shared_ptr<rtc::VideoTrackSource> track;
  std::shared_ptr<NativeVideoToolboxEncoder> encoder;
};

// Before the offer. `encoderOptions` brings the quality (and any frame rate
// override); codec, profile and rate are filled in here. The queue, clock
// and both settings must outlive the encoder. Absent when the connection
// takes no video track.
std::optional<WebRTCScreenTrack> addWebRTCScreenTrack(rtc::PeerConnection& peer, SerialQueue& encoderQueue,
                                                      const Clock& clock, const NativeTransportSettings& native,
                                                      const WebRTCTransportSettings& settings,
                                                      const std::optional<WebRTCVideoCodecInfo>& preferredCodec,
                                                      NativeVideoToolboxEncoder::Options encoderOptions);

}  // namespace vantrel
