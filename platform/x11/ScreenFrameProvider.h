#pragma once
// One still JPEG of the main display on demand: the fallback video mode,
// where the controller polls single frames. Sealing and delivery are the
// callers' work.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/Clock.h"
#include "core/model/Commands.h"
#include "core/util/Result.h"
#include "platform/media/RasterImage.h"
#include "platform/permissions/PermissionState.h"
#include "platform/x11/DisplayInfo.h"
#include "platform/x11/ScreenGrabber.h"

namespace vantrel {

enum class ScreenFrameProviderError { captureFailed, resizeFailed, encodeFailed };

// "Screen capture returned no image." and so on.
std::string_view description(ScreenFrameProviderError error);

// Scales so the longer side is at most `maxDimension` (each side truncated
// and at least 1); an image within the bound comes back unchanged. Absent
// for an invalid image or a bound below 1.
std::optional<RasterImage> resizedImage(const RasterImage& image, int maxDimension);

class ScreenFrameProvider {
 public:
  static constexpr int kDefaultMaxDimension = 1280;
  static constexpr double kDefaultJPEGQuality = 0.56;

  // `grabber` may be null (no display): every capture then fails with
  // captureFailed once the permission allows it.
  ScreenFrameProvider(std::shared_ptr<ScreenGrabber> grabber,
                      PermissionEnvironment& permissions = PermissionEnvironment::shared(),
                      const Clock& clock = SystemClock::shared(), int maxDimension = kDefaultMaxDimension,
                      double jpegQuality = kDefaultJPEGQuality);

  int maxDimension() const { return maxDimension_; }
  double jpegQuality() const { return jpegQuality_; }

  // An absent argument takes the provider's own. Absent result: screen
  // capture is not permitted. Synchronous; keeps no state between calls.
  Result<std::optional<ScreenFramePayload>, ScreenFrameProviderError> captureFrame(
      std::optional<int> maxDimension = std::nullopt, std::optional<double> jpegQuality = std::nullopt) const;

 private:
  std::shared_ptr<ScreenGrabber> grabber_;
  PermissionEnvironment& permissions_;
  const Clock& clock_;
  int maxDimension_;
  double jpegQuality_;
};

}  // namespace vantrel
