#include "platform/media/BgrxToYuv.h"

#include <cstddef>
#include <cstring>

namespace vantrel::media {

namespace {

// libswscale's coefficients and rounding, so a frame converted here is the
// frame it would have made.
constexpr int kShift = 15;
constexpr std::int32_t coefficient(double c) {
  return c < 0 ? -static_cast<std::int32_t>(-c * (1 << kShift) + 0.5)
               : static_cast<std::int32_t>(c * (1 << kShift) + 0.5);
}
constexpr std::int32_t kRY = coefficient(0.299 * 219 / 255);
constexpr std::int32_t kGY = coefficient(0.587 * 219 / 255);
constexpr std::int32_t kBY = coefficient(0.114 * 219 / 255);
constexpr std::int32_t kRU = coefficient(-0.169 * 224 / 255);
constexpr std::int32_t kGU = coefficient(-0.331 * 224 / 255);
constexpr std::int32_t kBU = coefficient(0.500 * 224 / 255);
constexpr std::int32_t kRV = coefficient(0.500 * 224 / 255);
constexpr std::int32_t kGV = coefficient(-0.419 * 224 / 255);
constexpr std::int32_t kBV = coefficient(-0.081 * 224 / 255);

// Whole pixels as 32-bit words: the compiler keeps them in vector lanes.
inline std::uint32_t pixelAt(const std::uint8_t* bgrx, int x) {
  std::uint32_t p;
  std::memcpy(&p, bgrx + 4 * static_cast<std::ptrdiff_t>(x), sizeof p);
  return p;
}

inline __attribute__((always_inline)) void lumaRow(const std::uint8_t* __restrict bgrx, std::uint8_t* __restrict y,
                                                   int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = pixelAt(bgrx, x);
    const auto b = static_cast<std::int32_t>(p & 0xff);
    const auto g = static_cast<std::int32_t>((p >> 8) & 0xff);
    const auto r = static_cast<std::int32_t>((p >> 16) & 0xff);
    const std::int32_t scaled = (kRY * r + kGY * g + kBY * b + (0x801 << (kShift - 7))) >> (kShift - 6);
    y[x] = static_cast<std::uint8_t>((scaled + 32) >> 6);
  }
}

// One chroma row from a pixel row, each sample from two pixels side by side.
inline __attribute__((always_inline)) void chromaRow(const std::uint8_t* __restrict bgrx, std::uint8_t* __restrict u,
                                                     std::uint8_t* __restrict v, int samples) {
  for (int x = 0; x < samples; ++x) {
    const std::uint32_t p0 = pixelAt(bgrx, 2 * x);
    const std::uint32_t p1 = pixelAt(bgrx, 2 * x + 1);
    const auto b = static_cast<std::int32_t>((p0 & 0xff) + (p1 & 0xff));
    const auto g = static_cast<std::int32_t>(((p0 >> 8) & 0xff) + ((p1 >> 8) & 0xff));
    const auto r = static_cast<std::int32_t>(((p0 >> 16) & 0xff) + ((p1 >> 16) & 0xff));
    constexpr std::int32_t kOffset = (256 << kShift) + (1 << (kShift - 6));
    const std::int32_t cu = (kRU * r + kGU * g + kBU * b + kOffset) >> (kShift - 5);
    const std::int32_t cv = (kRV * r + kGV * g + kBV * b + kOffset) >> (kShift - 5);
    u[x] = static_cast<std::uint8_t>((cu + 32) >> 6);
    v[x] = static_cast<std::uint8_t>((cv + 32) >> 6);
  }
}

inline __attribute__((always_inline)) void convertRows(const std::uint8_t* bgrx, int stride, int width, int height,
                                                       std::uint8_t* const plane[3], const int planeStride[3]) {
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* line = bgrx + static_cast<std::ptrdiff_t>(row) * stride;
    lumaRow(line, plane[0] + static_cast<std::ptrdiff_t>(row) * planeStride[0], width);
    if (row % 2 == 1) {
      chromaRow(line, plane[1] + static_cast<std::ptrdiff_t>(row / 2) * planeStride[1],
                plane[2] + static_cast<std::ptrdiff_t>(row / 2) * planeStride[2], width / 2);
    }
  }
}

void convertPortable(const std::uint8_t* bgrx, int stride, int width, int height, std::uint8_t* const plane[3],
                     const int planeStride[3]) {
  convertRows(bgrx, stride, width, height, plane, planeStride);
}

#if defined(__x86_64__)
// Twice the lanes where the processor has them; the build targets the
// baseline.
__attribute__((target("avx2"))) void convertAvx2(const std::uint8_t* bgrx, int stride, int width, int height,
                                                 std::uint8_t* const plane[3], const int planeStride[3]) {
  convertRows(bgrx, stride, width, height, plane, planeStride);
}
#endif

}  // namespace

void bgrxToYuv420(const std::uint8_t* bgrx, int stride, int width, int height, std::uint8_t* const plane[3],
                  const int planeStride[3]) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    convertAvx2(bgrx, stride, width, height, plane, planeStride);
    return;
  }
#endif
  convertPortable(bgrx, stride, width, height, plane, planeStride);
}

}  // namespace vantrel::media
