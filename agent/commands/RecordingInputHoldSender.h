#pragma once
// An in-memory InputHoldEventSender: posts nothing, records every event as a
// line ("mouse_up:1@(3,4)", "key_down:shift"), and fails on request.

#include <set>
#include <string>
#include <vector>

#include "agent/commands/InputHoldRegistry.h"

namespace vantrel {

class RecordingInputHoldSender final : public InputHoldEventSender {
 public:
  std::optional<ScreenPoint> currentPointerLocation() override { return pointer; }
  bool postMouseButton(int buttonIndex, bool pressed, ScreenPoint at) override {
    if (failingButtons.contains(buttonIndex)) return false;
    events.push_back(std::string(pressed ? "mouse_down:" : "mouse_up:") + std::to_string(buttonIndex) + "@" +
                     point(at));
    return true;
  }
  bool postMouseDrag(int buttonIndex, ScreenPoint at) override {
    if (failingButtons.contains(buttonIndex)) return false;
    events.push_back("mouse_drag:" + std::to_string(buttonIndex) + "@" + point(at));
    return true;
  }
  bool postKey(std::string_view keyName, bool pressed) override {
    if (unknownKeys.contains(std::string(keyName))) return false;
    events.push_back(std::string(pressed ? "key_down:" : "key_up:") + std::string(keyName));
    return true;
  }

  std::optional<ScreenPoint> pointer = ScreenPoint{3, 4};
  std::set<int> failingButtons;       // button indices whose events fail
  std::set<std::string> unknownKeys;  // key names without a key code
  std::vector<std::string> events;

 private:
  static std::string point(ScreenPoint p) {
    auto text = [](double v) {
      std::string s = std::to_string(v);
      s.erase(s.find_last_not_of('0') + 1);
      if (s.back() == '.') s.pop_back();
      return s;
    };
    return "(" + text(p.x) + "," + text(p.y) + ")";
  }
};

}  // namespace vantrel
