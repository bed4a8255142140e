#pragma once
// The pieces the glass-to-glass benchmarks share: the screen grabbed and
// converted once (each frame's cost kept and counted in its latency) and
// replayed at the target rate, the bare libx264 + libavcodec path, the
// native transport over a real webrtcbin data channel, a connected pair of
// loopback peers, and the figures printed alike.
//
// Each recorded frame carries its index in its top-left corner, so a path
// without frame ids (a video track) can tell the decoded frames apart.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "agent/native/NativeTransportConfiguration.h"
#include "agent/native/NativeVideoTypes.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "platform/media/VideoFrame.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel {
class NativeVideoToolboxEncoder;
}

namespace vantrel::glass {

using Clock = std::chrono::steady_clock;

std::uint64_t nowNs();

struct Options {
  int seconds = 10;
  int threads = 1;
  int fps = 60;
  int recorded = 180;  // at most 256: the stamp has eight bits
};
// --seconds S, --threads T, --fps F.
Options parseOptions(int argc, char** argv);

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
Figures figures(std::vector<double> latenciesMs, std::int64_t submitted, double seconds);
void print(const char* name, const Figures& figures);

// The X display (DISPLAY) grabbed at the target rate; exits without one.
std::vector<Recorded> record(const Options& options);
// The run's first line: size, threads, rate and the average grab.
void describe(const std::vector<Recorded>& frames, const Options& options);

// A program's start: its options, the transport settings of the process
// environment, and the screen recorded and described.
struct Run {
  Options options;
  NativeTransportSettings settings;
  std::vector<Recorded> frames;
};
Run prepare(int argc, char** argv);
// Where a stamp sits: eight bits, then a bright and a dark guard block, in
// rows of `columns` square blocks of `block` pixels (whole macroblocks, so an
// encoder keeps them plain). By default one row along the top edge.
struct StampLayout {
  int x = 0;
  int y = 0;
  int block = 32;
  int columns = 10;
};
// The blocks that stamp `index`, each bright (luma 235) or dark (16).
void forEachStampBlock(int index, const StampLayout& layout,
                       const std::function<void(int x, int y, int size, bool bright)>& block);
// The index a frame was stamped with, read back from a decoded picture's
// luma; -1 when the place holds no stamp.
int stampOf(const std::uint8_t* luma, int stride, int width, int height, const StampLayout& layout = {});
int stampOf(const VideoFrameBuffer& frame, const StampLayout& layout = {});

// A frame's telemetry as if it were captured now.
NativeCapturedFrameTelemetry capturedNow(const Recorded& frame, std::int64_t frameId);

// Calls `submit(n)` for n = 0, 1, ... at the target rate for the run's
// seconds; a late frame is late, with no catching up in a burst. Returns
// how many were submitted.
std::int64_t paced(const Options& options, const std::function<void(std::int64_t n)>& submit);

// Opens and warms `encoder` for the recorded size and waits for it, as a
// session's capture does before its first grab.
void prepareEncoder(NativeVideoToolboxEncoder& encoder, const std::vector<Recorded>& frames);

Figures runBare(const std::vector<Recorded>& frames, const Options& options, const NativeTransportSettings& settings);
Figures runNative(const std::vector<Recorded>& frames, const Options& options, NativeTransportSettings settings);

// A host peer and a controller peer on loopback. Add channels and tracks to
// host() first, then connect(); after that the main executor runs on a
// thread of its own until the pair goes.
class LoopbackPair {
 public:
  explicit LoopbackPair(rtc::PeerConnection::Observer controllerObserver, rtc::Configuration controller = {});
  ~LoopbackPair();
  rtc::PeerConnection& host() { return *host_; }
  rtc::PeerConnection& controller() { return *controller_; }
  // Offers, answers and waits (15 s at most) until `ready`; exits the
  // program with `what` when it never is.
  void connect(const std::function<bool()>& ready, const char* what);

  IoContextMainExecutor main;
  // The peers' signalling and the media stages run here, as in the agent.
  Runtimes runtimes{main};

 private:
  std::unique_ptr<rtc::PeerConnectionFactory> factory_;
  std::shared_ptr<rtc::PeerConnection> host_;
  std::shared_ptr<rtc::PeerConnection> controller_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
  std::thread pump_;
};

}  // namespace vantrel::glass
