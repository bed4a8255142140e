#include "controller/screens/DiagnosticsTexts.h"

#include <algorithm>

#include "core/util/Text.h"

namespace vantrel {
namespace {

constexpr int kMeasureWidth = 64;
constexpr int kDarkBelow = 12;

}  // namespace

std::string trimmedInformationText(const std::optional<JSONObject>& information, const char* key) {
  if (!information) return {};
  auto found = information->find(key);
  if (found == information->end() || !found->second.asString()) return {};
  return std::string(trimmedWhitespaceAndNewlines(*found->second.asString()));
}

std::string buildIdentityText(const std::optional<JSONObject>& information) {
  const std::string version = trimmedInformationText(information, "CFBundleShortVersionString");
  std::string text = "v" + (version.empty() ? std::string("0.0.0") : version);
  const std::string revision = trimmedInformationText(information, "VantrelGitSHA");
  if (!revision.empty()) text += " @" + revision;
  return text;
}

std::optional<double> darkPixelRatio(const RGBAImageView& image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  if (image.bytesPerRow < width * 4 || image.pixels.size() < image.bytesPerRow * (height - 1) + width * 4) {
    return std::nullopt;
  }
  const int targetHeight =
      std::max(1, static_cast<int>(static_cast<double>(image.height) * kMeasureWidth / image.width));
  std::size_t dark = 0;
  for (int y = 0; y < targetHeight; ++y) {
    const auto sourceY = std::min(height - 1, static_cast<std::size_t>((y + 0.5) * image.height / targetHeight));
    for (int x = 0; x < kMeasureWidth; ++x) {
      const auto sourceX = std::min(width - 1, static_cast<std::size_t>((x + 0.5) * image.width / kMeasureWidth));
      const std::uint8_t* pixel = image.pixels.data() + sourceY * image.bytesPerRow + sourceX * 4;
      // Drawn over the zeroed (black) bitmap: each component weighed by alpha.
      const auto over = [alpha = pixel[3]](std::uint8_t component) { return component * alpha / 255; };
      if (over(pixel[0]) < kDarkBelow && over(pixel[1]) < kDarkBelow && over(pixel[2]) < kDarkBelow) ++dark;
    }
  }
  return static_cast<double>(dark) / (kMeasureWidth * targetHeight);
}

}  // namespace vantrel
