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

#include <cstdio>

#include "benchmarks/GlassToGlass.h"

int main(int argc, char** argv) {
  using namespace vantrel::glass;
  const Run run = prepare(argc, argv);
  const Figures bare = runBare(run.frames, run.options, run.settings);
  const Figures native = runNative(run.frames, run.options, run.settings);
  print("bare libx264 + libavcodec", bare);
  print("native transport", native);
  if (bare.medianMs > 0) std::printf("median ratio native / bare: %.2f\n", native.medianMs / bare.medianMs);
  return 0;
}
