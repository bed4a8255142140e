#pragma once
// The screen's sent video track and the encoder that feeds it, as a WebRTC
// session makes them: the codec and H.264 profile the answer picks, the
// preset's bit rates on the encoder's rate control (the BWE start, then the
// RTP maximum once the link is proven: webrtcbin has no bandwidth
// estimator), and Annex-B access units with parameter sets before each key
// frame pushed into the track. The peer's key-frame requests (RTCP picture
// loss) force key frames, at most one per interval.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "agent/native/NativeVideoToolboxEncoder.h"
#include "agent/webrtc/WebRTCStreamQuality.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel {

// The peer's key-frame requests reach the encoder at most this often.
inline constexpr std::uint64_t kKeyFrameRequestIntervalNs = 200'000'000;

// The screen track's id in the offer (its a=msid), for a session.
std::string webRTCScreenTrackId(const std::string& sessionId);

struct WebRTCScreenTrack {
  std::shared_ptr<rtc::VideoTrackSource> track;
  std::shared_ptr<NativeVideoToolboxEncoder> encoder;
  // Set once the link carries the start rate: the encoder then goes to the
  // preset's maximum at its next reconfigure().
  std::shared_ptr<std::atomic<bool>> linkProven;
};

// Before the offer, which lists `offeredCodecs` (best first); the track and
// its encoder follow the answer's pick. `encoderOptions` brings the quality (and any frame rate
// override); codec, profile and rate are filled in here. The queue, clock
// and both settings must outlive the encoder; `native` carries the frame
// rate cap. Absent when the connection takes no video track.
std::optional<WebRTCScreenTrack> addWebRTCScreenTrack(rtc::PeerConnection& peer, const std::string& trackId,
                                                      SerialQueue& encoderQueue, const Clock& clock,
                                                      const NativeTransportSettings& native,
                                                      const WebRTCTransportSettings& settings,
                                                      const std::vector<WebRTCVideoCodecInfo>& offeredCodecs,
                                                      NativeVideoToolboxEncoder::Options encoderOptions);

}  // namespace vantrel
