#pragma once
// BGRX screen pixels to YUV 4:2:0 at the same size, the conversion every
// captured frame takes. The same numbers libswscale gives for this case
// (BT.601 limited range, each chroma sample from the odd row of its pair),
// in a fraction of its time: swscale runs same-size BGRX through its
// generic scaler.

#include <cstdint>

namespace vantrel::media {

// `width` and `height` even; the planes hold `height` (Y) and `height / 2`
// (U, V) rows of `stride[i]` bytes.
void bgrxToYuv420(const std::uint8_t* bgrx, int stride, int width, int height, std::uint8_t* const plane[3],
                  const int planeStride[3]);

}  // namespace vantrel::media
