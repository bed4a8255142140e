// The screen as a WebRTC video track against the native transport, on
// loopback: the same recorded frames go through a session's track assembly
// (the shared encoder, webrtcbin's RTP payloader, a second webrtcbin whose
// jitter buffer holds nothing back, the depayloader, libavcodec) and
// through the native transport. Track frames carry no id, so each decoded
// picture is matched by the index stamped into its recorded frame.
//
//   DISPLAY=:N webrtc_track_benchmark [--seconds S] [--threads T] [--fps F]
//
// Prints frames per second, the median and 95th percentile of capture to
// decoded latency and drops of both, and the track's latency against the
// native path's. benchmarks/webrtc_track.sh runs it on a private Xvfb.

#include <cstdio>
#include <mutex>

#include "agent/webrtc/WebRTCScreenTrack.h"
#include "benchmarks/GlassToGlass.h"
#include "core/concurrency/SerialQueue.h"
#include "core/util/Environment.h"
#include "platform/media/VideoCodecs.h"

namespace vantrel::glass {
namespace {

using namespace std::chrono_literals;

struct TrackReceiver {
  explicit TrackReceiver(const std::vector<Recorded>& recorded) : frames(recorded), submittedNs(recorded.size(), 0) {}

  // On the controller's streaming thread.
  void onAccessUnit(rtc::VideoTrackCodec codec, std::span<const std::uint8_t> annexB) {
    if (!decoder)
      decoder = VideoDecoder::open(codec == rtc::VideoTrackCodec::h265 ? VideoCodec::hevc : VideoCodec::h264);
    if (!decoder) return;
    const auto pictures = decoder->decode(annexB);
    const std::uint64_t now = nowNs();
    std::lock_guard lock(mutex);
    ++units;
    if (decoder->lastFailed()) ++undecodable;
    for (const auto& picture : pictures) {
      const int index = stampOf(*picture);
      if (index < 0 || static_cast<std::size_t>(index) >= frames.size() || submittedNs[index] == 0) {
        if (unmatched == 0) {
          // A picture whose corner was never stamped is a damaged or
          // concealed one.
          std::printf("  (first picture without a waiting stamp: %dx%d, stamp %d)\n", picture->width, picture->height,
                      index);
        }
        ++unmatched;
        continue;
      }
      latencies.push_back(static_cast<double>(now - submittedNs[index] + frames[index].captureNs) / 1e6);
      submittedNs[index] = 0;
    }
  }

  void submitted(std::size_t index) {
    std::lock_guard lock(mutex);
    submittedNs[index] = nowNs();
  }

  const std::vector<Recorded>& frames;
  std::unique_ptr<VideoDecoder> decoder;  // the streaming thread's
  std::mutex mutex;
  // By recorded index: when it was last submitted, 0 once decoded.
  std::vector<std::uint64_t> submittedNs;
  std::vector<double> latencies;
  std::int64_t units = 0;
  std::int64_t undecodable = 0;
  std::int64_t unmatched = 0;
};

Figures runTrack(const std::vector<Recorded>& frames, const Options& options, NativeTransportSettings native) {
  const WebRTCTransportSettings settings = WebRTCTransportSettings::from(processEnvironment());
  const auto codec = preferredWebRTCVideoCodec(supportedWebRTCVideoCodecs(settings), settings);
  auto receiver = std::make_shared<TrackReceiver>(frames);
  rtc::PeerConnection::Observer controllerObserver;
  controllerObserver.onRemoteVideoAccessUnit = [receiver](rtc::VideoTrackCodec codec,
                                                          std::span<const std::uint8_t> annexB,
                                                          std::uint64_t) { receiver->onAccessUnit(codec, annexB); };
  rtc::Configuration controller;
  controller.jitterBufferLatency = 0ms;
  LoopbackPair pair(controllerObserver, controller);

  auto encoderQueue = pair.runtimes.mediaQueue(MediaRole::encode, "vantrel.webrtc-encoder");
  native.encoderThreads = options.threads;
  NativeVideoToolboxEncoder::Options encoderOptions;
  encoderOptions.targetFramesPerSecondOverride = options.fps;
  // One codec: the loopback peer answers whatever is offered first.
  std::vector<WebRTCVideoCodecInfo> offered;
  if (codec) offered.push_back(*codec);
  auto screen = addWebRTCScreenTrack(pair.host(), webRTCScreenTrackId("benchmark"), *encoderQueue,
                                     SystemClock::shared(), native, settings, offered, std::move(encoderOptions));
  if (!screen) {
    std::fprintf(stderr, "no RTP payloader for the track\n");
    std::exit(1);
  }
  // A loopback link: the preset's maximum from the first frame.
  screen->linkProven->store(true);
  pair.connect([&] { return pair.host().connectionState() == rtc::PeerConnectionState::connected; },
               "the track's connection never came up");
  prepareEncoder(*screen->encoder, frames);
  std::printf("  (track codec %s, RTP maximum %lld bit/s)\n", codec ? codec->name.c_str() : "H264",
              static_cast<long long>(webRTCQualityLimits(settings, ScreenStreamQuality::native).rtpMax));

  const auto begin = Clock::now();
  const std::int64_t submitted = paced(options, [&](std::int64_t n) {
    const std::size_t index = static_cast<std::size_t>(n) % frames.size();
    const Recorded& frame = frames[index];
    receiver->submitted(index);
    screen->encoder->submit(frame.frame, capturedNow(frame, n + 1));
  });
  std::this_thread::sleep_for(300ms);  // the last frames land
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count() - 0.3;
  screen->encoder->stop();
  std::lock_guard lock(receiver->mutex);
  std::printf("  (%lld access units, %lld damaged, %lld pictures without a waiting stamp)\n",
              static_cast<long long>(receiver->units), static_cast<long long>(receiver->undecodable),
              static_cast<long long>(receiver->unmatched));
  return figures(receiver->latencies, submitted, seconds);
}

}  // namespace
}  // namespace vantrel::glass

int main(int argc, char** argv) {
  using namespace vantrel::glass;
  const Run run = prepare(argc, argv);
  const Figures native = runNative(run.frames, run.options, run.settings);
  const Figures track = runTrack(run.frames, run.options, run.settings);
  print("native transport", native);
  print("WebRTC track (jitter 0)", track);
  if (native.medianMs > 0) {
    std::printf("latency ratio track / native: median %.2f, p95 %.2f\n", track.medianMs / native.medianMs,
                native.p95Ms > 0 ? track.p95Ms / native.p95Ms : 0.0);
  }
  return 0;
}
