#pragma once
// The modifier and special-key toolbars: which latched modifier buttons
// light up and whether the clear button can act. The latch itself is the
// model's list of active modifiers, in the order they were turned on.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

struct ModifierButtonPresentation {
  std::string name;
  std::string label;
  bool latched = false;
  friend bool operator==(const ModifierButtonPresentation&, const ModifierButtonPresentation&) = default;
};

struct ModifierToolbarPresentation {
  std::vector<ModifierButtonPresentation> buttons;
  bool clearEnabled = false;
  friend bool operator==(const ModifierToolbarPresentation&, const ModifierToolbarPresentation&) = default;
};

// `modifiers` are (modifier name, button label) in button order.
ModifierToolbarPresentation presentModifierToolbar(const std::vector<std::pair<std::string, std::string>>& modifiers,
                                                   const std::vector<std::string>& activeModifiers);

// The words under a special key's symbol, so no key acts unnamed: "Esc",
// "Return", "Tab", "Left" ... ; an unknown key shows its own name.
std::string specialKeyLabel(std::string_view keyName);

}  // namespace vantrel
