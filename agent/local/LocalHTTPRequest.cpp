#include "agent/local/LocalHTTPRequest.h"

#include <limits>

#include "core/util/Text.h"

namespace vantrel {

const std::string* LocalHTTPRequest::header(std::string_view name) const {
  auto found = headers.find(asciiLowercased(name));
  return found == headers.end() ? nullptr : &found->second;
}

std::optional<std::string> LocalHTTPRequest::headerValue(std::string_view name) const {
  if (const std::string* value = header(name)) return *value;
  return std::nullopt;
}

const std::string* LocalHTTPRequest::queryItem(std::string_view name) const {
  auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> LocalHTTPRequest::queryInteger(std::string_view name) const {
  const std::string* value = queryItem(name);
  return value ? signedDecimalInteger(*value) : std::nullopt;
}

std::optional<std::int64_t> signedDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated negative so the most negative value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

}  // namespace vantrel
