#include "core/model/SignalSequence.h"

namespace vantrel {

std::optional<VantrelSignalSequence> VantrelSignalSequence::fromRawValue(std::int64_t rawValue) {
  if (!isValidSequence(rawValue)) return std::nullopt;
  return VantrelSignalSequence(rawValue);
}

std::optional<std::int64_t> VantrelSignalSequence::parseCursor(std::string_view text) {
  if (text == "0") return 0;
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stop before overflow: anything past maxRawValue is refused anyway.
    if (value > (maxRawValue - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace vantrel

namespace vantrel::json {

VantrelSignalSequence Decoder<VantrelSignalSequence>::decode(const ValueReader& reader) {
  std::int64_t value = 0;
  try {
    value = reader.int64();
  } catch (const DecodingError& error) {
    // A whole number too large for 64 bits is out of bounds like any other;
    // a fraction, a string or a bool stays a type mismatch.
    if (error.kind() != DecodingError::Kind::dataCorrupted) throw;
    reader.corrupted(VantrelSignalSequence::invalidSequenceMessage);
  }
  auto sequence = VantrelSignalSequence::fromRawValue(value);
  if (!sequence) reader.corrupted(VantrelSignalSequence::invalidSequenceMessage);
  return *sequence;
}

void Encoder<VantrelSignalSequence>::encode(const ValueWriter& writer, const VantrelSignalSequence& value) {
  writer.setInt(value.rawValue());
}

}  // namespace vantrel::json
