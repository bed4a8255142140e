#include "controller/screens/KeyToolbars.h"

#include <algorithm>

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

}  // namespace vantrel
