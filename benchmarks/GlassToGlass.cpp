#include "benchmarks/GlassToGlass.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "agent/native/NativeVideoFrameSender.h"
#include "agent/native/NativeVideoToolboxEncoder.h"
#include "core/concurrency/SerialQueue.h"
#include "core/encoding/Base64.h"
#include "core/realtime/DataChannel.h"
#include "core/realtime/NativeVideoPacket.h"
#include "core/util/Environment.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/NalUnits.h"
#include "platform/media/VideoCodecs.h"
#include "platform/x11/ScreenCaptureDevice.h"

namespace vantrel::glass {

using namespace std::chrono_literals;

std::uint64_t nowNs() { return uptimeNanoseconds(Clock::now()); }

Run prepare(int argc, char** argv) {
  Run run;
  run.options = parseOptions(argc, argv);
  run.settings = NativeTransportSettings::from(processEnvironment());
  run.frames = record(run.options);
  describe(run.frames, run.options);
  return run;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) options.threads = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--fps") == 0) options.fps = std::atoi(argv[i + 1]);
  }
  return options;
}

namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

}  // namespace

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

void print(const char* name, const Figures& f) {
  std::printf("%-28s %7.1f fps   median %6.2f ms   p95 %6.2f ms   decoded %lld of %lld (dropped %lld)\n", name, f.fps,
              f.medianMs, f.p95Ms, static_cast<long long>(f.decoded), static_cast<long long>(f.submitted),
              static_cast<long long>(f.submitted - f.decoded));
}

void describe(const std::vector<Recorded>& frames, const Options& options) {
  double captureMs = 0;
  for (const auto& f : frames) captureMs += static_cast<double>(f.captureNs) / 1e6;
  std::printf("%dx%d, %d encoder thread(s), %d fps for %d s; grab and conversion %.2f ms a frame on average\n",
              frames.front().frame->width, frames.front().frame->height, options.threads, options.fps, options.seconds,
              captureMs / static_cast<double>(frames.size()));
}

// ---- the screen, grabbed and converted once ----

namespace {

constexpr int kStampBits = 8;
constexpr std::uint8_t kStampOne = 235;
constexpr std::uint8_t kStampZero = 16;

int blockLuma(const std::uint8_t* luma, int stride, int x, int y, int size) {
  // The block's middle: its edges blur into the neighbours.
  const int from = size * 3 / 8;
  const int to = size * 5 / 8;
  int sum = 0;
  for (int row = y + from; row < y + to; ++row) {
    for (int column = x + from; column < x + to; ++column) sum += luma[row * stride + column];
  }
  return sum / ((to - from) * (to - from));
}

void stamp(VideoFrameBuffer& frame, int index) {
  forEachStampBlock(index, {}, [&frame](int x, int y, int size, bool bright) {
    for (int row = y; row < y + size; ++row) {
      std::memset(frame.plane[0] + row * frame.stride[0] + x, bright ? kStampOne : kStampZero,
                  static_cast<std::size_t>(size));
    }
  });
}

}  // namespace

void forEachStampBlock(int index, const StampLayout& layout,
                       const std::function<void(int x, int y, int size, bool bright)>& block) {
  for (int i = 0; i < kStampBits + 2; ++i) {
    // The eight bits, then a bright and a dark guard block.
    const bool bright = i < kStampBits ? ((index >> i) & 1) != 0 : i == kStampBits;
    block(layout.x + (i % layout.columns) * layout.block, layout.y + (i / layout.columns) * layout.block, layout.block,
          bright);
  }
}

int stampOf(const std::uint8_t* luma, int stride, int width, int height, const StampLayout& layout) {
  const int rows = (kStampBits + 2 + layout.columns - 1) / layout.columns;
  if (width < layout.x + layout.block * std::min(layout.columns, kStampBits + 2) ||
      height < layout.y + layout.block * rows)
    return -1;
  int index = 0;
  bool guarded = true;
  forEachStampBlock(0, layout, [&, bit = 0](int x, int y, int size, bool) mutable {
    const int value = blockLuma(luma, stride, x, y, size);
    if (bit < kStampBits && value >= 128) index |= 1 << bit;
    if (bit == kStampBits && value < 200) guarded = false;
    if (bit == kStampBits + 1 && value > 50) guarded = false;
    ++bit;
  });
  return guarded ? index : -1;
}

int stampOf(const VideoFrameBuffer& frame, const StampLayout& layout) {
  return stampOf(frame.plane[0], frame.stride[0], frame.width, frame.height, layout);
}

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
    stamp(*buffer, static_cast<int>(frames.size()));
    frames.push_back({std::shared_ptr<const VideoFrameBuffer>(std::move(buffer)), cost});
  }
  return frames;
}

NativeCapturedFrameTelemetry capturedNow(const Recorded& frame, std::int64_t frameId) {
  NativeCapturedFrameTelemetry telemetry;
  telemetry.frameId = frameId;
  telemetry.captureUptimeNs = nowNs();
  telemetry.timestampNs = static_cast<std::int64_t>(telemetry.captureUptimeNs);
  telemetry.capturedAt = std::chrono::system_clock::now();
  telemetry.width = frame.frame->width;
  telemetry.height = frame.frame->height;
  return telemetry;
}

std::int64_t paced(const Options& options, const std::function<void(std::int64_t n)>& submit) {
  const auto period = std::chrono::nanoseconds(1'000'000'000 / options.fps);
  const auto begin = Clock::now();
  auto next = begin;
  std::int64_t submitted = 0;
  while (Clock::now() - begin < std::chrono::seconds(options.seconds)) {
    std::this_thread::sleep_until(next);
    next += period;
    if (next < Clock::now()) next = Clock::now();
    submit(submitted++);
  }
  return submitted;
}

void prepareEncoder(NativeVideoToolboxEncoder& encoder, const std::vector<Recorded>& frames) {
  std::promise<void> ready;
  auto done = ready.get_future();
  encoder.prepare(frames.front().frame->width, frames.front().frame->height, [&ready] { ready.set_value(); });
  done.wait();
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
  std::vector<double> encodeUs;
  std::vector<double> decodeUs;
  const auto begin = Clock::now();
  const std::int64_t submitted = paced(options, [&](std::int64_t n) {
    const Recorded& frame = frames[static_cast<std::size_t>(n) % frames.size()];
    const std::uint64_t start = nowNs();
    const auto units = (*encoder)->encode(*frame.frame, n, false);
    const std::uint64_t encoded = nowNs();
    encodeUs.push_back(static_cast<double>(encoded - start) / 1e3);
    for (const auto& unit : units) {
      const std::uint64_t decodeStart = nowNs();
      const bool decoded = !decoder->decode(unit.annexB).empty();
      const std::uint64_t decodedAt = nowNs();
      decodeUs.push_back(static_cast<double>(decodedAt - decodeStart) / 1e3);
      if (decoded) latencies.push_back(static_cast<double>(decodedAt - start + frame.captureNs) / 1e6);
    }
  });
  std::printf("  (median us: encode %.0f, decode %.0f)\n", median(std::move(encodeUs)), median(std::move(decodeUs)));
  return figures(std::move(latencies), submitted, std::chrono::duration<double>(Clock::now() - begin).count());
}

// ---- two peers on loopback ----

LoopbackPair::LoopbackPair(rtc::PeerConnection::Observer controllerObserver, rtc::Configuration controller) {
  std::string whyNot;
  factory_ = rtc::makeWebRTCBinPeerConnectionFactory(runtimes, &whyNot);
  if (!factory_) {
    std::fprintf(stderr, "no WebRTC stack: %s\n", whyNot.c_str());
    std::exit(1);
  }
  controller.localAddresses = {"127.0.0.1"};
  controllerObserver.onIceCandidate = [this](const rtc::IceCandidate& c) { host_->addIceCandidate(c, {}); };
  controller_ = factory_->create(controller, std::move(controllerObserver));
  rtc::Configuration loopback;
  loopback.localAddresses = {"127.0.0.1"};
  rtc::PeerConnection::Observer hostObserver;
  hostObserver.onIceCandidate = [this](const rtc::IceCandidate& c) { controller_->addIceCandidate(c, {}); };
  host_ = factory_->create(loopback, hostObserver);
  if (!host_ || !controller_) {
    std::fprintf(stderr, "no peer connection\n");
    std::exit(1);
  }
}

LoopbackPair::~LoopbackPair() {
  keepRunning_.reset();
  main.stop();
  if (pump_.joinable()) pump_.join();
  host_->close();
  controller_->close();
}

void LoopbackPair::connect(const std::function<bool()>& ready, const char* what) {
  bool connected = false;
  host_->createOffer([&](std::optional<rtc::SessionDescription> offer, std::string) {
    host_->setLocalDescription(*offer, {});
    controller_->setRemoteDescription(*offer, [&](std::string) {
      controller_->createAnswer([&](std::optional<rtc::SessionDescription> answer, std::string) {
        controller_->setLocalDescription(*answer, {});
        host_->setRemoteDescription(*answer, [&](std::string) { connected = true; });
      });
    });
  });
  const auto deadline = Clock::now() + 15s;
  while ((!connected || !ready()) && Clock::now() < deadline) main.runFor(10ms);
  if (!connected || !ready()) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
  }
  // The main executor (channel states only) gets a thread that sleeps until
  // work comes: polling an idle io_context returns at once, and such a loop
  // would spin away one of the two cores the pipeline has.
  keepRunning_.emplace(asio::make_work_guard(main.context()));
  if (main.context().stopped()) main.context().restart();
  pump_ = std::thread([this] { main.context().run(); });
}

// ---- the native transport ----

namespace {

// When each frame passed each stage (nowNs), for its latency and the
// stages' medians.
struct FrameStages {
  std::uint64_t captureCostNs = 0;  // the recorded grab and conversion
  std::uint64_t submitted = 0;
  std::uint64_t encoded = 0;       // taken by the sender
  std::uint64_t sendStarted = 0;   // its first fragment handed to the channel (the header's)
  std::uint64_t firstArrived = 0;  // its first fragment
  std::uint64_t arrived = 0;       // its last fragment
  std::uint64_t assembled = 0;     // reassembled into Annex-B, before the decode
  std::uint64_t decoded = 0;
};

struct NativeReceiver {
  std::mutex mutex;
  std::map<std::int64_t, FrameStages> stages;  // by frame id
  std::int64_t packetBytes = 0;
  std::map<std::int64_t, std::vector<std::optional<Bytes>>> fragments;
  std::map<std::int64_t, VantrelNativeVideoPacketHeader> headers;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(VideoCodec::h264);
  std::vector<double> latencies;
  std::shared_ptr<rtc::DataChannel> commands;
  MainExecutor* main = nullptr;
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
    packetBytes += static_cast<std::int64_t>(bytes.size());
    const auto& h = packet->header;
    auto& parts = fragments[h.frameId];
    if (parts.empty()) {
      parts.resize(static_cast<std::size_t>(h.fragmentCount));
      headers[h.frameId] = h;
      stages[h.frameId].firstArrived = arrived;
    }
    parts[static_cast<std::size_t>(h.fragmentIndex)] = std::move(packet->payload);
    for (const auto& part : parts) {
      if (!part) return;
    }
    Bytes payload;
    for (const auto& part : parts) payload.insert(payload.end(), part->begin(), part->end());
    const auto header = headers[h.frameId];
    FrameStages& times = stages[header.frameId];
    times.arrived = arrived;
    times.sendStarted = header.sendStartedUptimeNs.value_or(0);
    // Anything older that never completed is lost.
    fragments.erase(fragments.begin(), std::next(fragments.find(h.frameId)));
    headers.erase(headers.begin(), std::next(headers.find(h.frameId)));
    std::vector<Bytes> sets;
    for (const auto& text : header.parameterSetsBase64) {
      if (auto set = dataFromBase64(text)) sets.push_back(*set);
    }
    auto annexB = NalUnits::toAnnexB(sets, payload);
    times.assembled = nowNs();
    if (!annexB || decoder->decode(*annexB).empty()) {
      ++undecodable;
      // Sent from the main executor: this thread is the transport's.
      keyFrames.request(nowNs(), sessionId, [this](const std::string& text) {
        if (!commands || !main) return false;
        main->post([channel = commands, text] { channel->sendText(text); });
        return true;
      });
      return;
    }
    times.decoded = nowNs();
    latencies.push_back(static_cast<double>(times.decoded - header.captureUptimeNs + times.captureCostNs) / 1e6);
  }
};

}  // namespace

Figures runNative(const std::vector<Recorded>& frames, const Options& options, NativeTransportSettings settings) {
  auto receiver = std::make_shared<NativeReceiver>();
  receiver->sessionId = "benchmark";
  std::vector<std::shared_ptr<rtc::DataChannel>> controllerChannels;
  rtc::PeerConnection::Observer controllerObserver;
  controllerObserver.onDataChannel = [&](std::shared_ptr<rtc::DataChannel> channel) {
    controllerChannels.push_back(channel);
    if (channel->label() == VantrelDataChannelLabel::commands) {
      std::lock_guard lock(receiver->mutex);  // read on the transport's thread
      receiver->commands = channel;
    }
    if (channel->label() != VantrelDataChannelLabel::nativeVideo) return;
    // Reassembled and decoded as they arrive, on the transport's thread:
    // this peer does nothing else.
    rtc::DataChannel::Observer observer;
    observer.messagesOnTransportThread = true;
    observer.onMessage = [receiver](std::span<const std::uint8_t> bytes, bool isBinary) {
      if (isBinary) receiver->onPacket(bytes);
    };
    channel->setObserver(observer);
  };
  LoopbackPair pair(controllerObserver);
  receiver->main = &pair.main;

  auto video =
      pair.host().createDataChannel(std::string(VantrelDataChannelLabel::nativeVideo), {false, 0, std::nullopt});
  auto commands =
      pair.host().createDataChannel(std::string(VantrelDataChannelLabel::commands), {true, std::nullopt, std::nullopt});
  auto senderQueue = pair.runtimes.mediaQueue(MediaRole::send, "vantrel.native-video-sender");
  auto encoderQueue = pair.runtimes.mediaQueue(MediaRole::encode, "vantrel.native-videotoolbox-encoder");
  settings.encoderThreads = options.threads;
  auto sender = NativeVideoFrameSender::create(*senderQueue, SystemClock::shared(), settings, receiver->sessionId,
                                               NativeScreenStreamQuality::native, false, options.fps);
  NativeVideoToolboxEncoder::Options encoderOptions;
  encoderOptions.targetFramesPerSecondOverride = options.fps;
  encoderOptions.preferredCodecs = {NativeVideoCodec::h264};
  std::weak_ptr<NativeVideoFrameSender> weakSender = sender;
  // The encoder's drops, and those of the first second (a cold start's).
  std::atomic<std::uint64_t> firstSubmitNs{0};
  std::atomic<std::int64_t> encoderDrops{0};
  std::atomic<std::int64_t> earlyEncoderDrops{0};
  // The first frames' encode times (on the encoder's queue until it stops).
  constexpr std::size_t kFirstEncodes = 8;
  std::vector<std::int64_t> firstEncodes;
  firstEncodes.reserve(kFirstEncodes);
  auto encoder = NativeVideoToolboxEncoder::create(
      *encoderQueue, SystemClock::shared(), settings, encoderOptions,
      [weakSender, &firstSubmitNs, &encoderDrops, &earlyEncoderDrops] {
        ++encoderDrops;
        if (nowNs() - firstSubmitNs.load() < 1'000'000'000) ++earlyEncoderDrops;
        if (auto s = weakSender.lock()) s->countDroppedFrame();
      },
      [weakSender, &firstEncodes, receiver](NativeEncodedVideoFrame frame) {
        if (firstEncodes.size() < kFirstEncodes) firstEncodes.push_back(frame.encodeDurationMilliseconds);
        {
          std::lock_guard lock(receiver->mutex);
          receiver->stages[frame.frameId].encoded = nowNs();
        }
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
  pair.connect([&] { return video->readyState() == rtc::DataChannelState::open; }, "the data channel never opened");
  prepareEncoder(*encoder, frames);

  const auto begin = Clock::now();
  NativeVideoFrameSender::Counters firstSecond;
  const std::int64_t submitted = paced(options, [&](std::int64_t n) {
    if (n == 0) firstSubmitNs = nowNs();
    if (n == options.fps) senderQueue->post([&] { firstSecond = sender->counters(); });
    const Recorded& frame = frames[static_cast<std::size_t>(n) % frames.size()];
    const NativeCapturedFrameTelemetry telemetry = capturedNow(frame, n + 1);
    {
      std::lock_guard lock(receiver->mutex);
      FrameStages& times = receiver->stages[telemetry.frameId];
      times.captureCostNs = frame.captureNs;
      times.submitted = telemetry.captureUptimeNs;
    }
    encoder->submit(frame.frame, telemetry);
  });
  std::this_thread::sleep_for(300ms);  // the last frames land
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count() - 0.3;
  NativeVideoFrameSender::Counters counters;
  senderQueue->sync([&] { counters = sender->counters(); });
  encoder->stop();
  sender->reset();
  std::lock_guard lock(receiver->mutex);
  std::printf("  (%lld packets, %lld frames not decoded; sender: %lld sent, %lld dropped, %lld backpressure)\n",
              static_cast<long long>(receiver->packets), static_cast<long long>(receiver->undecodable),
              static_cast<long long>(counters.framesSent), static_cast<long long>(counters.framesDropped),
              static_cast<long long>(counters.backpressureDrops));
  std::printf("  (drops in the first second: %lld of all, %lld of the encoder's %lld)\n",
              static_cast<long long>(firstSecond.framesDropped), static_cast<long long>(earlyEncoderDrops.load()),
              static_cast<long long>(encoderDrops.load()));
  std::vector<double> toEncoded;
  std::vector<double> transport;
  std::vector<double> sendWait;
  std::vector<double> firstFragment;
  std::vector<double> reassembly;
  std::vector<double> decode;
  for (const auto& [id, t] : receiver->stages) {
    if (t.submitted == 0 || t.decoded == 0) continue;
    toEncoded.push_back(static_cast<double>(t.encoded - t.submitted) / 1e3);
    transport.push_back(static_cast<double>(t.arrived - t.encoded) / 1e3);
    if (t.sendStarted >= t.encoded && t.firstArrived >= t.sendStarted) {
      sendWait.push_back(static_cast<double>(t.sendStarted - t.encoded) / 1e3);
      firstFragment.push_back(static_cast<double>(t.firstArrived - t.sendStarted) / 1e3);
    }
    reassembly.push_back(static_cast<double>(t.assembled - t.arrived) / 1e3);
    decode.push_back(static_cast<double>(t.decoded - t.assembled) / 1e3);
  }
  std::printf(
      "  (median us: submitted to encoded %.0f, sender and data channel %.0f, reassembly %.0f, decode %.0f; "
      "%lld bytes a packet)\n",
      median(std::move(toEncoded)), median(std::move(transport)), median(std::move(reassembly)),
      median(std::move(decode)),
      static_cast<long long>(receiver->packetBytes / std::max<std::int64_t>(receiver->packets, 1)));
  // The transport hop split: the sender's queue, and one message's way
  // through the data channel (webrtcbin's SCTP, DTLS and ICE on loopback).
  std::printf("  (median us: encoded to send started %.0f, send started to first fragment arrived %.0f)\n",
              median(std::move(sendWait)), median(std::move(firstFragment)));
  std::printf("  (first encodes, ms:");
  for (std::int64_t ms : firstEncodes) std::printf(" %lld", static_cast<long long>(ms));
  std::printf(")\n");
  return figures(receiver->latencies, submitted, seconds);
}

}  // namespace vantrel::glass
