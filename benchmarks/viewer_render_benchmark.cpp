// The viewer's per-frame cost: wire packets through the assembler and the
// libavcodec decode, against a bare decode of the same bitstream, and the
// whole renderer (assembly, decode, conversion to BGRX for the window) as
// frames per second. Then a live run: a host thread captures (a window
// dragged across a still desktop, converted for the encoder) and encodes a
// frame every 1/60 s and hands its packets to the
// renderer's own queue, and the main thread counts the pictures shown and
// each one's capture to display latency (what the window gets; painting and
// the network are not in it). Run pinned to two cores, optimized build:
//   taskset -c 6,7 build/relwithdebinfo/benchmarks/viewer_render_benchmark [frames] [seconds]
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "controller/viewer/NativeVideoPacketAssembler.h"
#include "controller/viewer/NativeVideoRenderer.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Runtimes.h"
#include "core/encoding/Base64.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/NalUnits.h"
#include "platform/media/VideoCodecs.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

struct Encoded {
  bool key = false;
  std::vector<Bytes> sets;
  Bytes sample;
  Bytes annexB;
};

// A moving gradient with a moving block: every frame changes, like a screen
// with a window being dragged.
void paint(std::vector<std::uint8_t>& pixels, int width, int height, int i) {
  pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const bool block = x >= (i * 7) % (width - 200) && x < (i * 7) % (width - 200) + 200 && y >= 100 && y < 300;
      p[0] = block ? 30 : static_cast<std::uint8_t>(x + i);
      p[1] = block ? 200 : static_cast<std::uint8_t>(y);
      p[2] = block ? 220 : static_cast<std::uint8_t>((x + y) / 4);
      p[3] = 255;
    }
  }
}

std::unique_ptr<VideoEncoder> openEncoder(int width, int height, int threads) {
  VideoEncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.framesPerSecond = 60;
  settings.bitRate = 8'000'000;
  settings.threads = threads;
  auto encoder = VideoEncoder::open(settings);
  if (!encoder.ok()) {
    std::fprintf(stderr, "encoder: %s\n", encoder.error().c_str());
    std::exit(1);
  }
  return std::move(encoder).value();
}

// A still desktop with one window dragged across it: only the window's old
// and new places change, as XDamage would report them to the host.
class DraggedWindow {
 public:
  DraggedWindow(int width, int height) : width_(width), height_(height) {
    pixels_.resize(static_cast<std::size_t>(width) * height * 4);
    fill(0, 0, width, height, false);
  }
  const std::vector<std::uint8_t>& frame(int i) {
    if (i > 0) fill(x(i - 1), y(i - 1), kSize, kSize, false);
    fill(x(i), y(i), kSize, kSize, true);
    return pixels_;
  }

 private:
  static constexpr int kSize = 200;
  int x(int i) const { return (i * 7) % (width_ - kSize); }
  int y(int i) const { return 100 + (i * 3) % (height_ - kSize - 100); }
  void fill(int left, int top, int w, int h, bool window) {
    for (int row = top; row < top + h; ++row) {
      for (int column = left; column < left + w; ++column) {
        std::uint8_t* p = &pixels_[(static_cast<std::size_t>(row) * width_ + column) * 4];
        p[0] = window ? 30 : static_cast<std::uint8_t>(column);
        p[1] = window ? 200 : static_cast<std::uint8_t>(row);
        p[2] = window ? 220 : static_cast<std::uint8_t>((column + row) / 4);
        p[3] = 255;
      }
    }
  }
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

Encoded split(EncodedAccessUnit unit) {
  auto units = NalUnits::fromAnnexB(VideoCodec::h264, unit.annexB);
  return {unit.isKeyFrame, std::move(units.parameterSets), std::move(units.sample), std::move(unit.annexB)};
}

std::vector<Encoded> encode(int width, int height, int frames, int threads) {
  auto encoder = openEncoder(width, height, threads);
  FrameScaler scaler;
  std::vector<std::uint8_t> pixels;
  auto buffer = VideoFrameBuffer::allocate(width, height);
  std::vector<Encoded> out;
  for (int i = 0; i < frames; ++i) {
    paint(pixels, width, height, i);
    scaler.convert(pixels.data(), width * 4, width, height, *buffer);
    auto units = encoder->encode(*buffer, i, i == 0);
    for (auto& unit : units) out.push_back(split(std::move(unit)));
  }
  return out;
}

// The host's cut: fragments of at most 16 KiB.
std::vector<Bytes> packetsOf(const Encoded& frame, std::int64_t id, int width, int height,
                             std::uint64_t captureUptimeNs = 0) {
  constexpr std::size_t kFragment = 16 * 1024;
  const std::size_t count = std::max<std::size_t>(1, (frame.sample.size() + kFragment - 1) / kFragment);
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < count; ++i) {
    VantrelNativeVideoPacketHeader h;
    h.type = "h264_avcc_frame";
    h.frameId = id;
    h.fragmentIndex = static_cast<std::int64_t>(i);
    h.fragmentCount = static_cast<std::int64_t>(count);
    h.width = width;
    h.height = height;
    h.codec = "h264";
    h.isKeyFrame = frame.key;
    h.captureUptimeNs = captureUptimeNs;
    const std::size_t from = i * kFragment;
    const std::size_t to = std::min(frame.sample.size(), from + kFragment);
    packets.push_back(VantrelNativeVideoWire::encodeBinaryHeaderPacket(h, frame.key ? frame.sets : std::vector<Bytes>{},
                                                                       {frame.sample.data() + from, to - from}));
  }
  return packets;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run(int width, int height, int frames, int threads) {
  const auto stream = encode(width, height, frames, threads);
  std::vector<std::vector<Bytes>> wire;
  for (std::size_t i = 0; i < stream.size(); ++i)
    wire.push_back(packetsOf(stream[i], static_cast<std::int64_t>(i), width, height));

  // Bare libavcodec: the encoder's own Annex-B units.
  auto bare = VideoDecoder::open(VideoCodec::h264, threads);
  const auto t0 = Clock::now();
  std::size_t bareFrames = 0;
  for (const auto& frame : stream) bareFrames += bare->decode(frame.annexB).size();
  const double bareMs = msSince(t0);

  // Wire packets → parse → assembler → Annex-B rebuild → decode.
  auto decoder = VideoDecoder::open(VideoCodec::h264, threads);
  MacNativeVideoPacketAssembler assembler(12);
  std::vector<Bytes> sets;
  const auto t1 = Clock::now();
  std::size_t assembledFrames = 0;
  for (const auto& packets : wire) {
    for (const auto& bytes : packets) {
      auto packet = VantrelNativeVideoWire::decode(bytes);
      if (!packet) continue;
      auto frame = assembler.ingest(packet->header, std::move(packet->payload));
      if (!frame) continue;
      if (frame->header.isKeyFrame) {
        sets.clear();
        for (const auto& text : frame->header.parameterSetsBase64) sets.push_back(*dataFromBase64(text));
      }
      static const std::vector<Bytes> kNone;
      auto annexB = NalUnits::toAnnexB(frame->header.isKeyFrame ? sets : kNone, frame->payload);
      assembledFrames += decoder->decode(*annexB).size();
    }
  }
  const double assembledMs = msSince(t1);

  // The whole renderer, conversion to BGRX for the window included.
  IoContextMainExecutor main;
  ManualClock clock;
  auto queue = std::make_shared<ManualSerialQueue>(clock);
  std::size_t shown = 0;
  MacNativeVideoRenderer::Options options;
  options.packetQueue = queue;
  options.onFrame = [&](const MacNativeDisplayedFrame&) { ++shown; };
  auto renderer = MacNativeVideoRenderer::create(main, options);
  const auto t2 = Clock::now();
  for (const auto& packets : wire) {
    for (const auto& bytes : packets) renderer->enqueuePacket(bytes, "");
    queue->runReady();
    main.poll();
  }
  const double rendererMs = msSince(t2);

  std::printf("%dx%d, %d decoder thread(s), %zu frames\n", width, height, threads, stream.size());
  std::printf("  bare decode            %7.3f ms/frame (%zu pictures)\n", bareMs / stream.size(), bareFrames);
  std::printf("  assembly + decode      %7.3f ms/frame (%zu pictures)  ratio %.3f\n", assembledMs / stream.size(),
              assembledFrames, assembledMs / bareMs);
  std::printf("  renderer (to BGRX)     %7.3f ms/frame (%zu shown)     %.0f fps\n", rendererMs / stream.size(), shown,
              1000.0 * static_cast<double>(shown) / rendererMs);
}

std::uint64_t nowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The CPUs this process may use, in order.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

void pinCallingThread(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Host and viewer in one process: capture, encode and cut on a host thread at
// 60 frames a second; the renderer's queue decodes; the main thread shows.
// Given two CPUs or more, the host gets the first and the viewer the rest,
// as if they were two machines.
void runLive(int width, int height, int seconds, int threads) {
  const std::vector<int> cpus = allowedCpus();
  const bool separate = cpus.size() >= 2;
  if (separate) pinCallingThread(std::vector<int>(cpus.begin() + 1, cpus.end()));
  IoContextMainExecutor main;
  // Decoding on the media runtime's decoder pool, as in the controller.
  Runtimes runtimes(main);
  std::vector<double> latencyMs;
  MacNativeVideoRenderer::Options options;
  options.packetQueue = runtimes.mediaQueue(MediaRole::decode, MacNativeVideoRenderer::kQueueLabel);
  options.onFrame = [&](const MacNativeDisplayedFrame& frame) {
    latencyMs.push_back(static_cast<double>(nowNs() - frame.captureUptimeNs) / 1e6);
  };
  auto renderer = MacNativeVideoRenderer::create(main, options);

  const int frames = seconds * 60;
  std::atomic<bool> hostDone{false};
  std::atomic<int> late{0};
  std::thread host([&] {
    if (separate) pinCallingThread({cpus.front()});
    auto encoder = openEncoder(width, height, threads);
    FrameScaler scaler;
    DraggedWindow screen(width, height);
    auto buffer = VideoFrameBuffer::allocate(width, height);
    std::int64_t id = 0;
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
      const auto due = start + std::chrono::microseconds(1'000'000LL * i / 60);
      if (Clock::now() > due + std::chrono::milliseconds(2)) ++late;
      std::this_thread::sleep_until(due);
      // The grab: a new screen image, converted for the encoder.
      const std::uint64_t captured = nowNs();
      scaler.convert(screen.frame(i).data(), width * 4, width, height, *buffer);
      for (auto& unit : encoder->encode(*buffer, i, i == 0)) {
        const Encoded frame = split(std::move(unit));
        for (auto& packet : packetsOf(frame, id, width, height, captured))
          renderer->enqueuePacket(std::move(packet), "");
        ++id;
      }
    }
    hostDone = true;
  });
  const auto started = Clock::now();
  while (!hostDone || latencyMs.size() < static_cast<std::size_t>(frames)) {
    main.runFor(std::chrono::milliseconds(5));
    if (hostDone && Clock::now() - started > std::chrono::seconds(seconds + 2)) break;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  host.join();
  // Packets still queued are decoded, and their pictures handed over, while
  // the main executor they go to is still here.
  (void)renderer->currentStats();
  main.runFor(std::chrono::milliseconds(50));
  renderer.reset();
  if (separate) pinCallingThread(cpus);

  std::printf("%dx%d live, %d encoder thread(s), %d s at 60 fps, host and viewer on %s\n", width, height, threads,
              seconds, separate ? "a CPU each" : "one CPU");
  std::printf("  shown %zu of %d frames (%.1f fps), host late %d\n", latencyMs.size(), frames,
              static_cast<double>(latencyMs.size()) / elapsed, late.load());
  std::printf("  capture to display     median %.2f ms   p95 %.2f ms   max %.2f ms\n", percentile(latencyMs, 0.5),
              percentile(latencyMs, 0.95), percentile(latencyMs, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  run(1280, 720, frames, 1);
  run(1280, 720, frames, 2);
  run(1920, 1080, frames, 1);
  runLive(1280, 720, seconds, 1);
  runLive(1280, 720, seconds, 2);
  runLive(1920, 1080, seconds, 1);
  return 0;
}
