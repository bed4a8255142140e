#pragma once
// One complete gamepad report, sent again and again as the payload of a
// "gamepad_state" command; the host turns it into keys and mouse movement.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

class VantrelGamepadButton {
 public:
  enum Value : std::uint8_t {
    a,
    b,
    x,
    y,
    dpadUp,
    dpadDown,
    dpadLeft,
    dpadRight,
    leftShoulder,
    rightShoulder,
    leftTriggerButton,
    rightTriggerButton,
    leftThumbstick,
    rightThumbstick,
    menu,
    view,
    guide,
  };
  static constexpr std::size_t kCount = 17;

  constexpr VantrelGamepadButton(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }             // NOLINT
  constexpr Value value() const { return value_; }

  // The case name as written, e.g. "dpadUp".
  std::string_view rawValue() const;
  // Exact, case-sensitive.
  static std::optional<VantrelGamepadButton> fromRawValue(std::string_view text);
  static const std::array<VantrelGamepadButton, kCount>& allCases();

 private:
  Value value_;
};

class VantrelGamepadProfile {
 public:
  enum Value : std::uint8_t { wasdMouse, arrowsMouse };
  static constexpr std::size_t kCount = 2;

  constexpr VantrelGamepadProfile(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }              // NOLINT
  constexpr Value value() const { return value_; }

  std::string_view rawValue() const;  // "wasd_mouse", "arrows_mouse"
  static std::optional<VantrelGamepadProfile> fromRawValue(std::string_view text);
  static const std::array<VantrelGamepadProfile, kCount>& allCases();
  std::string_view title() const;       // "WASD + Mouse"
  std::string_view shortTitle() const;  // "WASD"
  // Only exactly "arrows_mouse"; every other text means the WASD mapping.
  static bool isArrowsMouse(std::optional<std::string_view> profile);

 private:
  Value value_;
};

struct VantrelGamepadAxes {
  double leftX = 0;
  double leftY = 0;
  double rightX = 0;
  double rightY = 0;
  double leftTrigger = 0;
  double rightTrigger = 0;

  VantrelGamepadAxes() = default;
  // Clamps sticks to -1 ... 1 and triggers to 0 ... 1. Assigning a field
  // afterwards stores the value as given.
  VantrelGamepadAxes(double leftX, double leftY, double rightX, double rightY, double leftTrigger, double rightTrigger);

  bool isNeutral() const;
  JSONValue jsonValue() const;

  // Decoding does not clamp.
  static VantrelGamepadAxes fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelGamepadAxes&, const VantrelGamepadAxes&) = default;
};

class VantrelGamepadState {
 public:
  // Normalises: empty sourceId → "default", negative sequence → 0, empty
  // profile → "wasd_mouse", sensitivity and dead zone clamped, duplicate
  // buttons dropped (first occurrence kept). Version is always 1.
  VantrelGamepadState(std::string sourceId, std::int64_t sequence, bool isActive, std::string profile,
                      double mouseSensitivity, double deadZone, VantrelGamepadAxes axes,
                      std::vector<VantrelGamepadButton> pressedButtons, std::string sentAt);

  // The report of a source whose controller let go: inactive, neutral
  // tuning, centred axes, no buttons, stamped now.
  static VantrelGamepadState released(std::string sourceId, std::int64_t sequence, std::string profile);
  static VantrelGamepadState released(std::string sourceId, std::int64_t sequence, std::string profile,
                                      std::chrono::system_clock::time_point now);

  static constexpr double kMinimumMouseSensitivity = 0.35;
  static constexpr double kMaximumMouseSensitivity = 2.5;
  static constexpr double kMinimumDeadZone = 0.03;
  static constexpr double kMaximumDeadZone = 0.45;

  std::int64_t version() const { return version_; }
  const std::string& sourceId() const { return sourceId_; }
  std::int64_t sequence() const { return sequence_; }
  bool isActive() const { return isActive_; }
  // Kept as text: a profile name this build does not know survives.
  const std::string& profile() const { return profile_; }
  const std::string& sentAt() const { return sentAt_; }

  // Changeable after construction; assignment is not normalised.
  double mouseSensitivity;
  double deadZone;
  VantrelGamepadAxes axes;
  std::vector<VantrelGamepadButton> pressedButtons;

  bool isReleased() const;

  // Decoding keeps every value as received (no normalisation).
  static VantrelGamepadState fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelGamepadState&, const VantrelGamepadState&) = default;

 private:
  struct Raw {};
  VantrelGamepadState(Raw, std::int64_t version, std::string sourceId, std::int64_t sequence, bool isActive,
                      std::string profile, double mouseSensitivity, double deadZone, VantrelGamepadAxes axes,
                      std::vector<VantrelGamepadButton> pressedButtons, std::string sentAt);

  std::int64_t version_;
  std::string sourceId_;
  std::int64_t sequence_;
  bool isActive_;
  std::string profile_;
  std::string sentAt_;
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::VantrelGamepadButton> {
  std::size_t operator()(vantrel::VantrelGamepadButton button) const noexcept {
    return std::hash<std::string_view>{}(button.rawValue());
  }
};
template <>
struct std::hash<vantrel::VantrelGamepadProfile> {
  std::size_t operator()(vantrel::VantrelGamepadProfile profile) const noexcept {
    return std::hash<std::string_view>{}(profile.rawValue());
  }
};

namespace vantrel::json {
template <>
struct Decoder<VantrelGamepadButton> {
  static VantrelGamepadButton decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelGamepadButton> {
  static void encode(const ValueWriter& writer, VantrelGamepadButton button);
};
template <>
struct Decoder<VantrelGamepadProfile> {
  static VantrelGamepadProfile decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelGamepadProfile> {
  static void encode(const ValueWriter& writer, VantrelGamepadProfile profile);
};
}  // namespace vantrel::json
