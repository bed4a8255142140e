#include "controller/screens/RemoteScreenGamepad.h"

#include <cmath>
#include <cstdio>

#include "core/identity/UUID.h"

namespace vantrel {
namespace {

constexpr double kNeutralLimit = 0.01;

std::string twoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

bool VirtualGamepadInputState::isNeutral() const {
  return std::fabs(leftStick.x) < kNeutralLimit && std::fabs(leftStick.y) < kNeutralLimit &&
         std::fabs(rightStick.x) < kNeutralLimit && std::fabs(rightStick.y) < kNeutralLimit &&
         leftTrigger < kNeutralLimit && rightTrigger < kNeutralLimit && pressedButtons.empty();
}

std::string VirtualGamepadInputState::signature(bool active, VantrelGamepadProfile profile, double mouseSensitivity,
                                                double deadZone) const {
  std::string buttons;
  // The set orders by the buttons' declaration order, whatever the presses'.
  for (const auto button : pressedButtons) {
    if (!buttons.empty()) buttons += ',';
    buttons += VantrelGamepadButton(button).rawValue();
  }
  std::string text = active ? "1" : "0";
  for (const double value : {leftStick.x, leftStick.y, rightStick.x, rightStick.y, leftTrigger, rightTrigger}) {
    text += '|' + twoDecimals(value);
  }
  text += '|';
  text += profile.rawValue();
  text += '|' + twoDecimals(mouseSensitivity) + '|' + twoDecimals(deadZone) + '|' + buttons;
  return text;
}

GamepadSettings GamepadSettings::read(const SettingsStore& defaults) {
  GamepadSettings settings;
  const auto profile = defaults.getString(kProfileKey);
  settings.profile =
      VantrelGamepadProfile::isArrowsMouse(profile ? std::optional<std::string_view>(*profile) : std::nullopt)
          ? VantrelGamepadProfile::arrowsMouse
          : VantrelGamepadProfile::wasdMouse;
  settings.mouseSensitivity = defaults.getDouble(kMouseSensitivityKey).value_or(settings.mouseSensitivity);
  settings.deadZone = defaults.getDouble(kDeadZoneKey).value_or(settings.deadZone);
  return settings;
}

RemoteScreenGamepad::RemoteScreenGamepad() : sourceId_(randomUUIDString()) {}

std::optional<VantrelGamepadState> RemoteScreenGamepad::dismissGameControls(bool sendRelease,
                                                                            const GamepadSettings& settings) {
  // Decided before anything is reset.
  const bool releaseDue = sendRelease && (gameControlsVisible || !inputState.isNeutral());
  gameControlsVisible = false;
  gamepadSettingsVisible = false;
  lastSignature_ =
      VirtualGamepadInputState{}.signature(false, settings.profile, settings.mouseSensitivity, settings.deadZone);
  inputState = {};
  if (!releaseDue) return std::nullopt;
  ++sequence_;
  // The report carries its own neutral tuning, not the stored one.
  return VantrelGamepadState::released(sourceId_, sequence_, std::string(settings.profile.rawValue()));
}

}  // namespace vantrel
