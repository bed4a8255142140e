#include "core/util/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "core/util/Text.h"

namespace vantrel {
namespace {

bool isASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

icu::UnicodeString unicodeFrom(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8From(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Break iterators and collators are not shared between threads: each thread
// keeps its own.
icu::BreakIterator* characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return breaks.get();
}

icu::Collator* caseInsensitiveCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale (en_US_POSIX to ICU) orders by code point, upper case
    // apart from lower case: it names no language, so the root order serves.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    made->setStrength(icu::Collator::SECONDARY);  // case-insensitive, accents still count
    return made;
  }();
  return collator.get();
}

// Runs `walk` with the break iterator set to the text's character
// boundaries; false when ICU could not provide one.
template <class Walk>
bool walkCharacterBreaks(std::string_view utf8, Walk&& walk) {
  icu::BreakIterator* breaks = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  const bool usable = U_SUCCESS(status) && breaks;
  if (usable) {
    breaks->setText(&text, status);
    walk(*breaks);
    // Leave the iterator holding nothing of this text.
    UText empty = UTEXT_INITIALIZER;
    utext_openUTF8(&empty, "", 0, &status);
    breaks->setText(&empty, status);
    utext_close(&empty);
  }
  utext_close(&text);
  return usable;
}

// Byte offset just past the first `count` grapheme clusters; npos when the
// text has no more than `count` of them.
std::size_t graphemeBoundary(std::string_view utf8, std::size_t count) {
  if (isASCII(utf8) && utf8.find("\r\n") == std::string_view::npos) {
    return utf8.size() > count ? count : std::string_view::npos;
  }
  std::size_t result = std::string_view::npos;
  walkCharacterBreaks(utf8, [&](icu::BreakIterator& breaks) {
    int32_t boundary = breaks.first();
    for (std::size_t seen = 0; seen < count && boundary != icu::BreakIterator::DONE; ++seen) boundary = breaks.next();
    if (boundary != icu::BreakIterator::DONE && static_cast<std::size_t>(boundary) < utf8.size()) {
      result = static_cast<std::size_t>(boundary);
    }
  });
  return result;
}

}  // namespace

std::size_t graphemeCount(std::string_view utf8) {
  if (isASCII(utf8)) {
    std::size_t pairs = 0;
    for (std::size_t at = utf8.find("\r\n"); at != std::string_view::npos; at = utf8.find("\r\n", at + 2)) ++pairs;
    return utf8.size() - pairs;
  }
  std::size_t count = 0;
  const bool walked = walkCharacterBreaks(utf8, [&](icu::BreakIterator& breaks) {
    breaks.first();
    while (breaks.next() != icu::BreakIterator::DONE) ++count;
  });
  return walked ? count : static_cast<std::size_t>(unicodeFrom(utf8).countChar32());
}

std::string_view graphemePrefix(std::string_view utf8, std::size_t count) {
  std::size_t boundary = graphemeBoundary(utf8, count);
  return boundary == std::string_view::npos ? utf8 : utf8.substr(0, boundary);
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  icu::Collator* collator = caseInsensitiveCollator();
  if (!collator) return a < b ? -1 : (a > b ? 1 : 0);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a < b ? -1 : (a > b ? 1 : 0);
  return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

std::string localizedIntegerText(std::int64_t value, const char* locale) {
  const icu::Locale where = locale ? icu::Locale(locale) : icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(where, status));
  if (U_FAILURE(status) || !format) return std::to_string(value);
  format->setGroupingUsed(true);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(value), text);
  std::string digits;
  text.toUTF8String(digits);
  return digits;
}

std::string unicodeLowercased(std::string_view text) {
  if (isASCII(text)) return asciiLowercased(text);
  return utf8From(unicodeFrom(text).toLower(icu::Locale::getRoot()));
}

bool caseFoldedContains(std::string_view haystack, std::string_view needle) {
  if (isASCII(haystack) && isASCII(needle)) {
    return asciiLowercased(haystack).find(asciiLowercased(needle)) != std::string::npos;
  }
  icu::UnicodeString h = unicodeFrom(haystack).foldCase();
  icu::UnicodeString n = unicodeFrom(needle).foldCase();
  return h.indexOf(n) >= 0;
}

std::string capitalizedWord(std::string_view word) {
  icu::UnicodeString text = unicodeFrom(word);
  if (text.isEmpty()) return {};
  const UChar32 first = text.char32At(0);
  const int32_t firstLength = U16_LENGTH(first);
  icu::UnicodeString head(u_toupper(first));
  icu::UnicodeString rest = text.tempSubString(firstLength);
  rest.toLower(icu::Locale::getRoot());
  return utf8From(head + rest);
}

std::string capitalizedWords(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \t\n\r\f\v", start), text.size());
    out += capitalizedWord(text.substr(start, end - start));
    if (end == text.size()) break;
    out += text[end];
    start = end + 1;
  }
  return out;
}

std::string foldedAlphanumericKey(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString folded = unicodeFrom(text).foldCase();
  if (nfd && U_SUCCESS(status)) folded = nfd->normalize(folded, status);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < folded.length();) {
    UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    const int32_t mask = U_MASK(u_charType(c));
    if (mask & U_GC_MN_MASK) continue;  // the diacritics that decomposition split off
    if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) kept.append(c);
  }
  return utf8From(kept);
}

bool isRegexWhitespace(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return true;
  if (c < 0x80) return false;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string collapsedRegexWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && isRegexWhitespace(static_cast<char32_t>(c))) {
      if (!inRun) out += ' ';
      inRun = true;
      continue;
    }
    inRun = false;
    out.append(text.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string decodedUTF8Replacing(std::string_view bytes) {
  if (isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Windows of session files stay far below 2 GiB; what lies beyond is not decoded.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), std::numeric_limits<int32_t>::max()));
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

}  // namespace vantrel
