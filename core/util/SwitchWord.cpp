#include "core/util/SwitchWord.h"

#include <array>

namespace vantrel {

namespace {

enum class WordKind {
  word,     // known to every reader
  letter,   // only to parseSwitchWordOrLetter
  spelled,  // an off word the off-words-only switch does not know
};

struct SwitchWordEntry {
  std::string_view text;
  bool on;
  WordKind kind;
};

constexpr std::array<SwitchWordEntry, 12> kSwitchWords = {{
    {"1", true, WordKind::word},
    {"true", true, WordKind::word},
    {"yes", true, WordKind::word},
    {"on", true, WordKind::word},
    {"enabled", true, WordKind::word},
    {"y", true, WordKind::letter},
    {"0", false, WordKind::word},
    {"false", false, WordKind::word},
    {"no", false, WordKind::word},
    {"off", false, WordKind::word},
    {"disabled", false, WordKind::spelled},
    {"n", false, WordKind::letter},
}};

const SwitchWordEntry* findWord(std::string_view word) {
  for (const auto& entry : kSwitchWords) {
    if (entry.text == word) return &entry;
  }
  return nullptr;
}

std::string normalized(std::string_view text) { return asciiLowercased(trimmedWhitespaceAndNewlines(text)); }

}  // namespace

std::optional<bool> parseSwitchWord(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const SwitchWordEntry* entry = findWord(normalized(*text));
  if (!entry || entry->kind == WordKind::letter) return std::nullopt;
  return entry->on;
}

std::optional<bool> parseSwitchWordOrLetter(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const SwitchWordEntry* entry = findWord(normalized(*text));
  if (!entry) return std::nullopt;
  return entry->on;
}

bool isOnUnlessOffWord(std::optional<std::string_view> text) {
  if (!text) return false;
  const std::string word = normalized(*text);
  if (word.empty()) return false;
  const SwitchWordEntry* entry = findWord(word);
  return !(entry && !entry->on && entry->kind == WordKind::word);
}

}  // namespace vantrel
