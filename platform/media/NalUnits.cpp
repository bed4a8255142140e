#include "platform/media/NalUnits.h"

#include <algorithm>

namespace vantrel::NalUnits {

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

void appendLengthPrefixed(Bytes& out, std::span<const std::uint8_t> unit) {
  const auto size = static_cast<std::uint32_t>(unit.size());
  out.push_back(static_cast<std::uint8_t>(size >> 24));
  out.push_back(static_cast<std::uint8_t>(size >> 16));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size));
  out.insert(out.end(), unit.begin(), unit.end());
}

bool isAccessUnitDelimiter(VideoCodec codec, std::span<const std::uint8_t> unit) {
  auto type = unitType(codec, unit);
  return type && *type == (codec == VideoCodec::h264 ? 9 : 35);
}

}  // namespace

std::optional<int> unitType(VideoCodec codec, std::span<const std::uint8_t> unit) {
  if (unit.empty()) return std::nullopt;
  if (codec == VideoCodec::h264) return unit[0] & 0x1f;
  return (unit[0] >> 1) & 0x3f;
}

int parameterSetRank(VideoCodec codec, std::span<const std::uint8_t> unit) {
  auto type = unitType(codec, unit);
  if (!type) return -1;
  if (codec == VideoCodec::h264) {
    if (*type == 7) return 0;
    if (*type == 8) return 1;
    return -1;
  }
  if (*type >= 32 && *type <= 34) return *type - 32;
  return -1;
}

bool isParameterSet(VideoCodec codec, std::span<const std::uint8_t> unit) { return parameterSetRank(codec, unit) >= 0; }

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t n = stream.size();
  std::size_t i = 0;
  std::optional<std::size_t> unitStart;
  while (i + 2 < n) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (unitStart) {
        // A 4-byte start code leaves one zero at the end of the previous unit.
        std::size_t end = i;
        while (end > *unitStart && stream[end - 1] == 0) --end;
        if (end > *unitStart) units.push_back(stream.subspan(*unitStart, end - *unitStart));
      }
      i += 3;
      unitStart = i;
      continue;
    }
    ++i;
  }
  if (unitStart && *unitStart < n) {
    // Trailing zeros belong to no unit (a stream may be padded).
    std::size_t end = n;
    while (end > *unitStart && stream[end - 1] == 0) --end;
    if (end > *unitStart) units.push_back(stream.subspan(*unitStart, end - *unitStart));
  }
  return units;
}

std::optional<std::vector<std::span<const std::uint8_t>>> splitLengthPrefixed(std::span<const std::uint8_t> sample) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t i = 0;
  while (i < sample.size()) {
    if (sample.size() - i < 4) return std::nullopt;
    const std::uint32_t length = (std::uint32_t{sample[i]} << 24) | (std::uint32_t{sample[i + 1]} << 16) |
                                 (std::uint32_t{sample[i + 2]} << 8) | std::uint32_t{sample[i + 3]};
    i += 4;
    if (length == 0 || length > sample.size() - i) return std::nullopt;
    units.push_back(sample.subspan(i, length));
    i += length;
  }
  return units;
}

SplitAccessUnit fromAnnexB(VideoCodec codec, std::span<const std::uint8_t> accessUnit) {
  SplitAccessUnit out;
  std::vector<std::span<const std::uint8_t>> sets;
  for (auto unit : splitAnnexB(accessUnit)) {
    if (isParameterSet(codec, unit)) {
      sets.push_back(unit);
    } else if (!isAccessUnitDelimiter(codec, unit)) {
      appendLengthPrefixed(out.sample, unit);
    }
  }
  std::stable_sort(sets.begin(), sets.end(),
                   [codec](auto a, auto b) { return parameterSetRank(codec, a) < parameterSetRank(codec, b); });
  for (auto set : sets) out.parameterSets.emplace_back(set.begin(), set.end());
  return out;
}

std::optional<Bytes> toAnnexB(const std::vector<Bytes>& parameterSets, std::span<const std::uint8_t> sample) {
  auto units = splitLengthPrefixed(sample);
  if (!units) return std::nullopt;
  Bytes out;
  out.reserve(sample.size() + 64);
  for (const Bytes& set : parameterSets) {
    if (set.empty()) continue;
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), set.begin(), set.end());
  }
  for (auto unit : *units) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

}  // namespace vantrel::NalUnits
