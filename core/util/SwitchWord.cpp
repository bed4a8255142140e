#include "core/util/SwitchWord.h"

#include <array>
#include <cstdint>

namespace vantrel {

std::optional<bool> parseSwitchWord(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kOn = {"1", "true", "yes", "on", "enabled"};
  static constexpr std::array<std::string_view, 5> kOff = {"0", "false", "no", "off", "disabled"};
  std::string word = asciiLowercased(trimmedWhitespaceAndNewlines(*text));
  for (auto on : kOn) {
    if (word == on) return true;
  }
  for (auto off : kOff) {
    if (word == off) return false;
  }
  return std::nullopt;
}

}  // namespace vantrel
