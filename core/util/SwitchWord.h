#pragma once
// Text helpers for settings given as words: trimming as the settings and the
// environment need it, and the one on/off word list of the whole system. The
// readers below differ only in the words they know and in what unknown text
// means; each is named for that difference.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/Text.h"

namespace vantrel {

// Trimmed and lower-cased: "1", "true", "yes", "on", "enabled" → true;
// "0", "false", "no", "off", "disabled" → false; anything else, the empty
// text included, decides nothing; so does absent text.
std::optional<bool> parseSwitchWord(std::optional<std::string_view> text);

// The same words and the single letters "y" (true) and "n" (false).
std::optional<bool> parseSwitchWordOrLetter(std::optional<std::string_view> text);

// A switch that only off words turn off: absent, empty (after trimming),
// "0", "false", "no" and "off" → false; any other text, "disabled" included,
// → true.
bool isOnUnlessOffWord(std::optional<std::string_view> text);

}  // namespace vantrel
