#include "core/realtime/Gamepad.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

using Button = VantrelGamepadButton;
using Profile = VantrelGamepadProfile;

constexpr std::array<std::string_view, Button::kCount> kButtonNames = {
    "a",
    "b",
    "x",
    "y",
    "dpadUp",
    "dpadDown",
    "dpadLeft",
    "dpadRight",
    "leftShoulder",
    "rightShoulder",
    "leftTriggerButton",
    "rightTriggerButton",
    "leftThumbstick",
    "rightThumbstick",
    "menu",
    "view",
    "guide",
};

constexpr std::array<Button, Button::kCount> kAllButtons = {
    Button::a,
    Button::b,
    Button::x,
    Button::y,
    Button::dpadUp,
    Button::dpadDown,
    Button::dpadLeft,
    Button::dpadRight,
    Button::leftShoulder,
    Button::rightShoulder,
    Button::leftTriggerButton,
    Button::rightTriggerButton,
    Button::leftThumbstick,
    Button::rightThumbstick,
    Button::menu,
    Button::view,
    Button::guide,
};

constexpr std::array<Profile, Profile::kCount> kAllProfiles = {Profile::wasdMouse, Profile::arrowsMouse};

constexpr std::string_view kDefaultSourceId = "default";
constexpr std::string_view kDefaultProfile = "wasd_mouse";
constexpr double kNeutralThreshold = 0.01;

// Lower bound first, then upper bound, exactly in that order.
double clamp(double value, double lo, double hi) {
  if (value <= lo) value = lo;
  if (value > hi) value = hi;
  return value;
}

std::vector<Button> firstOccurrences(const std::vector<Button>& buttons) {
  std::vector<Button> out;
  out.reserve(buttons.size());
  for (Button button : buttons) {
    if (std::find(out.begin(), out.end(), button) == out.end()) out.push_back(button);
  }
  return out;
}

}  // namespace

// ---- buttons and profiles ----

std::string_view VantrelGamepadButton::rawValue() const { return kButtonNames[value_]; }

std::optional<VantrelGamepadButton> VantrelGamepadButton::fromRawValue(std::string_view text) {
  for (Button button : kAllButtons) {
    if (button.rawValue() == text) return button;
  }
  return std::nullopt;
}

const std::array<VantrelGamepadButton, VantrelGamepadButton::kCount>& VantrelGamepadButton::allCases() {
  return kAllButtons;
}

std::string_view VantrelGamepadProfile::rawValue() const {
  return value_ == arrowsMouse ? "arrows_mouse" : "wasd_mouse";
}

std::optional<VantrelGamepadProfile> VantrelGamepadProfile::fromRawValue(std::string_view text) {
  for (Profile profile : kAllProfiles) {
    if (profile.rawValue() == text) return profile;
  }
  return std::nullopt;
}

const std::array<VantrelGamepadProfile, VantrelGamepadProfile::kCount>& VantrelGamepadProfile::allCases() {
  return kAllProfiles;
}

std::string_view VantrelGamepadProfile::title() const {
  return value_ == arrowsMouse ? "Arrows + Mouse" : "WASD + Mouse";
}

std::string_view VantrelGamepadProfile::shortTitle() const { return value_ == arrowsMouse ? "Arrows" : "WASD"; }

bool VantrelGamepadProfile::isArrowsMouse(std::optional<std::string_view> profile) {
  return profile && *profile == Profile{arrowsMouse}.rawValue();
}

// ---- axes ----

VantrelGamepadAxes::VantrelGamepadAxes(double leftX, double leftY, double rightX, double rightY, double leftTrigger,
                                       double rightTrigger)
    : leftX(clamp(leftX, -1, 1)),
      leftY(clamp(leftY, -1, 1)),
      rightX(clamp(rightX, -1, 1)),
      rightY(clamp(rightY, -1, 1)),
      leftTrigger(clamp(leftTrigger, 0, 1)),
      rightTrigger(clamp(rightTrigger, 0, 1)) {}

bool VantrelGamepadAxes::isNeutral() const {
  return std::fabs(leftX) < kNeutralThreshold && std::fabs(leftY) < kNeutralThreshold &&
         std::fabs(rightX) < kNeutralThreshold && std::fabs(rightY) < kNeutralThreshold &&
         leftTrigger < kNeutralThreshold && rightTrigger < kNeutralThreshold;
}

JSONValue VantrelGamepadAxes::jsonValue() const {
  return JSONValue::object({
      {"leftX", JSONValue::number(leftX)},
      {"leftY", JSONValue::number(leftY)},
      {"rightX", JSONValue::number(rightX)},
      {"rightY", JSONValue::number(rightY)},
      {"leftTrigger", JSONValue::number(leftTrigger)},
      {"rightTrigger", JSONValue::number(rightTrigger)},
  });
}

VantrelGamepadAxes VantrelGamepadAxes::fromJSON(const json::ObjectReader& r) {
  VantrelGamepadAxes axes;
  axes.leftX = r.required<double>("leftX");
  axes.leftY = r.required<double>("leftY");
  axes.rightX = r.required<double>("rightX");
  axes.rightY = r.required<double>("rightY");
  axes.leftTrigger = r.required<double>("leftTrigger");
  axes.rightTrigger = r.required<double>("rightTrigger");
  return axes;
}

void VantrelGamepadAxes::toJSON(const json::ObjectWriter& w) const {
  w.put("leftX", leftX);
  w.put("leftY", leftY);
  w.put("rightX", rightX);
  w.put("rightY", rightY);
  w.put("leftTrigger", leftTrigger);
  w.put("rightTrigger", rightTrigger);
}

// ---- state ----

VantrelGamepadState::VantrelGamepadState(Raw, std::int64_t version, std::string sourceId, std::int64_t sequence,
                                         bool isActive, std::string profile, double mouseSensitivity, double deadZone,
                                         VantrelGamepadAxes axes, std::vector<VantrelGamepadButton> pressedButtons,
                                         std::string sentAt)
    : mouseSensitivity(mouseSensitivity),
      deadZone(deadZone),
      axes(axes),
      pressedButtons(std::move(pressedButtons)),
      version_(version),
      sourceId_(std::move(sourceId)),
      sequence_(sequence),
      isActive_(isActive),
      profile_(std::move(profile)),
      sentAt_(std::move(sentAt)) {}

VantrelGamepadState::VantrelGamepadState(std::string sourceId, std::int64_t sequence, bool isActive,
                                         std::string profile, double mouseSensitivity, double deadZone,
                                         VantrelGamepadAxes axes, std::vector<VantrelGamepadButton> pressedButtons,
                                         std::string sentAt)
    : VantrelGamepadState(Raw{}, 1, sourceId.empty() ? std::string(kDefaultSourceId) : std::move(sourceId),
                          std::max<std::int64_t>(sequence, 0), isActive,
                          profile.empty() ? std::string(kDefaultProfile) : std::move(profile),
                          clamp(mouseSensitivity, kMinimumMouseSensitivity, kMaximumMouseSensitivity),
                          clamp(deadZone, kMinimumDeadZone, kMaximumDeadZone), axes, firstOccurrences(pressedButtons),
                          std::move(sentAt)) {}

VantrelGamepadState VantrelGamepadState::released(std::string sourceId, std::int64_t sequence, std::string profile) {
  return released(std::move(sourceId), sequence, std::move(profile), std::chrono::system_clock::now());
}

VantrelGamepadState VantrelGamepadState::released(std::string sourceId, std::int64_t sequence, std::string profile,
                                                  std::chrono::system_clock::time_point now) {
  return VantrelGamepadState(std::move(sourceId), sequence, false, std::move(profile), 1.0, 0.15, VantrelGamepadAxes{},
                             {}, VantrelISO8601::format(now));
}

bool VantrelGamepadState::isReleased() const {
  if (!isActive_) return true;
  return axes.isNeutral() && pressedButtons.empty();
}

VantrelGamepadState VantrelGamepadState::fromJSON(const json::ObjectReader& r) {
  return VantrelGamepadState(
      Raw{}, r.required<std::int64_t>("version"), r.required<std::string>("sourceId"),
      r.required<std::int64_t>("sequence"), r.required<bool>("isActive"), r.required<std::string>("profile"),
      r.required<double>("mouseSensitivity"), r.required<double>("deadZone"), r.required<VantrelGamepadAxes>("axes"),
      r.required<std::vector<VantrelGamepadButton>>("pressedButtons"), r.required<std::string>("sentAt"));
}

void VantrelGamepadState::toJSON(const json::ObjectWriter& w) const {
  w.put("version", version_);
  w.put("sourceId", sourceId_);
  w.put("sequence", sequence_);
  w.put("isActive", isActive_);
  w.put("profile", profile_);
  w.put("mouseSensitivity", mouseSensitivity);
  w.put("deadZone", deadZone);
  w.put("axes", axes);
  w.put("pressedButtons", pressedButtons);
  w.put("sentAt", sentAt_);
}

}  // namespace vantrel

namespace vantrel::json {

VantrelGamepadButton Decoder<VantrelGamepadButton>::decode(const ValueReader& reader) {
  std::string text = reader.string();
  auto button = VantrelGamepadButton::fromRawValue(text);
  if (!button) reader.corrupted("unknown gamepad button \"" + text + "\"");
  return *button;
}

void Encoder<VantrelGamepadButton>::encode(const ValueWriter& writer, VantrelGamepadButton button) {
  writer.setString(button.rawValue());
}

VantrelGamepadProfile Decoder<VantrelGamepadProfile>::decode(const ValueReader& reader) {
  std::string text = reader.string();
  auto profile = VantrelGamepadProfile::fromRawValue(text);
  if (!profile) reader.corrupted("unknown gamepad profile \"" + text + "\"");
  return *profile;
}

void Encoder<VantrelGamepadProfile>::encode(const ValueWriter& writer, VantrelGamepadProfile profile) {
  writer.setString(profile.rawValue());
}

}  // namespace vantrel::json
