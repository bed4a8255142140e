#pragma once
// Text helpers for settings given as words: trimming as the settings and the
// environment need it, and the one on/off word list of the whole system.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Drops Unicode white space and line breaks (tab, LF, VT, FF, CR, NEL, the
// space separators, U+2028, U+2029) from both ends of UTF-8 text.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// ASCII letters lowered; other bytes kept. The words compared after it are
// ASCII, so wider case mapping could not make another one match.
std::string asciiLowercased(std::string_view text);

// Trimmed and lower-cased: "1", "true", "yes", "on", "enabled" → true;
// "0", "false", "no", "off", "disabled" → false; anything else, the empty
// text included, decides nothing; so does absent text.
std::optional<bool> parseSwitchWord(std::optional<std::string_view> text);

}  // namespace vantrel
