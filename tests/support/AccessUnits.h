#pragma once
// What a test reads of an Annex-B access unit.

#include <cstdint>
#include <span>

#include "platform/media/NalUnits.h"

namespace vantrel {

// Whether the unit holds a picture a decoder can start from: an H.264 IDR
// slice (type 5), or an H.265 random-access picture (BLA, IDR or CRA: types
// 16-23).
inline bool holdsRandomAccessPicture(VideoCodec codec, std::span<const std::uint8_t> annexB) {
  for (auto unit : NalUnits::splitAnnexB(annexB)) {
    const auto type = NalUnits::unitType(codec, unit);
    if (!type) continue;
    if (codec == VideoCodec::hevc ? (*type >= 16 && *type <= 23) : *type == 5) return true;
  }
  return false;
}

}  // namespace vantrel
