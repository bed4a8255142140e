#include "core/codex/CodexRegex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstdlib>
#include <map>

namespace vantrel::codex {

struct Regex::State {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern) : state_(std::make_unique<State>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  state_->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
      parseError, status));
  if (U_FAILURE(status)) std::abort();  // a fault of this program, not of any input
}

Regex::~Regex() = default;

namespace {

// Runs `visit` for each match of `pattern` in `text`, in order, until it
// returns false.
template <class Visit>
void eachMatch(const icu::RegexPattern& pattern, std::string_view text, Visit&& visit) {
  thread_local std::map<const icu::RegexPattern*, std::unique_ptr<icu::RegexMatcher>> matchers;
  UErrorCode status = U_ZERO_ERROR;
  auto& matcher = matchers[&pattern];
  if (!matcher) {
    matcher.reset(pattern.matcher(status));
    if (U_FAILURE(status) || !matcher) {
      matcher.reset();
      return;
    }
  }
  UText utext = UTEXT_INITIALIZER;
  utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    utext_close(&utext);
    return;
  }
  matcher->reset(&utext);
  while (matcher->find(status) && U_SUCCESS(status)) {
    RegexMatch match;
    match.start = static_cast<std::size_t>(matcher->start64(status));
    match.end = static_cast<std::size_t>(matcher->end64(status));
    const int32_t groups = matcher->groupCount();
    match.groups.resize(static_cast<std::size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g) {
      int64_t s = matcher->start64(g, status);
      int64_t e = matcher->end64(g, status);
      if (U_SUCCESS(status) && s >= 0 && e >= s) {
        match.groups[static_cast<std::size_t>(g)] =
            std::make_pair(static_cast<std::size_t>(s), static_cast<std::size_t>(e));
      }
    }
    if (!visit(match)) break;
  }
  UText empty = UTEXT_INITIALIZER;
  utext_openUTF8(&empty, "", 0, &status);
  matcher->reset(&empty);
  utext_close(&empty);
  utext_close(&utext);
}

}  // namespace

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
  std::optional<RegexMatch> found;
  eachMatch(*state_->pattern, text, [&](const RegexMatch& match) {
    found = match;
    return false;
  });
  return found;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
  std::vector<RegexMatch> found;
  eachMatch(*state_->pattern, text, [&](const RegexMatch& match) {
    found.push_back(match);
    return true;
  });
  return found;
}

std::string Regex::removingAll(std::string_view text) const {
  std::string out;
  std::size_t copied = 0;
  eachMatch(*state_->pattern, text, [&](const RegexMatch& match) {
    out.append(text.substr(copied, match.start - copied));
    copied = match.end;
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

}  // namespace vantrel::codex
