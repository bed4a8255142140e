#pragma once
// The position of a signal in its session: a whole number from 1 to 2^53 - 1,
// so that every sequence survives a trip through a JavaScript number. A
// cursor is a sequence or 0 ("before every signal").

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json/Json.h"

namespace vantrel {

class VantrelSignalSequence {
 public:
  static constexpr std::int64_t maxRawValue = 9007199254740991;
  static constexpr const char* invalidSequenceMessage = "Signal sequence must be a positive bounded integer";

  // A value for 1 ... maxRawValue, none otherwise.
  static std::optional<VantrelSignalSequence> fromRawValue(std::int64_t rawValue);
  static constexpr bool isValidSequence(std::int64_t value) { return value >= 1 && value <= maxRawValue; }
  static constexpr bool isValidCursor(std::int64_t value) { return value >= 0 && value <= maxRawValue; }
  // "0", or a digit 1-9 followed by ASCII digits, up to maxRawValue. No signs,
  // spaces or leading zeros.
  static std::optional<std::int64_t> parseCursor(std::string_view text);

  std::int64_t rawValue() const { return rawValue_; }
  // The cursor from which this signal is the next one.
  std::int64_t cursorBefore() const { return rawValue_ - 1; }

  friend auto operator<=>(const VantrelSignalSequence&, const VantrelSignalSequence&) = default;

 private:
  explicit VantrelSignalSequence(std::int64_t rawValue) : rawValue_(rawValue) {}
  std::int64_t rawValue_;
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::VantrelSignalSequence> {
  std::size_t operator()(const vantrel::VantrelSignalSequence& s) const noexcept {
    return std::hash<std::int64_t>{}(s.rawValue());
  }
};

namespace vantrel::json {
// A bare JSON integer; anything outside 1 ... 2^53 - 1 is data-corrupted.
template <>
struct Decoder<VantrelSignalSequence> {
  static VantrelSignalSequence decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelSignalSequence> {
  static void encode(const ValueWriter& writer, const VantrelSignalSequence& value);
};
}  // namespace vantrel::json
