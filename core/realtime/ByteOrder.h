#pragma once
// Fixed-width integers in and out of binary framings, one byte at a time by
// shifts: no packed structs, no pointer casts, no dependence on host order.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "core/util/Bytes.h"

namespace vantrel::byteorder {

template <class UInt>
void appendBigEndian(Bytes& out, UInt value) {
  static_assert(std::is_unsigned_v<UInt>);
  for (std::size_t i = sizeof(UInt); i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <class UInt>
void appendLittleEndian(Bytes& out, UInt value) {
  static_assert(std::is_unsigned_v<UInt>);
  for (std::size_t i = 0; i < sizeof(UInt); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The caller has checked that sizeof(UInt) bytes exist at `bytes`.
template <class UInt>
UInt loadBigEndian(std::span<const std::uint8_t> bytes) {
  static_assert(std::is_unsigned_v<UInt>);
  UInt value = 0;
  for (std::size_t i = 0; i < sizeof(UInt); ++i) value = static_cast<UInt>((value << 8) | bytes[i]);
  return value;
}

template <class UInt>
UInt loadLittleEndian(std::span<const std::uint8_t> bytes) {
  static_assert(std::is_unsigned_v<UInt>);
  UInt value = 0;
  for (std::size_t i = sizeof(UInt); i-- > 0;) value = static_cast<UInt>((value << 8) | bytes[i]);
  return value;
}

// Writers clamp rather than fail: negative → 0, too large → the field's maximum.
template <class UInt>
UInt clampToUnsigned(std::int64_t value) {
  static_assert(std::is_unsigned_v<UInt> && sizeof(UInt) < sizeof(std::int64_t));
  if (value < 0) return 0;
  constexpr auto max = std::numeric_limits<UInt>::max();
  return value > static_cast<std::int64_t>(max) ? max : static_cast<UInt>(value);
}

template <class UInt>
UInt clampToUnsigned(std::uint64_t value) {
  static_assert(std::is_unsigned_v<UInt>);
  constexpr auto max = std::numeric_limits<UInt>::max();
  return value > max ? max : static_cast<UInt>(value);
}

}  // namespace vantrel::byteorder
