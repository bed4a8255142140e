// The screen track's encoder against a stand-in connection: the peer's
// key-frame requests force key frames, at most one per interval.
#include <gtest/gtest.h>

#include "agent/webrtc/WebRTCScreenTrack.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "tests/support/AccessUnits.h"
#include "tests/support/platform/rtc/FakePeerConnection.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(WebRTCScreenTrackTest, ThePeersKeyFrameRequestsForceKeyFramesAtMostOncePerInterval) {
  IoContextMainExecutor main;
  ManualClock clock;
  ManualSerialQueue queue{clock};
  NativeTransportSettings native;
  const WebRTCTransportSettings settings = WebRTCTransportSettings::from([](std::string_view) { return std::nullopt; });
  rtc::FakePeerConnection peer(main, {}, {});
  auto screen = addWebRTCScreenTrack(peer, webRTCScreenTrackId("s"), queue, clock, native, settings, {}, {});
  ASSERT_TRUE(screen);
  auto pool = VideoFramePool::create();

  // Requests at these times (ms after the first), each followed by a frame.
  struct Step {
    int atMilliseconds;
    bool request;
    bool keyFrame;
  };
  const std::vector<Step> steps = {
      {0, false, true},     // the stream's first frame
      {10, false, false},   //
      {20, true, true},     // a request
      {30, false, false},   // the request was served
      {100, true, false},   // within the interval of the last one: ignored
      {230, true, true},    // past it
      {240, true, false},   // a flood is cut to one
      {250, true, false},   //
      {500, false, false},  // nothing due by the key-frame interval
  };
  int elapsed = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock.advance(std::chrono::milliseconds(steps[i].atMilliseconds - elapsed));
    elapsed = steps[i].atMilliseconds;
    if (steps[i].request) peer.videoTrack->peerRequestsKeyFrame();
    queue.runReady();
    auto frame = pool->acquire(64, 48);
    std::fill(frame->storage.begin(), frame->storage.end(), static_cast<std::uint8_t>(30 + 10 * i));
    NativeCapturedFrameTelemetry telemetry;
    telemetry.frameId = static_cast<std::int64_t>(i) + 1;
    telemetry.width = 64;
    telemetry.height = 48;
    screen->encoder->submit(frame, telemetry);
    queue.runReady();
    const auto units = peer.videoTrack->pushed().size();
    ASSERT_EQ(units, i + 1);
    std::lock_guard lock(peer.videoTrack->mutex);
    EXPECT_EQ(holdsRandomAccessPicture(VideoCodec::h264, peer.videoTrack->units.back()), steps[i].keyFrame)
        << "at " << steps[i].atMilliseconds << " ms";
  }
}

// Offered H.265 then H.264, the track sends nothing until the answer picks
// one, then only frames of that codec, from a key frame on.
TEST(WebRTCScreenTrackTest, WithTwoCodecsOfferedOnlyTheAnswersPickReachesTheTrack) {
  IoContextMainExecutor main;
  ManualClock clock;
  ManualSerialQueue queue{clock};
  NativeTransportSettings native;
  const WebRTCTransportSettings settings = WebRTCTransportSettings::from([](std::string_view) { return std::nullopt; });
  for (const auto picked : {rtc::VideoTrackCodec::h264, rtc::VideoTrackCodec::h265}) {
    const bool h265 = picked == rtc::VideoTrackCodec::h265;
    SCOPED_TRACE(h265 ? "H.265 picked" : "H.264 picked");
    rtc::FakePeerConnection peer(main, {}, {});
    const std::vector<WebRTCVideoCodecInfo> offered = {
        {"H265", {}}, {"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}}};
    auto screen = addWebRTCScreenTrack(peer, webRTCScreenTrackId("s"), queue, clock, native, settings, offered, {});
    ASSERT_TRUE(screen);
    ASSERT_EQ(peer.videoTracks.size(), 1u);
    const auto& options = peer.videoTracks[0];
    EXPECT_EQ(options.formats, (std::vector<rtc::VideoTrackFormat>{{rtc::VideoTrackCodec::h265}, {}}));
    auto pool = VideoFramePool::create();
    const auto submit = [&](int id) {
      auto frame = pool->acquire(64, 48);
      std::fill(frame->storage.begin(), frame->storage.end(), static_cast<std::uint8_t>(30 + 10 * id));
      NativeCapturedFrameTelemetry telemetry;
      telemetry.frameId = id;
      telemetry.width = 64;
      telemetry.height = 48;
      screen->encoder->submit(frame, telemetry);
      queue.runReady();
    };
    submit(1);
    submit(2);
    EXPECT_TRUE(peer.videoTrack->pushed().empty());
    ASSERT_TRUE(options.onFormatChosen);
    options.onFormatChosen(h265 ? options.formats[0] : options.formats[1]);
    queue.runReady();
    for (int id = 3; id <= 5; ++id) submit(id);
    std::lock_guard lock(peer.videoTrack->mutex);
    ASSERT_EQ(peer.videoTrack->units.size(), 3u);
    const VideoCodec codec = h265 ? VideoCodec::hevc : VideoCodec::h264;
    EXPECT_TRUE(holdsRandomAccessPicture(codec, peer.videoTrack->units.front()));
    // A stream of the other codec would not start with one of its key frames.
    EXPECT_FALSE(holdsRandomAccessPicture(h265 ? VideoCodec::h264 : VideoCodec::hevc, peer.videoTrack->units.front()));
    screen->encoder->stop();
  }
}

}  // namespace
}  // namespace vantrel
