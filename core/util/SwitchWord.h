#pragma once
// Text helpers for settings given as words: trimming as the settings and the
// environment need it, and the one on/off word list of the whole system.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/Text.h"

namespace vantrel {

// Trimmed and lower-cased: "1", "true", "yes", "on", "enabled" → true;
// "0", "false", "no", "off", "disabled" → false; anything else, the empty
// text included, decides nothing; so does absent text.
std::optional<bool> parseSwitchWord(std::optional<std::string_view> text);

}  // namespace vantrel
