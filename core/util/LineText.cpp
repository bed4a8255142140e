#include "core/util/LineText.h"

#include "core/util/Text.h"

namespace vantrel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xf]);
}

// The code point of one valid UTF-8 sequence.
char32_t decodedCodePoint(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  char32_t point = sequence.size() == 2 ? lead & 0x1f : sequence.size() == 3 ? lead & 0x0f : lead & 0x07;
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    point = (point << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3f);
  }
  return point;
}

bool escapesCodePoint(char32_t point) {
  return (point >= 0x80 && point <= 0x9f) || point == 0x2028 || point == 0x2029 ||
         (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069);
}

void appendEscaped(std::string& out, std::string_view text, bool quoted) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\\' || (quoted && byte == '"')) {
        out.push_back('\\');
        out.push_back(static_cast<char>(byte));
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte < 0x20 || byte == 0x7f) {
        appendHexEscape(out, byte);
      } else {
        out.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    const std::string_view sequence = text.substr(i, length);
    if (length == 1 || sequence.size() < length || !isValidUTF8(sequence)) {
      appendHexEscape(out, byte);
      ++i;
      continue;
    }
    if (const char32_t point = decodedCodePoint(sequence); escapesCodePoint(point)) {
      std::string digits;
      for (char32_t rest = point; rest != 0; rest >>= 4) digits.insert(digits.begin(), kHexDigits[rest & 0xf]);
      out += "\\u{" + digits + "}";
    } else {
      out += sequence;
    }
    i += length;
  }
}

}  // namespace

std::string escapedLineText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

std::string quotedLineText(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  appendEscaped(out, text, true);
  out.push_back('"');
  return out;
}

}  // namespace vantrel
