#pragma once
// Figures of the diagnostics and error views that need no view: the version
// line and how dark a screen image is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/realtime/JSONValue.h"

namespace vantrel {

// A text value of an information dictionary, trimmed; "" when missing or
// not a string.
std::string trimmedInformationText(const std::optional<JSONObject>& information, const char* key);

// "v<version> @<revision>" from an information dictionary's trimmed
// "CFBundleShortVersionString" and "VantrelGitSHA": "v0.0.0" without a
// version, no " @..." without a revision; a value that is not a string
// counts as missing.
std::string buildIdentityText(const std::optional<JSONObject>& information);

// A decoded image: rows of 4-byte pixels in the order red, green, blue,
// alpha, not premultiplied; `bytesPerRow` at least width * 4.
struct RGBAImageView {
  int width = 0;
  int height = 0;
  std::size_t bytesPerRow = 0;
  std::span<const std::uint8_t> pixels;
};

// The share of pixels whose red, green and blue are all below 12 once the
// image is drawn over black, scaled to 64 wide (nearest pixel); none for an
// image without pixels or whose rows do not fit its bytes.
std::optional<double> darkPixelRatio(const RGBAImageView& image);

}  // namespace vantrel
