#pragma once
// Raw video frames between capture, the tile lane and the encoder: planar
// YUV 4:2:0 (BT.601, limited range), the layout libx264 and libx265 take as
// they are. Frames come from a pool and go back to it when the last holder
// lets go, so a steady stream allocates nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel {

struct VideoFrameBuffer {
  int width = 0;
  int height = 0;
  // Y, U, V planes, each row `stride[i]` bytes apart; U and V are half size.
  std::uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int stride[3] = {0, 0, 0};
  std::vector<std::uint8_t> storage;

  // Even sides only: 4:2:0 has no half chroma samples.
  static std::unique_ptr<VideoFrameBuffer> allocate(int width, int height);
  bool sameSize(int w, int h) const { return width == w && height == h; }
};

// The same size and the same visible pixels (padding aside).
bool samePicture(const VideoFrameBuffer& a, const VideoFrameBuffer& b);

// Read-only once handed on; the pool takes it back after the last release.
using PixelBuffer = std::shared_ptr<const VideoFrameBuffer>;

class VideoFramePool : public std::enable_shared_from_this<VideoFramePool> {
 public:
  static std::shared_ptr<VideoFramePool> create() { return std::shared_ptr<VideoFramePool>(new VideoFramePool()); }

  // A writable frame of this size: a free one when there is one, else new.
  // Free frames of another size are dropped. The result may outlive the pool.
  std::shared_ptr<VideoFrameBuffer> acquire(int width, int height);

  std::size_t freeCount() const;

 private:
  VideoFramePool() = default;
  void release(VideoFrameBuffer* frame);

  static constexpr std::size_t kMaxFree = 8;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<VideoFrameBuffer>> free_;
};

}  // namespace vantrel
