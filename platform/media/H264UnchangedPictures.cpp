#include "platform/media/H264UnchangedPictures.h"

#include <array>

#include "platform/media/NalUnits.h"

namespace vantrel {

namespace {

constexpr int kSliceType = 1;
constexpr int kIdrType = 5;
constexpr int kSequenceType = 7;
constexpr int kPictureType = 8;
constexpr std::array<std::uint8_t, 4> kStartCode{0, 0, 0, 1};

// The payload without its emulation-prevention bytes (00 00 03 -> 00 00).
Bytes unescaped(std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(payload.size());
  int zeros = 0;
  for (std::uint8_t byte : payload) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

// Back again: a 03 wherever two zeros are followed by a byte below 4.
void appendEscaped(Bytes& out, std::span<const std::uint8_t> payload) {
  int zeros = 0;
  for (std::uint8_t byte : payload) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
}

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> bits(std::uint32_t count) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (position_ >= bytes_.size() * 8) return std::nullopt;
      const std::uint8_t byte = bytes_[position_ / 8];
      value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
      ++position_;
    }
    return value;
  }
  std::optional<std::uint32_t> ue() {
    std::uint32_t zeros = 0;
    while (true) {
      auto bit = bits(1);
      if (!bit) return std::nullopt;
      if (*bit == 1) break;
      if (++zeros > 31) return std::nullopt;
    }
    auto rest = bits(zeros);
    if (!rest) return std::nullopt;
    return static_cast<std::uint32_t>(((std::uint64_t{1} << zeros) - 1) + *rest);
  }
  std::optional<std::int32_t> se() {
    auto code = ue();
    if (!code) return std::nullopt;
    const auto magnitude = static_cast<std::int32_t>((static_cast<std::uint64_t>(*code) + 1) / 2);
    return *code % 2 ? magnitude : -magnitude;
  }
  std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class BitWriter {
 public:
  void bits(std::uint32_t value, std::uint32_t count) {
    for (std::uint32_t i = count; i-- > 0;) bit((value >> i) & 1u);
  }
  void ue(std::uint32_t value) {
    const std::uint64_t code = std::uint64_t{value} + 1;
    std::uint32_t length = 0;
    while ((code >> (length + 1)) != 0) ++length;
    bits(0, length);
    for (std::uint32_t i = length + 1; i-- > 0;) bit(static_cast<std::uint32_t>((code >> i) & 1u));
  }
  // The stop bit and zeros to the byte's end.
  Bytes finish() {
    bit(1);
    while (used_ != 0) bit(0);
    return std::move(bytes_);
  }

 private:
  void bit(std::uint32_t value) {
    if (used_ == 0) bytes_.push_back(0);
    if (value) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> used_));
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  std::uint32_t used_ = 0;
};

// Writes `count` bits of `value` over the bits at `position`.
void overwrite(Bytes& bytes, std::size_t position, std::uint32_t value, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, ++position) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (position % 8));
    if ((value >> (count - 1 - i)) & 1u) {
      bytes[position / 8] = static_cast<std::uint8_t>(bytes[position / 8] | mask);
    } else {
      bytes[position / 8] = static_cast<std::uint8_t>(bytes[position / 8] & ~mask);
    }
  }
}

bool highProfile(std::uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
  }
}

}  // namespace

Bytes H264UnchangedPictures::follow(std::span<const std::uint8_t> accessUnit) {
  Bytes out;
  out.reserve(accessUnit.size() + 8);
  bool changed = false;
  for (auto unit : NalUnits::splitAnnexB(accessUnit)) {
    const int type = unit[0] & 0x1f;
    const auto payload = unescaped(unit.subspan(1));
    BitReader r(payload);
    if (type == kSequenceType) {
      // Only what a repeat needs; any other layout declines.
      SequenceParameters s;
      const auto profile = r.bits(8);
      (void)r.bits(16);
      const auto id = r.ue();
      bool readable = profile && id;
      if (readable && highProfile(*profile)) {
        const auto chroma = r.ue();
        if (chroma && *chroma == 3) (void)r.bits(1);
        const auto depthLuma = r.ue();
        const auto depthChroma = r.ue();
        (void)r.bits(1);
        const auto scaling = r.bits(1);
        readable = chroma && depthLuma && depthChroma && scaling && *scaling == 0;
      }
      const auto log2MaxFrameNum = readable ? r.ue() : std::nullopt;
      const auto orderType = r.ue();
      const auto references = orderType == 2u ? r.ue() : std::nullopt;
      (void)r.bits(1);
      const auto widthMbs = r.ue();
      const auto heightUnits = r.ue();
      const auto framesOnly = r.bits(1);
      if (log2MaxFrameNum && *log2MaxFrameNum <= 12 && references && *references == 1 && widthMbs && heightUnits &&
          framesOnly && *framesOnly == 1 && *widthMbs < 1024 && *heightUnits < 1024) {
        s.id = *id;
        s.log2MaxFrameNum = *log2MaxFrameNum + 4;
        s.macroblocks = (*widthMbs + 1) * (*heightUnits + 1);
        s.suitable = true;
      }
      sequence_ = s;
    } else if (type == kPictureType) {
      PictureParameters p;
      const auto id = r.ue();
      const auto sequenceId = r.ue();
      const auto cabac = r.bits(1);
      (void)r.bits(1);
      const auto sliceGroups = r.ue();
      (void)r.ue();
      (void)r.ue();
      const auto weighted = r.bits(1);
      (void)r.bits(2);
      (void)r.se();
      (void)r.se();
      (void)r.se();
      const auto deblocking = r.bits(1);
      (void)r.bits(1);
      const auto redundant = r.bits(1);
      const auto zero = [](const std::optional<std::uint32_t>& v) { return v && *v == 0; };
      if (id && sequenceId && zero(cabac) && zero(sliceGroups) && zero(weighted) && deblocking && zero(redundant)) {
        p.id = *id;
        p.sequenceId = *sequenceId;
        p.deblockingControl = *deblocking == 1;
        p.suitable = true;
      }
      picture_ = p;
    } else if (type == kSliceType || type == kIdrType) {
      Bytes rewritten;
      if (followSlice(unit, rewritten)) {
        out.insert(out.end(), kStartCode.begin(), kStartCode.end());
        out.insert(out.end(), rewritten.begin(), rewritten.end());
        changed = true;
        continue;
      }
    }
    out.insert(out.end(), kStartCode.begin(), kStartCode.end());
    out.insert(out.end(), unit.begin(), unit.end());
  }
  if (!changed) return Bytes(accessUnit.begin(), accessUnit.end());
  return out;
}

bool H264UnchangedPictures::followSlice(std::span<const std::uint8_t> unit, Bytes& rewritten) {
  const bool idr = (unit[0] & 0x1f) == kIdrType;
  const bool reference = (unit[0] & 0x60) != 0;
  if (idr) written_ = 0;
  auto payload = unescaped(unit.subspan(1));
  BitReader r(payload);
  const auto firstMacroblock = r.ue();
  const auto sliceType = r.ue();
  const auto pictureId = r.ue();
  const std::size_t frameNumAt = r.position();
  const std::uint32_t width = sequence_ ? sequence_->log2MaxFrameNum : 0;
  const auto frameNum = sequence_ ? r.bits(width) : std::nullopt;
  if (!firstMacroblock || !sliceType || !pictureId || !frameNum || !picture_ || *pictureId != picture_->id) {
    // Unreadable: nothing more is written over this stream until an IDR.
    inStep_ = false;
    return false;
  }
  if (idr) inStep_ = sequence_->suitable && picture_->suitable && picture_->sequenceId == sequence_->id;
  if (!reference) inStep_ = false;
  const std::uint32_t mask = (1u << width) - 1;
  const std::uint32_t moved = (*frameNum + written_) & mask;
  if (reference) lastFrameNum_ = moved;
  if (moved == *frameNum) return false;
  overwrite(payload, frameNumAt, moved, width);
  rewritten.reserve(unit.size() + 4);
  rewritten.push_back(unit[0]);
  appendEscaped(rewritten, payload);
  return true;
}

std::optional<Bytes> H264UnchangedPictures::repeat() {
  if (!inStep_ || !sequence_ || !picture_) return std::nullopt;
  const std::uint32_t width = sequence_->log2MaxFrameNum;
  const std::uint32_t frameNum = (lastFrameNum_ + 1) & ((1u << width) - 1);
  BitWriter w;
  w.ue(0);                                   // first macroblock
  w.ue(0);                                   // P slice
  w.ue(picture_->id);                        // picture parameters
  w.bits(frameNum, width);                   // the next reference picture
  w.bits(0, 1);                              // the default count of references
  w.bits(0, 1);                              // the list as it is
  w.bits(0, 1);                              // sliding-window marking
  w.ue(0);                                   // the picture's quantizer
  if (picture_->deblockingControl) w.ue(1);  // nothing to filter
  w.ue(sequence_->macroblocks);              // every macroblock skipped
  const Bytes payload = w.finish();
  Bytes out(kStartCode.begin(), kStartCode.end());
  out.push_back(0x41);  // a reference slice, not IDR
  appendEscaped(out, payload);
  lastFrameNum_ = frameNum;
  ++written_;
  return out;
}

}  // namespace vantrel
