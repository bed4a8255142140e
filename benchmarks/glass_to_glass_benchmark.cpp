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
// decoded latency, and drops, for both paths; then the quartiles of each
// stage and the frames missing in the first second (the encoder's cold
// start) and after it. benchmarks/glass_to_glass.sh runs it on a private Xvfb
// with an animated window.

#include <algorithm>
#include <asio/executor_work_guard.hpp>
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

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

double msBetween(std::uint64_t from, std::uint64_t to) {
  return to > from ? static_cast<double>(to - from) / 1e6 : 0.0;
}

// Where each decoded frame's time went, stage by stage (milliseconds unless
// the name says otherwise): printed as quartiles, since a loaded machine
// shows in the tails long before it moves a median.
struct Stages {
  std::vector<std::pair<const char*, std::vector<double>>> rows;

  void add(const char* name, double value) {
    for (auto& row : rows) {
      if (std::strcmp(row.first, name) == 0) {
        row.second.push_back(value);
        return;
      }
    }
    rows.push_back({name, {value}});
  }
  void print() const {
    for (const auto& [name, values] : rows) {
      auto sorted = values;
      std::sort(sorted.begin(), sorted.end());
      auto at = [&](std::size_t percent) { return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)]; };
      std::printf("    %-42s median %6.2f   p25 %6.2f   p75 %6.2f   p90 %6.2f\n", name, median(values), at(25), at(75),
                  at(90));
    }
  }
};

// Frames that never reached the decoder, in the stream's first second (an
// encoder's cold start) and after it.
void printMissing(const char* name, std::int64_t early, std::int64_t late) {
  std::printf("    %-42s %lld in the first second, %lld after\n", name, static_cast<long long>(early),
              static_cast<long long>(late));
}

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

Figures runBare(const std::vector<Recorded>& frames, const Options& options, const NativeTransportSettings& settings,
                Stages& stages, std::pair<std::int64_t, std::int64_t>& missing) {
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
  // Slots the loop fell behind on are frames a paced source would have lost.
  std::int64_t submittedInFirstSecond = -1;
  while (Clock::now() - begin < std::chrono::seconds(options.seconds)) {
    std::this_thread::sleep_until(next);
    next += period;
    // A frame that is late is late: no catching up in a burst.
    if (next < Clock::now()) next = Clock::now();
    if (submittedInFirstSecond < 0 && Clock::now() - begin >= 1s) submittedInFirstSecond = submitted;
    const Recorded& frame = frames[static_cast<std::size_t>(submitted) % frames.size()];
    const std::uint64_t start = nowNs();
    const auto units = (*encoder)->encode(*frame.frame, submitted, false);
    const std::uint64_t encoded = nowNs();
    for (const auto& unit : units) {
      if (!decoder->decode(unit.annexB).empty()) {
        const std::uint64_t decoded = nowNs();
        stages.add("grab and conversion", static_cast<double>(frame.captureNs) / 1e6);
        stages.add("encode", msBetween(start, encoded));
        stages.add("decode", msBetween(encoded, decoded));
        stages.add("encode and decode", msBetween(start, decoded));
        latencies.push_back(static_cast<double>(decoded - start + frame.captureNs) / 1e6);
      }
    }
    ++submitted;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  const auto due = static_cast<std::int64_t>(elapsed * options.fps);
  const std::int64_t early = std::max<std::int64_t>(0, options.fps - std::max<std::int64_t>(submittedInFirstSecond, 0));
  missing = {early, std::max<std::int64_t>(0, due - submitted - early)};
  return figures(std::move(latencies), submitted, elapsed);
}

// ---- the native transport ----

struct Receiver {
  std::mutex mutex;
  std::map<std::int64_t, std::vector<std::optional<Bytes>>> fragments;
  std::map<std::int64_t, VantrelNativeVideoPacketHeader> headers;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(VideoCodec::h264);
  std::map<std::int64_t, std::uint64_t> captureCost;   // by frame id
  std::map<std::int64_t, std::uint64_t> firstArrival;  // by frame id
  std::vector<double> latencies;
  std::vector<std::int64_t> decodedIds;
  Stages stages;
  std::shared_ptr<rtc::DataChannel> commands;
  KeyFrameRequestThrottle keyFrames;
  std::string sessionId;

  std::int64_t packets = 0;
  std::int64_t undecodable = 0;

  void onPacket(std::span<const std::uint8_t> bytes) {
    const std::uint64_t arrived = nowNs();
    auto packet = VantrelNativeVideoWire::decode(bytes);
    if (!packet.ok()) return;
    std::lock_guard lock(mutex);
    ++packets;
    const auto& h = packet->header;
    auto& parts = fragments[h.frameId];
    if (parts.empty()) {
      parts.resize(static_cast<std::size_t>(h.fragmentCount));
      headers[h.frameId] = h;
      firstArrival[h.frameId] = arrived;
    }
    parts[static_cast<std::size_t>(h.fragmentIndex)] = std::move(packet->payload);
    for (const auto& part : parts) {
      if (!part) return;
    }
    Bytes payload;
    for (const auto& part : parts) payload.insert(payload.end(), part->begin(), part->end());
    const auto header = headers[h.frameId];
    const std::uint64_t first = firstArrival[h.frameId];
    // Anything older that never completed is lost.
    fragments.erase(fragments.begin(), std::next(fragments.find(h.frameId)));
    headers.erase(headers.begin(), std::next(headers.find(h.frameId)));
    firstArrival.erase(firstArrival.begin(), std::next(firstArrival.find(h.frameId)));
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
    const std::uint64_t decoded = nowNs();
    const std::uint64_t cost = captureCost.count(header.frameId) ? captureCost[header.frameId] : 0;
    const std::uint64_t encoded = header.encodedUptimeNs.value_or(0);
    const std::uint64_t sendStarted = header.sendStartedUptimeNs.value_or(0);
    stages.add("grab and conversion", static_cast<double>(cost) / 1e6);
    stages.add("submit to encoded (queue, encode, split)", msBetween(header.captureUptimeNs, encoded));
    stages.add("  of which encode (whole ms)", static_cast<double>(header.encodeDurationMilliseconds.value_or(0)));
    stages.add("encoded to send start (sender queue)", msBetween(encoded, sendStarted));
    stages.add("send start to first fragment received", msBetween(sendStarted, first));
    stages.add("first to last fragment received", msBetween(first, arrived));
    stages.add("last fragment to decoded", msBetween(arrived, decoded));
    stages.add("fragments a frame (count)", static_cast<double>(h.fragmentCount));
    decodedIds.push_back(header.frameId);
    stages.add("submit to decoded", msBetween(header.captureUptimeNs, decoded));
    latencies.push_back(static_cast<double>(decoded - header.captureUptimeNs + cost) / 1e6);
  }
};

Figures runNative(const std::vector<Recorded>& frames, const Options& options, NativeTransportSettings settings,
                  Stages& stages, std::pair<std::int64_t, std::int64_t>& missing) {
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
  // The main executor (channel states only) gets a thread that sleeps until
  // work comes: polling an idle io_context returns at once, and such a loop
  // would spin away one of the two cores the pipeline has.
  auto keepRunning = asio::make_work_guard(main.context());
  if (main.context().stopped()) main.context().restart();
  std::thread pump([&] { main.context().run(); });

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
  keepRunning.reset();
  main.stop();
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
  stages = receiver->stages;
  std::vector<bool> seen(static_cast<std::size_t>(submitted) + 1, false);
  for (std::int64_t id : receiver->decodedIds) {
    if (id >= 1 && id <= submitted) seen[static_cast<std::size_t>(id)] = true;
  }
  std::int64_t early = 0;
  std::int64_t late = 0;
  for (std::int64_t id = 1; id <= submitted; ++id) {
    if (!seen[static_cast<std::size_t>(id)]) ++(id <= options.fps ? early : late);
  }
  missing = {early, late};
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
  Stages bareStages;
  Stages nativeStages;
  std::pair<std::int64_t, std::int64_t> bareMissing{0, 0};
  std::pair<std::int64_t, std::int64_t> nativeMissing{0, 0};
  const Figures bare = runBare(frames, options, settings, bareStages, bareMissing);
  const Figures native = runNative(frames, options, settings, nativeStages, nativeMissing);
  print("bare libx264 + libavcodec", bare);
  bareStages.print();
  printMissing("frames skipped behind schedule", bareMissing.first, bareMissing.second);
  print("native transport", native);
  nativeStages.print();
  printMissing("frames dropped or lost", nativeMissing.first, nativeMissing.second);
  if (bare.medianMs > 0) std::printf("median ratio native / bare: %.2f\n", native.medianMs / bare.medianMs);
  return 0;
}
