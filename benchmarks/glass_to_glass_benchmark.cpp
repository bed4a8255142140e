// Glass to glass on loopback: frames of the X display go through the native
// transport as a session streams them (encoder stage, frame sender, a real
// webrtcbin data channel, reassembly, libavcodec decode) and, for
// comparison, through a bare libx264 encode and libavcodec decode with the
// same settings. Both paths get the same captured frames: the screen is
// grabbed and converted first (its cost per frame is kept and counted in
// each frame's latency), then replayed at the target rate into each path.
//
//   DISPLAY=:N glass_to_glass_benchmark [--seconds S] [--threads T] [--fps F]
//
// Prints frames per second, the median and 95th percentile of capture to
// decoded latency, and drops, for both paths. benchmarks/glass_to_glass.sh
// runs it on a private Xvfb with an animated window.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/native/NativeVideoFrameSender.h"
#include "agent/native/NativeVideoToolboxEncoder.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/SerialQueue.h"
#include "core/encoding/Base64.h"
#include "core/realtime/DataChannel.h"
#include "core/realtime/NativeVideoPacket.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/NalUnits.h"
#include "platform/media/VideoCodecs.h"
#include "platform/rtc/PeerConnection.h"
#include "platform/x11/ScreenCaptureDevice.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint64_t nowNs() { return uptimeNanoseconds(Clock::now()); }

struct Options {
  int seconds = 10;
  int threads = 1;
  int fps = 60;
  int recorded = 180;
};

struct Recorded {
  PixelBuffer frame;
  std::uint64_t captureNs;  // grab and conversion of this frame
};

struct Figures {
  double fps = 0;
  double medianMs = 0;
  double p95Ms = 0;
  std::int64_t submitted = 0;
  std::int64_t decoded = 0;
};

Figures figures(std::vector<double> latenciesMs, std::int64_t submitted, double seconds) {
  Figures f;
  f.submitted = submitted;
  f.decoded = static_cast<std::int64_t>(latenciesMs.size());
  f.fps = static_cast<double>(latenciesMs.size()) / seconds;
  if (latenciesMs.empty()) return f;
  std::sort(latenciesMs.begin(), latenciesMs.end());
  f.medianMs = latenciesMs[latenciesMs.size() / 2];
  f.p95Ms = latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 95 / 100)];
  return f;
}

// ---- the screen, grabbed and converted once ----

std::vector<Recorded> record(const Options& options) {
  auto device = makeX11ScreenCaptureDevice({}, false);
  if (!device) {
    std::fprintf(stderr, "no X display (DISPLAY) to capture\n");
    std::exit(1);
  }
  const PixelRect display = device->mainDisplay();
  // Made before the clock runs: a session's capture takes its buffers from
  // a pool, never fresh from the system.
  std::vector<std::unique_ptr<VideoFrameBuffer>> buffers;
  for (int i = 0; i < options.recorded; ++i) {
    buffers.push_back(VideoFrameBuffer::allocate(display.width, display.height));
    std::fill(buffers.back()->storage.begin(), buffers.back()->storage.end(), 0);
  }
  FrameScaler scaler;
  std::vector<Recorded> frames;
  const auto period = std::chrono::nanoseconds(1'000'000'000 / options.fps);
  auto next = Clock::now();
  while (static_cast<int>(frames.size()) < options.recorded) {
    std::this_thread::sleep_until(next);
    next += period;
    const std::uint64_t start = nowNs();
    CapturedPixels pixels;
    std::vector<PixelRect> damage;
    if (device->capture(display, false, pixels, damage) != CaptureStatus::ok) continue;
    auto& buffer = buffers[frames.size()];
    if (!scaler.convert(pixels.bgrx, pixels.stride, pixels.width, pixels.height, *buffer)) continue;
    const std::uint64_t cost = nowNs() - start;
    frames.push_back({std::shared_ptr<const VideoFrameBuffer>(std::move(buffer)), cost});
  }
  return frames;
}

// ---- the bare path ----

Figures runBare(const std::vector<Recorded>& frames, const Options& options, const NativeTransportSettings& settings) {
  VideoEncoderSettings encoderSettings;
  encoderSettings.codec = VideoCodec::h264;
  encoderSettings.width = frames.front().frame->width;
  encoderSettings.height = frames.front().frame->height;
  encoderSettings.framesPerSecond = options.fps;
  encoderSettings.bitRate = nativeBitRate(settings, NativeScreenStreamQuality::native, encoderSettings.width,
                                          encoderSettings.height, options.fps);
  encoderSettings.keyFrameInterval = static_cast<int>(options.fps * 8);
  encoderSettings.preset = "ultrafast";
  encoderSettings.threads = options.threads;
  auto encoder = VideoEncoder::open(encoderSettings);
  auto decoder = VideoDecoder::open(VideoCodec::h264);
  if (!encoder || !decoder) {
    std::fprintf(stderr, "no libx264 or H.264 decoder\n");
    std::exit(1);
  }
  std::vector<double> latencies;
  const auto period = std::chrono::nanoseconds(1'000'000'000 / options.fps);
  const auto begin = Clock::now();
  auto next = begin;
  std::int64_t submitted = 0;
  while (Clock::now() - begin < std::chrono::seconds(options.seconds)) {
    std::this_thread::sleep_until(next);
    next += period;
    // A frame that is late is late: no catching up in a burst.
    if (next < Clock::now()) next = Clock::now();
    const Recorded& frame = frames[static_cast<std::size_t>(submitted) % frames.size()];
    const std::uint64_t start = nowNs();
    for (const auto& unit : (*encoder)->encode(*frame.frame, submitted, false)) {
      if (!decoder->decode(unit.annexB).empty()) {
        latencies.push_back(static_cast<double>(nowNs() - start + frame.captureNs) / 1e6);
      }
    }
    ++submitted;
  }
  return figures(std::move(latencies), submitted, std::chrono::duration<double>(Clock::now() - begin).count());
}

// ---- the native transport ----

struct Receiver {
  std::mutex mutex;
  std::map<std::int64_t, std::vector<std::optional<Bytes>>> fragments;
  std::map<std::int64_t, VantrelNativeVideoPacketHeader> headers;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(VideoCodec::h264);
  std::map<std::int64_t, std::uint64_t> captureCost;  // by frame id
  std::vector<double> latencies;
  std::shared_ptr<rtc::DataChannel> commands;
  KeyFrameRequestThrottle keyFrames;
  std::string sessionId;

  std::int64_t packets = 0;
  std::int64_t undecodable = 0;

  void onPacket(std::span<const std::uint8_t> bytes) {
    auto packet = VantrelNativeVideoWire::decode(bytes);
    if (!packet.ok()) return;
    std::lock_guard lock(mutex);
    ++packets;
    const auto& h = packet->header;
    auto& parts = fragments[h.frameId];
    if (parts.empty()) {
      parts.resize(static_cast<std::size_t>(h.fragmentCount));
      headers[h.frameId] = h;
    }
    parts[static_cast<std::size_t>(h.fragmentIndex)] = std::move(packet->payload);
    for (const auto& part : parts) {
      if (!part) return;
    }
    Bytes payload;
    for (const auto& part : parts) payload.insert(payload.end(), part->begin(), part->end());
    const auto header = headers[h.frameId];
    // Anything older that never completed is lost.
    fragments.erase(fragments.begin(), std::next(fragments.find(h.frameId)));
    headers.erase(headers.begin(), std::next(headers.find(h.frameId)));
    std::vector<Bytes> sets;
    for (const auto& text : header.parameterSetsBase64) {
      if (auto set = dataFromBase64(text)) sets.push_back(*set);
    }
    auto annexB = NalUnits::toAnnexB(sets, payload);
    if (!annexB || decoder->decode(*annexB).empty()) {
      ++undecodable;
      keyFrames.request(nowNs(), sessionId,
                        [this](const std::string& text) { return commands && commands->sendText(text); });
      return;
    }
    const std::uint64_t cost = captureCost.count(header.frameId) ? captureCost[header.frameId] : 0;
    latencies.push_back(static_cast<double>(nowNs() - header.captureUptimeNs + cost) / 1e6);
  }
};

Figures runNative(const std::vector<Recorded>& frames, const Options& options, NativeTransportSettings settings) {
  IoContextMainExecutor main;
  std::string whyNot;
  auto factory = rtc::makeWebRTCBinPeerConnectionFactory(main, &whyNot);
  if (!factory) {
    std::fprintf(stderr, "no WebRTC stack: %s\n", whyNot.c_str());
    std::exit(1);
  }
  rtc::Configuration loopback;
  loopback.localAddresses = {"127.0.0.1"};
  auto receiver = std::make_shared<Receiver>();
  receiver->sessionId = "benchmark";
  std::shared_ptr<rtc::PeerConnection> host;
  std::shared_ptr<rtc::PeerConnection> controller;
  rtc::PeerConnection::Observer controllerObserver;
  controllerObserver.onIceCandidate = [&](const rtc::IceCandidate& c) { host->addIceCandidate(c, {}); };
  std::vector<std::shared_ptr<rtc::DataChannel>> controllerChannels;
  controllerObserver.onDataChannel = [&](std::shared_ptr<rtc::DataChannel> channel) {
    controllerChannels.push_back(channel);
    if (channel->label() == VantrelDataChannelLabel::commands) receiver->commands = channel;
    if (channel->label() != VantrelDataChannelLabel::nativeVideo) return;
    rtc::DataChannel::Observer observer;
    observer.onMessage = [receiver](std::span<const std::uint8_t> bytes, bool isBinary) {
      if (isBinary) receiver->onPacket(bytes);
    };
    channel->setObserver(observer);
  };
  controller = factory->create(loopback, controllerObserver);
  rtc::PeerConnection::Observer hostObserver;
  hostObserver.onIceCandidate = [&](const rtc::IceCandidate& c) { controller->addIceCandidate(c, {}); };
  host = factory->create(loopback, hostObserver);

  auto video = host->createDataChannel(std::string(VantrelDataChannelLabel::nativeVideo), {false, 0, std::nullopt});
  auto commands =
      host->createDataChannel(std::string(VantrelDataChannelLabel::commands), {true, std::nullopt, std::nullopt});
  ThreadSerialQueue senderQueue("vantrel.native-video-sender");
  ThreadSerialQueue encoderQueue("vantrel.native-videotoolbox-encoder");
  settings.encoderThreads = options.threads;
  auto sender = NativeVideoFrameSender::create(senderQueue, SystemClock::shared(), settings, receiver->sessionId,
                                               NativeScreenStreamQuality::native, false, options.fps);
  NativeVideoToolboxEncoder::Options encoderOptions;
  encoderOptions.targetFramesPerSecondOverride = options.fps;
  encoderOptions.preferredCodecs = {NativeVideoCodec::h264};
  std::weak_ptr<NativeVideoFrameSender> weakSender = sender;
  auto encoder = NativeVideoToolboxEncoder::create(
      encoderQueue, SystemClock::shared(), settings, encoderOptions,
      [weakSender] {
        if (auto s = weakSender.lock()) s->countDroppedFrame();
      },
      [weakSender](NativeEncodedVideoFrame frame) {
        if (auto s = weakSender.lock()) s->enqueue(std::move(frame));
      });
  std::weak_ptr<NativeVideoToolboxEncoder> weakEncoder = encoder;
  sender->setKeyFrameRequester([weakEncoder] {
    if (auto e = weakEncoder.lock()) e->requestKeyFrame();
  });
  sender->setNativeVideoDataChannel(video);
  rtc::DataChannel::Observer videoObserver;
  videoObserver.onStateChange = [sender](rtc::DataChannelState state) {
    if (state == rtc::DataChannelState::open) sender->handleNativeVideoChannelStateChange();
  };
  video->setObserver(videoObserver);
  // The controller's key-frame requests reach the encoder as a session's do.
  rtc::DataChannel::Observer commandsObserver;
  commandsObserver.onMessage = [weakEncoder](std::span<const std::uint8_t>, bool) {
    if (auto e = weakEncoder.lock()) e->requestKeyFrame();
  };
  commands->setObserver(commandsObserver);

  // Negotiation, on the main executor.
  bool connected = false;
  host->createOffer([&](std::optional<rtc::SessionDescription> offer, std::string) {
    host->setLocalDescription(*offer, {});
    controller->setRemoteDescription(*offer, [&](std::string) {
      controller->createAnswer([&](std::optional<rtc::SessionDescription> answer, std::string) {
        controller->setLocalDescription(*answer, {});
        host->setRemoteDescription(*answer, [&](std::string) { connected = true; });
      });
    });
  });
  const auto deadline = Clock::now() + 15s;
  while ((!connected || video->readyState() != rtc::DataChannelState::open) && Clock::now() < deadline) {
    main.runFor(10ms);
  }
  if (video->readyState() != rtc::DataChannelState::open) {
    std::fprintf(stderr, "the data channel never opened\n");
    std::exit(1);
  }
  std::atomic<bool> running{true};
  std::thread pump([&] {
    while (running) main.runFor(10ms);
  });

  const auto period = std::chrono::nanoseconds(1'000'000'000 / options.fps);
  const auto begin = Clock::now();
  auto next = begin;
  std::int64_t submitted = 0;
  while (Clock::now() - begin < std::chrono::seconds(options.seconds)) {
    std::this_thread::sleep_until(next);
    next += period;
    if (next < Clock::now()) next = Clock::now();
    const Recorded& frame = frames[static_cast<std::size_t>(submitted) % frames.size()];
    NativeCapturedFrameTelemetry telemetry;
    telemetry.frameId = ++submitted;
    telemetry.captureUptimeNs = nowNs();
    telemetry.timestampNs = static_cast<std::int64_t>(telemetry.captureUptimeNs);
    telemetry.capturedAt = std::chrono::system_clock::now();
    telemetry.width = frame.frame->width;
    telemetry.height = frame.frame->height;
    {
      std::lock_guard lock(receiver->mutex);
      receiver->captureCost[telemetry.frameId] = frame.captureNs;
    }
    encoder->submit(frame.frame, telemetry);
  }
  std::this_thread::sleep_for(300ms);  // the last frames land
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count() - 0.3;
  NativeVideoFrameSender::Counters counters;
  senderQueue.sync([&] { counters = sender->counters(); });
  running = false;
  pump.join();
  encoder->stop();
  sender->reset();
  host->close();
  controller->close();
  std::lock_guard lock(receiver->mutex);
  std::printf("  (%lld packets, %lld frames not decoded; sender: %lld sent, %lld dropped, %lld backpressure)\n",
              static_cast<long long>(receiver->packets), static_cast<long long>(receiver->undecodable),
              static_cast<long long>(counters.framesSent), static_cast<long long>(counters.framesDropped),
              static_cast<long long>(counters.backpressureDrops));
  return figures(receiver->latencies, submitted, seconds);
}

void print(const char* name, const Figures& f) {
  std::printf("%-28s %7.1f fps   median %6.2f ms   p95 %6.2f ms   decoded %lld of %lld (dropped %lld)\n", name, f.fps,
              f.medianMs, f.p95Ms, static_cast<long long>(f.decoded), static_cast<long long>(f.submitted),
              static_cast<long long>(f.submitted - f.decoded));
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) options.threads = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--fps") == 0) options.fps = std::atoi(argv[i + 1]);
  }
  const NativeTransportSettings settings = NativeTransportSettings::from(processEnvironment());
  const auto frames = record(options);
  double captureMs = 0;
  for (const auto& f : frames) captureMs += static_cast<double>(f.captureNs) / 1e6;
  std::printf("%dx%d, %d encoder thread(s), %d fps for %d s; grab and conversion %.2f ms a frame on average\n",
              frames.front().frame->width, frames.front().frame->height, options.threads, options.fps, options.seconds,
              captureMs / static_cast<double>(frames.size()));
  const Figures bare = runBare(frames, options, settings);
  const Figures native = runNative(frames, options, settings);
  print("bare libx264 + libavcodec", bare);
  print("native transport", native);
  if (bare.medianMs > 0) std::printf("median ratio native / bare: %.2f\n", native.medianMs / bare.medianMs);
  return 0;
}
