#pragma once
// Pixel-format conversion and scaling through libswscale: captured BGRX
// screen pixels into the encoder's YUV 4:2:0 frames, and regions of those
// frames back into BGRX images (tiles, checks). One scaler per thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/util/Geometry.h"
#include "platform/media/RasterImage.h"
#include "platform/media/VideoFrame.h"

namespace vantrel {

class FrameScaler {
 public:
  FrameScaler();
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // BGRX pixels (`stride` bytes a row) scaled into `destination` at its own
  // size. False when the sizes are not usable.
  bool convert(const std::uint8_t* bgrx, int stride, int width, int height, VideoFrameBuffer& destination);
  // BGRX pixels of a part of the picture converted into that part of
  // `destination`, at the same size; the rest of it is left as it was. The
  // part lies on even coordinates inside the frame (4:2:0 shares chroma
  // between pixel pairs). False otherwise.
  bool convertPart(const std::uint8_t* bgrx, int stride, const PixelRect& part, VideoFrameBuffer& destination);

  // A region of a frame as a BGRX image at the same size; absent when the
  // region does not lie inside the frame.
  std::optional<RasterImage> toRaster(const VideoFrameBuffer& frame, const PixelRect& region);

 private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace vantrel
