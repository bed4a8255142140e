#pragma once
// Unicode-aware text operations on UTF-8, through ICU: user-perceived
// characters (extended grapheme clusters), localized ordering and folding,
// case mapping and the regular-expression white-space class. ICU stays in
// the .cpp file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// User-perceived characters (grapheme clusters) of UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);
// The first `count` grapheme clusters (all of the text when it has fewer).
std::string_view graphemePrefix(std::string_view utf8, std::size_t count);

// Localized, case-insensitive ordering of two texts (negative, 0, positive);
// differences of accents still count.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// Full Unicode lower-casing (root locale).
std::string unicodeLowercased(std::string_view text);
// Case-insensitive "contains", by full case folding of both texts.
bool caseFoldedContains(std::string_view haystack, std::string_view needle);
// First character upper case, all others lower case.
std::string capitalizedWord(std::string_view word);
// Each word capitalized so; words are delimited by spaces, tabs and line
// breaks, which stay as they are.
std::string capitalizedWords(std::string_view text);
// Folded without case and diacritics, keeping only letters, marks and
// numbers: "My-App" and "Café" give "myapp" and "cafe".
std::string foldedAlphanumericKey(std::string_view text);

// The regular-expression white-space class \s: tab, line feed, form feed,
// carriage return and the separators (Zs, Zl, Zp).
bool isRegexWhitespace(char32_t c);
// Every run of \s characters replaced by one space (nothing trimmed).
std::string collapsedRegexWhitespace(std::string_view text);

// An integer written for the locale (the default one when null), digits
// grouped: "1,234" in en_US, "1.234" in de_DE.
std::string localizedIntegerText(std::int64_t value, const char* locale = nullptr);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string decodedUTF8Replacing(std::string_view bytes);

// Splits at the newline characters U+000A to U+000D, U+0085, U+2028 and
// U+2029, keeping empty pieces. The text must be valid UTF-8.
template <class Visit>
void forEachNewlineSeparatedPiece(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (byte >= 0x0A && byte <= 0x0D)
      length = 1;
    else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
      length = 2;
    else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      length = 3;
    if (length == 0) {
      ++i;
      continue;
    }
    visit(text.substr(start, i - start));
    i += length;
    start = i;
  }
  visit(text.substr(start));
}

}  // namespace vantrel
