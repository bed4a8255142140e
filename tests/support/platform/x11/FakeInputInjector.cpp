#include <cstdio>

#include "tests/support/platform/x11/FakeInputInjector.h"

namespace vantrel {
namespace {

const char* buttonName(PointerButton b) {
  switch (b.kind) {
    case PointerButton::Kind::left: return "left";
    case PointerButton::Kind::right: return "right";
    case PointerButton::Kind::middle: return "middle";
    case PointerButton::Kind::other: return "other";
  }
  return "?";
}

const char* phaseName(ButtonPhase p) { return p == ButtonPhase::down ? "down" : "up"; }

}  // namespace

std::string InjectedInput::describe() const {
  char buf[160];
  switch (kind) {
    case Kind::move: std::snprintf(buf, sizeof buf, "move %g,%g", point.x, point.y); break;
    case Kind::button:
      std::snprintf(buf, sizeof buf, "button %s%s %s @%g,%g", buttonName(button),
                    button.kind == PointerButton::Kind::other ? std::to_string(button.otherNumber).c_str() : "",
                    phaseName(phase), point.x, point.y);
      break;
    case Kind::click:
      std::snprintf(buf, sizeof buf, "click %s x%d @%g,%g", buttonName(button), count, point.x, point.y);
      break;
    case Kind::scroll: std::snprintf(buf, sizeof buf, "scroll %d,%d", deltaX, deltaY); break;
    case Kind::key: std::snprintf(buf, sizeof buf, "key 0x%x %s", keysym, phaseName(phase)); break;
    case Kind::modifiers: std::snprintf(buf, sizeof buf, "modifiers %u %s", modifiers.bits(), phaseName(phase)); break;
    case Kind::shortcut:
      std::snprintf(buf, sizeof buf, "shortcut 0x%x mods=%u x%d", keysym, modifiers.bits(), count);
      break;
    case Kind::text: return "text " + text;
  }
  return buf;
}

bool FakeInputInjector::record(InjectedInput event) {
  if (failing_) return false;
  events_.push_back(std::move(event));
  return true;
}

std::optional<GlobalPoint> FakeInputInjector::pointerLocation() {
  std::lock_guard lock(mutex_);
  if (locationUnavailable_) return std::nullopt;
  return location_;
}

bool FakeInputInjector::movePointer(GlobalPoint point) {
  std::lock_guard lock(mutex_);
  InjectedInput e;
  e.kind = InjectedInput::Kind::move;
  e.point = point;
  if (!record(e)) return false;
  location_ = point;
  return true;
}

bool FakeInputInjector::pointerButton(PointerButton button, ButtonPhase phase) {
  std::lock_guard lock(mutex_);
  InjectedInput e;
  e.kind = InjectedInput::Kind::button;
  e.point = location_;
  e.button = button;
  e.phase = phase;
  return record(e);
}

bool FakeInputInjector::click(PointerButton button, int clickCount) {
  std::lock_guard lock(mutex_);
  InjectedInput e;
  e.kind = InjectedInput::Kind::click;
  e.point = location_;
  e.button = button;
  e.count = clickCount < 1 ? 1 : clickCount;
  return record(e);
}

bool FakeInputInjector::scroll(int deltaX, int deltaY) {
  std::lock_guard lock(mutex_);
  InjectedInput e;
  e.kind = InjectedInput::Kind::scroll;
  e.deltaX = deltaX;
  e.deltaY = deltaY;
  return record(e);
}

bool FakeInputInjector::key(KeySym keysym, ButtonPhase phase) {
  std::lock_guard lock(mutex_);
  InjectedInput e;
  e.kind = InjectedInput::Kind::key;
  e.keysym = keysym;
  e.phase = phase;
  return record(e);
}

bool FakeInputInjector::modifiers(ModifierSet modifiers, ButtonPhase phase) {
  std::lock_guard lock(mutex_);
  InjectedInput e;
  e.kind = InjectedInput::Kind::modifiers;
  e.modifiers = modifiers;
  e.phase = phase;
  return record(e);
}

bool FakeInputInjector::shortcut(KeySym keysym, ModifierSet modifiers, int repeatCount) {
  std::lock_guard lock(mutex_);
  InjectedInput e;
  e.kind = InjectedInput::Kind::shortcut;
  e.keysym = keysym;
  e.modifiers = modifiers;
  e.count = repeatCount < 1 ? 1 : repeatCount;
  return record(e);
}

bool FakeInputInjector::typeText(std::string_view utf8) {
  std::lock_guard lock(mutex_);
  InjectedInput e;
  e.kind = InjectedInput::Kind::text;
  e.text = std::string(utf8);
  return record(e);
}

std::vector<InjectedInput> FakeInputInjector::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeInputInjector::describedEvents() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.describe());
  return out;
}

void FakeInputInjector::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void FakeInputInjector::setFailing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

void FakeInputInjector::setLocationUnavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  locationUnavailable_ = unavailable;
}

}  // namespace vantrel
