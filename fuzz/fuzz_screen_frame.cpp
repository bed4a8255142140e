// The controller's decode of a host's fallback frame on arbitrary bytes: it
// refuses or returns a picture within the pixel budget, never more.

#include <cstddef>
#include <cstdint>

#include "controller/ui/ScreenFrameImage.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantrel::Bytes jpeg(data, data + size);
  const auto picture = vantrel::decodeScreenFramePicture(jpeg);
  if (picture.image.isNull()) {
    FUZZ_CHECK(!picture.darkRatio);
    return 0;
  }
  FUZZ_CHECK(std::int64_t{picture.image.width()} * picture.image.height() <= vantrel::kScreenFramePixels);
  FUZZ_CHECK(picture.darkRatio && *picture.darkRatio >= 0 && *picture.darkRatio <= 1);
  return 0;
}
