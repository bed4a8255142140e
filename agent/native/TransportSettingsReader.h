#pragma once
// Reads the VANTREL_ tuning variables of the streaming transports by one
// set of rules: integers untrimmed and clamped, switch words, trimmed
// lower-cased texts.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "core/util/DecimalInteger.h"
#include "core/util/Environment.h"
#include "core/util/SwitchWord.h"
#include "core/util/Text.h"

namespace vantrel {

class TransportSettingsReader {
 public:
  explicit TransportSettingsReader(const EnvironmentLookup& environment) : environment_(environment) {}

  // Untrimmed decimal with an optional sign; absent, empty or unparsable
  // takes the default; a value is clamped.
  std::int64_t integer(std::string_view name, std::int64_t fallback, std::int64_t low, std::int64_t high) const {
    return optionalInteger(name, low, high).value_or(fallback);
  }
  std::optional<std::int64_t> optionalInteger(std::string_view name, std::int64_t low, std::int64_t high) const {
    auto raw = environment_(name);
    if (!raw) return std::nullopt;
    auto parsed = signedDecimalInteger(*raw);
    if (!parsed) return std::nullopt;
    return std::clamp(*parsed, low, high);
  }
  bool switchValue(std::string_view name, bool fallback) const {
    auto raw = environment_(name);
    return parseSwitchWord(raw ? std::optional<std::string_view>(*raw) : std::nullopt).value_or(fallback);
  }
  // Trimmed and lower-cased; absent stays absent, empty stays empty.
  std::optional<std::string> text(std::string_view name) const {
    auto raw = environment_(name);
    if (!raw) return std::nullopt;
    return asciiLowercased(trimmedWhitespaceAndNewlines(*raw));
  }
  // A complete C-locale decimal, not trimmed.
  std::optional<double> number(std::string_view name) const {
    auto raw = environment_(name);
    if (!raw || raw->empty()) return std::nullopt;
    std::istringstream stream(*raw);
    stream.imbue(std::locale::classic());
    stream >> std::noskipws;
    double value = 0;
    stream >> value;
    if (stream.fail() || stream.peek() != std::char_traits<char>::eof()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }

 private:
  const EnvironmentLookup& environment_;
};

}  // namespace vantrel
