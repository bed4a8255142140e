#include "core/util/SwitchWord.h"

#include <array>
#include <cstdint>

namespace vantrel {

namespace {

bool isWhitespaceOrNewline(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point that starts at `at`, with its length; malformed bytes read
// as themselves (length 1) and never count as white space.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || at + length > text.size()) return {lead < 0x80 ? lead : 0xFFFD, 1};
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return {c, length};
}

// Start of the code point that ends just before `end`.
std::size_t previousStart(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, length] = decodeAt(text, begin);
    if (!isWhitespaceOrNewline(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previousStart(text, end);
    if (start < begin) start = begin;
    auto [c, length] = decodeAt(text, start);
    if (start + length != end || !isWhitespaceOrNewline(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<bool> parseSwitchWord(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kOn = {"1", "true", "yes", "on", "enabled"};
  static constexpr std::array<std::string_view, 5> kOff = {"0", "false", "no", "off", "disabled"};
  std::string word = asciiLowercased(trimmingWhitespaceAndNewlines(*text));
  for (auto on : kOn) {
    if (word == on) return true;
  }
  for (auto off : kOff) {
    if (word == off) return false;
  }
  return std::nullopt;
}

}  // namespace vantrel
