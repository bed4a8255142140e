// The viewer's per-frame cost: wire packets through the assembler and the
// libavcodec decode, against a bare decode of the same bitstream, and the
// whole renderer (assembly, decode, conversion to BGRX for the window) as
// frames per second. Plain timing on one thread; run pinned, Release build:
//   taskset -c 2-7 build/release/benchmarks/viewer_render_benchmark [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "controller/viewer/NativeVideoPacketAssembler.h"
#include "controller/viewer/NativeVideoRenderer.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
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
std::vector<Encoded> encode(int width, int height, int frames, int threads) {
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
  FrameScaler scaler;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  auto buffer = VideoFrameBuffer::allocate(width, height);
  std::vector<Encoded> out;
  for (int i = 0; i < frames; ++i) {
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
    scaler.convert(pixels.data(), width * 4, width, height, *buffer);
    auto units = (*encoder)->encode(*buffer, i, i == 0);
    for (auto& unit : units) {
      auto split = NalUnits::fromAnnexB(VideoCodec::h264, unit.annexB);
      out.push_back({unit.isKeyFrame, split.parameterSets, split.sample, unit.annexB});
    }
  }
  return out;
}

// The host's cut: fragments of at most 16 KiB.
std::vector<Bytes> packetsOf(const Encoded& frame, std::int64_t id, int width, int height) {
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

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  run(1280, 720, frames, 1);
  run(1280, 720, frames, 2);
  run(1920, 1080, frames, 1);
  return 0;
}
