#pragma once
// The thirteen input command types a controller sends, by wire name.
//
// A kind is a small value around a plain enumerator, so `kind ==
// VantrelInputCommandKind::scroll` and `switch (kind)` work directly while the
// name table and the routing predicates live with the type.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json/Json.h"

namespace vantrel {

// The only command type this system enqueues.
inline constexpr std::string_view kEncryptedCommandType = "encrypted_command";

class VantrelInputCommandKind {
 public:
  enum Value : std::uint8_t {
    focusApp,
    focusWindow,
    keyboardText,
    keyboardShortcut,
    pointerClick,
    pointerDrag,
    pointerButtonDown,
    pointerButtonUp,
    pointerDragMove,
    pointerMove,
    scroll,
    clipboardSet,
    gamepadState,
  };
  static constexpr std::size_t kCount = 13;

  constexpr VantrelInputCommandKind(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }                // NOLINT
  constexpr Value value() const { return value_; }

  // The wire name, e.g. "pointer_drag_move".
  std::string_view rawValue() const;
  // Exact, case-sensitive match of a wire name; anything else is absent.
  static std::optional<VantrelInputCommandKind> fromRawValue(std::string_view text);
  // All kinds in declaration order.
  static const std::array<VantrelInputCommandKind, kCount>& allCases();
  // The kind whose wire name followed by "-" begins `text` (an idempotency
  // key such as "pointer_move-5E1C..."); the text is not trimmed.
  static std::optional<VantrelInputCommandKind> matchingPrefix(std::string_view text);

  bool isPointerOrScroll() const;
  bool isPointerButtonOrDrag() const;
  // Sent on the unordered "vantrel.input" channel rather than "vantrel.commands".
  bool usesInputChannel() const;
  bool isInputEvent() const;
  // Kinds the host may apply straight from the input channel.
  bool isLowLatencyEligible() const;
  bool isMoveOrScroll() const;
  bool isMoveOrGamepadState() const;
  bool isPointerButtonUp() const;

 private:
  Value value_;
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::VantrelInputCommandKind> {
  std::size_t operator()(vantrel::VantrelInputCommandKind kind) const noexcept {
    return std::hash<std::string_view>{}(kind.rawValue());
  }
};

namespace vantrel::json {
template <>
struct Decoder<VantrelInputCommandKind> {
  static VantrelInputCommandKind decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelInputCommandKind> {
  static void encode(const ValueWriter& writer, VantrelInputCommandKind kind);
};
}  // namespace vantrel::json
