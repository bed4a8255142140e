#pragma once
// Small value types of the remote actions that the screens hand to the model.

#include <cstddef>
#include <cstdint>

namespace vantrel {

// Every chunk of a phone media upload but a file's last: 3 x 65,536 bytes,
// 262,144 base64 characters.
inline constexpr std::size_t kPhoneMediaUploadChunkBytes = 196'608;
// The largest file a host accepts in one upload.
inline constexpr std::int64_t kPhoneMediaUploadLimitBytes = 2'000'000'000;

// A region of the remote screen in fractions of it: (0, 0, 1, 1) is the
// whole screen.
struct NormalizedViewport {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
  static constexpr NormalizedViewport wholeScreen() { return {0, 0, 1, 1}; }
  friend bool operator==(const NormalizedViewport&, const NormalizedViewport&) = default;
};

}  // namespace vantrel
