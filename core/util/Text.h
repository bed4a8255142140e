#pragma once
// Text helpers. Trimming as peers do it: Unicode white space and line breaks (space
// separators, U+0009 to U+000D, U+0085, U+2028, U+2029), not just ASCII.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The text without white space and line breaks at either end. Invalid UTF-8
// is left in place (it is never white space).
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// The trimmed text as a string of its own.
inline std::string trimmedString(std::string_view text) { return std::string(trimmedWhitespaceAndNewlines(text)); }

// The text without spaces and tabs at either end (HTTP's optional white space).
std::string_view trimmedSpacesAndTabs(std::string_view text);

// Equal when the texts differ only in the case of ASCII letters.
bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b);

// Present and not empty.
inline bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

// True when `part` occurs anywhere in `text`.
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// ASCII letters lower-cased, every other byte kept.
std::string asciiLowercased(std::string_view text);
// ASCII letters upper-cased, every other byte kept.
std::string asciiUppercased(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text);

// The pieces between separators, empty ones kept: "a..b" gives "a", "", "b";
// "" gives one empty piece.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);

// The parts with `separator` between each two.
std::string joinedWith(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace vantrel
