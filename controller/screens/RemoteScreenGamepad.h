#pragma once
// The full-screen remote screen's gamepad state: the touch gamepad's input,
// its neutral test and text signature, the stored tuning, and the dismissal
// of the game controls with its one release report, so nothing stays pressed
// on the host. The screen shows no game controls of its own.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/realtime/Gamepad.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

struct GamepadStick {
  double x = 0;
  double y = 0;
  friend bool operator==(const GamepadStick&, const GamepadStick&) = default;
};

struct VirtualGamepadInputState {
  GamepadStick leftStick;
  GamepadStick rightStick;
  double leftTrigger = 0;
  double rightTrigger = 0;
  std::set<VantrelGamepadButton::Value> pressedButtons;

  // Sticks by magnitude, triggers as they are: a trigger below zero is at rest.
  bool isNeutral() const;
  std::string signature(bool active, VantrelGamepadProfile profile, double mouseSensitivity, double deadZone) const;
  friend bool operator==(const VirtualGamepadInputState&, const VirtualGamepadInputState&) = default;
};

// The stored gamepad tuning, with its defaults.
struct GamepadSettings {
  static constexpr std::string_view kProfileKey = "vantrel.gamepadProfile";
  static constexpr std::string_view kMouseSensitivityKey = "vantrel.gamepadMouseSensitivity";
  static constexpr std::string_view kDeadZoneKey = "vantrel.gamepadDeadZone";
  static constexpr std::string_view kControlsEnabledKey = "vantrel.gamepadControlsEnabled";

  VantrelGamepadProfile profile = VantrelGamepadProfile::wasdMouse;
  double mouseSensitivity = 1.0;
  double deadZone = 0.15;

  static GamepadSettings read(const SettingsStore& defaults);
};

class RemoteScreenGamepad {
 public:
  // A new source id for each screen; sequences start at 0.
  RemoteScreenGamepad();

  // Hides the controls and resets the input; with `sendRelease`, returns the
  // report to send when the controls were shown or the input was not neutral.
  std::optional<VantrelGamepadState> dismissGameControls(bool sendRelease, const GamepadSettings& settings);

  bool gameControlsVisible = false;
  bool gamepadSettingsVisible = false;
  VirtualGamepadInputState inputState;
  const std::string& sourceId() const { return sourceId_; }
  std::int64_t sequence() const { return sequence_; }
  const std::string& lastSignature() const { return lastSignature_; }

 private:
  std::string sourceId_;
  std::int64_t sequence_ = 0;
  std::string lastSignature_;
};

}  // namespace vantrel
