#pragma once
// ICU regular expressions over UTF-8 text, with byte offsets. A pattern is
// compiled once; each thread keeps its own matcher.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::codex {

struct RegexMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  // Group ranges by number (0 is the whole match); absent for a group that
  // took no part.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

  std::string_view text(std::string_view in) const { return in.substr(start, end - start); }
  std::optional<std::string_view> group(std::string_view in, std::size_t n) const {
    if (n >= groups.size() || !groups[n]) return std::nullopt;
    return in.substr(groups[n]->first, groups[n]->second - groups[n]->first);
  }
};

class Regex {
 public:
  // The pattern must compile; it is one of this program's own.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  std::optional<RegexMatch> firstMatch(std::string_view text) const;
  std::vector<RegexMatch> allMatches(std::string_view text) const;
  // Every match removed.
  std::string removingAll(std::string_view text) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel::codex
