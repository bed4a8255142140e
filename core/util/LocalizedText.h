#pragma once
// Comparisons of names as people read them, in the current locale (ICU).

#include <string>
#include <string_view>

namespace vantrel {

// Localized, case-insensitive ordering of two texts (negative, 0, positive);
// accents still count.
int localizedCaseInsensitiveCompare(const std::string& a, const std::string& b);

// The text folded without case and diacritics, keeping only letters and
// numbers ("Café-Mac.local" gives "cafemaclocal").
std::string foldedLettersAndNumbers(std::string_view text);

}  // namespace vantrel
