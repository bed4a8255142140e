// What a still screen's repeated frame costs the host's encoder, against a
// frame that changed: CPU time (the whole process: libx265 works on a pool of its own) and bytes per frame, for a
// repeat sent as a plain encode and sent as unchanged, at 1280x720 and
// 1920x1080, with each codec. Also the controller's decode per frame of each
// kind. Run pinned, optimized build, and note the machine's load:
//   taskset -c 2 build/release/benchmarks/keep_warm_encode_benchmark [frames]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/media/VideoCodecs.h"

namespace {

using namespace vantrel;

double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A desktop-like picture: flat panels with rows of small high-contrast
// glyph blocks (text), shifted by `scroll` lines to make a changed frame.
void paintDesktop(VideoFrameBuffer& frame, int scroll) {
  std::mt19937 glyphs(7);
  for (int y = 0; y < frame.height; ++y) {
    const int row = (y + scroll) / 18;
    const int line = (y + scroll) % 18;
    std::mt19937 rowGlyphs(static_cast<unsigned>(row) * 7919u);
    std::uint8_t* luma = frame.plane[0] + static_cast<std::ptrdiff_t>(y) * frame.stride[0];
    for (int x = 0; x < frame.width; x += 8) {
      const unsigned pattern = rowGlyphs();
      for (int dx = 0; dx < 8 && x + dx < frame.width; ++dx) {
        const bool ink = line > 3 && line < 15 && ((pattern >> ((dx + line) % 32)) & 1u) && x % 600 < 560;
        luma[x + dx] = ink ? 30 : 235;
      }
    }
  }
  (void)glyphs;
  for (int i = 1; i < 3; ++i) {
    for (int y = 0; y < frame.height / 2; ++y)
      std::fill_n(frame.plane[i] + static_cast<std::ptrdiff_t>(y) * frame.stride[i], frame.width / 2,
                  static_cast<std::uint8_t>(128 + (y / 40) % 3));
  }
}

struct Figures {
  double encodeMs = 0;
  double bytes = 0;
  double decodeMs = 0;
};

void run(VideoCodec codec, int width, int height, int frames) {
  VideoEncoderSettings settings;
  settings.codec = codec;
  settings.width = width;
  settings.height = height;
  settings.bitRate = 28'000'000;
  auto opened = VideoEncoder::open(settings);
  if (!opened.ok()) {
    std::printf("%s %dx%d: %s\n", encoderName(codec), width, height, opened.error().c_str());
    return;
  }
  auto encoder = std::move(opened).value();
  auto decoder = VideoDecoder::open(codec);
  encoder->warmUp();
  std::vector<std::shared_ptr<VideoFrameBuffer>> pictures;
  for (int i = 0; i < 2; ++i) {
    pictures.push_back(VideoFrameBuffer::allocate(width, height));
    paintDesktop(*pictures.back(), i * 3);
  }
  std::int64_t pts = 0;
  auto measure = [&](auto&& encodeOne) {
    Figures f;
    for (int i = 0; i < frames; ++i) {
      const double start = threadMilliseconds();
      auto units = encodeOne(i);
      f.encodeMs += threadMilliseconds() - start;
      for (const auto& unit : units) {
        f.bytes += static_cast<double>(unit.annexB.size());
        const double decodeStart = threadMilliseconds();
        (void)decoder->decode(unit.annexB);
        f.decodeMs += threadMilliseconds() - decodeStart;
      }
    }
    f.encodeMs /= frames;
    f.bytes /= frames;
    f.decodeMs /= frames;
    return f;
  };
  // A changed frame each time (a scroll back and forth), then a still screen.
  const Figures changed = measure([&](int i) { return encoder->encode(*pictures[i % 2], pts++, i == 0); });
  const auto& still = *pictures[(frames - 1) % 2];
  const Figures plain = measure([&](int) { return encoder->encode(still, pts++, false); });
  (void)encoder->encode(*pictures[frames % 2], pts++, false);
  (void)encoder->encode(still, pts++, false);
  const Figures unchanged = measure([&](int) { return encoder->encodeUnchanged(still, pts++); });
  // A nearly still screen: a 64x64 square changes (5 a second in a real
  // run), each change followed by unchanged repeats.
  auto square = VideoFrameBuffer::allocate(width, height);
  std::copy(still.storage.begin(), still.storage.end(), square->storage.begin());
  const Figures small = measure([&](int i) -> std::vector<EncodedAccessUnit> {
    if (i % 4 != 0) return encoder->encodeUnchanged(*square, pts++);
    auto next = VideoFrameBuffer::allocate(width, height);
    std::copy(square->storage.begin(), square->storage.end(), next->storage.begin());
    for (int y = height / 2; y < height / 2 + 64; ++y)
      std::fill_n(next->plane[0] + static_cast<std::ptrdiff_t>(y) * next->stride[0] + width / 2, 64,
                  static_cast<std::uint8_t>(40 + (i * 13) % 180));
    square = std::move(next);
    return encoder->encode(*square, pts++, false);
  });
  auto line = [&](const char* kind, const Figures& f) {
    std::printf("%-8s %4dx%-4d %-22s encode %7.2f ms  %9.0f bytes  decode %6.2f ms\n", encoderName(codec), width,
                height, kind, f.encodeMs, f.bytes, f.decodeMs);
  };
  line("changed frame", changed);
  line("repeat, plain encode", plain);
  line("repeat, unchanged", unchanged);
  line("square + 3 repeats", small);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(4, std::atoi(argv[1])) : 120;
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    run(codec, 1280, 720, frames);
    run(codec, 1920, 1080, frames);
  }
  std::printf("hardware HEVC encoder: %s\n", hardwareEncoderAvailable(VideoCodec::hevc) ? "yes" : "none");
  return 0;
}
