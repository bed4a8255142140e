#include "controller/screens/KeyToolbars.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantrel {

ModifierToolbarPresentation presentModifierToolbar(const std::vector<std::pair<std::string, std::string>>& modifiers,
                                                   const std::vector<std::string>& activeModifiers) {
  ModifierToolbarPresentation toolbar;
  for (const auto& [name, label] : modifiers) {
    const bool latched = std::find(activeModifiers.begin(), activeModifiers.end(), name) != activeModifiers.end();
    toolbar.buttons.push_back({name, label, latched});
  }
  toolbar.clearEnabled = !activeModifiers.empty();
  return toolbar;
}

std::string specialKeyLabel(std::string_view keyName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLabels{{{"escape", "Esc"},
                                                                                         {"esc", "Esc"},
                                                                                         {"return", "Return"},
                                                                                         {"tab", "Tab"},
                                                                                         {"left", "Left"},
                                                                                         {"up", "Up"},
                                                                                         {"down", "Down"},
                                                                                         {"right", "Right"}}};
  for (const auto& [name, label] : kLabels) {
    if (name == keyName) return std::string(label);
  }
  return std::string(keyName);
}

}  // namespace vantrel
