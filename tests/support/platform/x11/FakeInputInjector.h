#pragma once
// In-memory InputInjector: records what would have been injected, keeps a
// pointer location, and can be told to fail. For unit tests of the code that
// drives input.

#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/InputInjector.h"

namespace vantrel {

struct InjectedInput {
  enum class Kind : std::uint8_t { move, button, click, scroll, key, modifiers, shortcut, text };
  Kind kind = Kind::move;
  GlobalPoint point;                      // move; button and click: where the pointer was
  PointerButton button;                   // button, click
  ButtonPhase phase = ButtonPhase::down;  // button, key, modifiers
  int count = 0;                          // click count, shortcut repeat count
  int deltaX = 0;                         // scroll
  int deltaY = 0;
  KeySym keysym = 0;      // key, shortcut
  ModifierSet modifiers;  // modifiers, shortcut
  std::string text;       // text

  // One readable line, e.g. "button left down @10,20", "shortcut 0x76 mods=2 x1".
  std::string describe() const;
};

class FakeInputInjector final : public InputInjector {
 public:
  explicit FakeInputInjector(GlobalPoint start = {}) : location_(start) {}

  std::optional<GlobalPoint> pointerLocation() override;
  bool movePointer(GlobalPoint point) override;
  bool pointerButton(PointerButton button, ButtonPhase phase) override;
  bool click(PointerButton button, int clickCount) override;
  bool scroll(int deltaX, int deltaY) override;
  bool key(KeySym keysym, ButtonPhase phase) override;
  bool modifiers(ModifierSet modifiers, ButtonPhase phase) override;
  bool shortcut(KeySym keysym, ModifierSet modifiers, int repeatCount) override;
  bool typeText(std::string_view utf8) override;

  std::vector<InjectedInput> events() const;
  std::vector<std::string> describedEvents() const;
  void clear();
  // Every later call fails (and records nothing) while set.
  void setFailing(bool failing);
  // pointerLocation() answers absent while set.
  void setLocationUnavailable(bool unavailable);

 private:
  bool record(InjectedInput event);

  mutable std::mutex mutex_;
  GlobalPoint location_;
  bool failing_ = false;
  bool locationUnavailable_ = false;
  std::vector<InjectedInput> events_;
};

}  // namespace vantrel
