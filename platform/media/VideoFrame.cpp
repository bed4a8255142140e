#include "platform/media/VideoFrame.h"

#include <cstring>

namespace vantrel {

bool samePicture(const VideoFrameBuffer& a, const VideoFrameBuffer& b) {
  if (!a.sameSize(b.width, b.height)) return false;
  for (int i = 0; i < 3; ++i) {
    const int rows = i == 0 ? a.height : a.height / 2;
    const auto bytes = static_cast<std::size_t>(i == 0 ? a.width : a.width / 2);
    for (int y = 0; y < rows; ++y) {
      if (std::memcmp(a.plane[i] + static_cast<std::ptrdiff_t>(y) * a.stride[i],
                      b.plane[i] + static_cast<std::ptrdiff_t>(y) * b.stride[i], bytes) != 0) {
        return false;
      }
    }
  }
  return true;
}

std::unique_ptr<VideoFrameBuffer> VideoFrameBuffer::allocate(int width, int height) {
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return nullptr;
  auto frame = std::make_unique<VideoFrameBuffer>();
  frame->width = width;
  frame->height = height;
  // Rows padded to 32 bytes for the SIMD paths of swscale and the encoders.
  const int lumaStride = (width + 31) & ~31;
  const int chromaStride = (width / 2 + 31) & ~31;
  const std::size_t lumaBytes = static_cast<std::size_t>(lumaStride) * height;
  const std::size_t chromaBytes = static_cast<std::size_t>(chromaStride) * (height / 2);
  // Slack at the end: SIMD readers may run a little past the last row.
  frame->storage.resize(lumaBytes + 2 * chromaBytes + 64);
  frame->plane[0] = frame->storage.data();
  frame->plane[1] = frame->plane[0] + lumaBytes;
  frame->plane[2] = frame->plane[1] + chromaBytes;
  frame->stride[0] = lumaStride;
  frame->stride[1] = chromaStride;
  frame->stride[2] = chromaStride;
  return frame;
}

std::shared_ptr<VideoFrameBuffer> VideoFramePool::acquire(int width, int height) {
  std::unique_ptr<VideoFrameBuffer> frame;
  {
    std::lock_guard lock(mutex_);
    while (!free_.empty()) {
      std::unique_ptr<VideoFrameBuffer> candidate = std::move(free_.back());
      free_.pop_back();
      if (candidate->sameSize(width, height)) {
        frame = std::move(candidate);
        break;
      }
    }
  }
  if (!frame) frame = VideoFrameBuffer::allocate(width, height);
  if (!frame) return nullptr;
  std::weak_ptr<VideoFramePool> pool = weak_from_this();
  return std::shared_ptr<VideoFrameBuffer>(frame.release(), [pool](VideoFrameBuffer* released) {
    if (auto owner = pool.lock()) {
      owner->release(released);
    } else {
      delete released;
    }
  });
}

void VideoFramePool::release(VideoFrameBuffer* frame) {
  std::unique_ptr<VideoFrameBuffer> owned(frame);
  std::lock_guard lock(mutex_);
  if (free_.size() < kMaxFree) free_.push_back(std::move(owned));
}

std::size_t VideoFramePool::freeCount() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

}  // namespace vantrel
