#pragma once
// Small value types of the remote actions that the screens hand to the model.

#include <cstddef>
#include <cstdint>

#include "core/util/Geometry.h"

namespace vantrel {

// Every chunk of a phone media upload but a file's last: 3 x 65,536 bytes,
// 262,144 base64 characters.
inline constexpr std::size_t kPhoneMediaUploadChunkBytes = 196'608;
// The largest file a host accepts in one upload.
inline constexpr std::int64_t kPhoneMediaUploadLimitBytes = 2'000'000'000;

// A region of the remote screen in fractions of it: (0, 0, 1, 1) is the
// whole screen.
using NormalizedViewport = ScreenRect;

}  // namespace vantrel
