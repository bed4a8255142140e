#pragma once
// A still screen's repeats of an H.264 stream, written without the encoder:
// a P picture whose every macroblock is skipped copies its reference exactly,
// and such a picture is a few bytes of header that cost nothing to write. The
// encoder's own repeat of an unchanged picture still runs its per-frame work
// (several milliseconds at 1080p, most of a changed frame's cost).
//
// The written pictures are reference pictures, so the frame numbers of the
// encoder's later slices are moved on past them until its next IDR. This is
// sound only for streams the encoder writes with one reference frame, frame
// numbers that order the pictures (picture order type 2), CAVLC and no
// weighted prediction: libx264's low-latency presets. For any other stream
// `repeat` declines and the caller encodes the repeat itself.

#include <cstdint>
#include <optional>
#include <span>

#include "core/util/Bytes.h"

namespace vantrel {

class H264UnchangedPictures {
 public:
  // Every access unit the encoder writes, in order (Annex-B): learns the
  // parameter sets and returns the unit as it is to be sent, its frame
  // numbers moved past the repeats written since the last IDR. A unit that
  // cannot be read makes `repeat` decline until the next IDR.
  Bytes follow(std::span<const std::uint8_t> accessUnit);

  // One picture that repeats the last one sent (Annex-B); absent when the
  // stream does not allow it.
  std::optional<Bytes> repeat();

  // Pictures written by `repeat` since the last IDR.
  std::uint32_t repeatsSinceKeyFrame() const { return written_; }

 private:
  struct SequenceParameters {
    std::uint32_t id = 0;
    std::uint32_t log2MaxFrameNum = 4;
    std::uint32_t macroblocks = 0;
    bool suitable = false;
  };
  struct PictureParameters {
    std::uint32_t id = 0;
    std::uint32_t sequenceId = 0;
    bool deblockingControl = false;
    bool suitable = false;
  };

  bool followSlice(std::span<const std::uint8_t> unit, Bytes& rewritten);

  std::optional<SequenceParameters> sequence_;
  std::optional<PictureParameters> picture_;
  // Since the last IDR, when the stream is one `repeat` can extend.
  bool inStep_ = false;
  std::uint32_t lastFrameNum_ = 0;
  std::uint32_t written_ = 0;
};

}  // namespace vantrel
