#pragma once
// Turns the bytes of the native video channel into pictures: parses each
// "VNVT" / "VNV2" packet, reassembles frames, decodes them with libavcodec in
// low-delay mode and hands each decoded picture, as BGRX pixels, to the main
// thread at once. Everything but the hand-over runs on the renderer's own
// serial packet queue. It keeps the statistics the controller shows, asks
// for a key frame whenever it cannot go on decoding (the owner limits how
// often that reaches the host) and records the size and capture crop of the
// frame on screen for the input mapping.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/SerialQueue.h"
#include "core/realtime/NativeVideoPacket.h"
#include "core/util/Bytes.h"
#include "core/util/Geometry.h"
#include "platform/media/RasterImage.h"

namespace vantrel {

// Which part of the host's screen the video shows, in host pixels.
struct MacNativeVideoCaptureGeometry {
  PixelRect cropRectPixels;
  PixelSize screenPixelSize;

  // Absent unless the header carries a crop that lies inside the screen and
  // is not the whole of it.
  static std::optional<MacNativeVideoCaptureGeometry> make(const VantrelNativeVideoPacketHeader& header);
  friend bool operator==(const MacNativeVideoCaptureGeometry&, const MacNativeVideoCaptureGeometry&) = default;
};

struct MacNativeDisplayedFrameGeometry {
  std::optional<PixelSize> frameSize;
  std::optional<MacNativeVideoCaptureGeometry> captureGeometry;
  friend bool operator==(const MacNativeDisplayedFrameGeometry&, const MacNativeDisplayedFrameGeometry&) = default;
};

// Read and written on the main thread only.
struct MacNativeDisplayedFrameGeometryStore {
  MacNativeDisplayedFrameGeometry current;
};

struct MacNativeVideoRenderStats {
  std::int64_t renderedFrames = 0;
  std::int64_t framesPerSecond = 0;
  std::optional<PixelSize> frameSize;
  std::optional<MacNativeVideoCaptureGeometry> captureGeometry;
  std::optional<std::string> videoCodec;
  std::int64_t videoBytesReceived = 0;
  std::optional<std::int64_t> nativeEncodeMilliseconds;
  std::optional<std::int64_t> nativeSendQueueMilliseconds;
  std::optional<std::int64_t> nativePacketAssemblyMilliseconds;
  std::optional<std::int64_t> nativeDecodeMilliseconds;
  std::optional<std::int64_t> nativeFramesSent;
  std::optional<std::int64_t> nativeFramesDropped;
  std::optional<std::int64_t> nativeBackpressureDrops;
  std::optional<std::int64_t> nativeLatestFrameId;
  friend bool operator==(const MacNativeVideoRenderStats&, const MacNativeVideoRenderStats&) = default;
};

struct MacNativeRenderedFrameReport {
  MacNativeVideoRenderStats stats;
};

// One decoded picture on its way to the screen.
struct MacNativeDisplayedFrame {
  std::int64_t frameId = 0;
  std::uint64_t captureUptimeNs = 0;  // the host's capture time of the frame
  RasterImage image;                  // BGRX at the frame's size
};

class MacNativeVideoRenderer : public std::enable_shared_from_this<MacNativeVideoRenderer> {
 public:
  // Both run on the packet queue; an owner that touches the user interface
  // moves to the main thread itself.
  using ReportHandler = std::function<void(const MacNativeRenderedFrameReport&)>;
  using KeyFrameNeededHandler = std::function<void()>;
  // Runs on the main thread with each picture to show, newest last; the
  // handler may keep the picture's pixels without copying them.
  using FrameHandler = std::function<void(MacNativeDisplayedFrame&&)>;

  struct Options {
    ReportHandler onReport;
    KeyFrameNeededHandler onKeyFrameNeeded;
    FrameHandler onFrame;
    // Where packets are decoded: a queue of the media runtime's decoders
    // labelled kQueueLabel. Required.
    std::shared_ptr<SerialQueue> packetQueue;
    const Clock* clock = nullptr;  // null: the system clock
  };

  static constexpr std::int64_t kMaxLiveFrameLag = 12;
  static constexpr std::int64_t kReportIntervalNs = 250'000'000;
  // While packets wait behind the one decoded, a picture is shown at most
  // this often: the others would be replaced at once.
  static constexpr std::int64_t kShowWhileBehindNs = 250'000'000;
  // A delta frame that waited longer than this for the decoder is dropped
  // and a key frame asked for: a machine too busy to keep up shows the host
  // as it is now, not as it was seconds ago.
  static constexpr std::int64_t kMaxDecodeWaitNs = 1'000'000'000;
  static constexpr const char* kQueueLabel = "vantrel.mac-native-video-receiver";
  static constexpr const char* kHEVCLabel = "HEVC (VideoToolbox native)";
  static constexpr const char* kH264Label = "H.264 (VideoToolbox native)";

  // Main thread.
  static std::shared_ptr<MacNativeVideoRenderer> create(MainExecutor& main, Options options);
  ~MacNativeVideoRenderer();

  // Any thread: schedules the packet on the packet queue; work still queued
  // when the renderer is gone does nothing. A packet that would take the
  // queued bytes past kMaxQueuedBytes is dropped: a decoder that falls behind
  // resynchronises on a key frame instead of growing its backlog.
  void enqueuePacket(Bytes packet, std::string sessionId);
  static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

  // Main thread (never the packet queue): forgets the stream without waiting
  // for the packet queue; the next frame needs a key frame again.
  void stop();

  MacNativeDisplayedFrameGeometryStore& displayedFrameGeometry() { return geometry_; }

  // Read through the packet queue, for the owner's checks and for tests.
  MacNativeVideoRenderStats currentStats();

 private:
  struct Decoding;
  MacNativeVideoRenderer(MainExecutor& main, Options options);
  // `epoch`: the stream the packet belongs to; `queuedAt`: when it was queued.
  void processPacket(const Bytes& packet, const std::string& sessionId, std::uint64_t epoch, Clock::Instant queuedAt);

  MainExecutor& main_;
  Options options_;
  const Clock& clock_;
  std::shared_ptr<SerialQueue> queue_;
  std::unique_ptr<Decoding> decoding_;  // packet queue only
  std::atomic<std::size_t> queuedBytes_{0};
  // Grows at each stop; a packet queued under an older one is dropped.
  std::atomic<std::uint64_t> epoch_{0};
  MacNativeDisplayedFrameGeometryStore geometry_;
};

}  // namespace vantrel
