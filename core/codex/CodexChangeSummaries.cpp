// Change summaries read from what a shell command, a tool or a patch printed:
// diff statistics, per-file statistic lines and a patch tool's file list.
#include <limits>
#include <unordered_set>

#include "core/codex/CodexSessionIndexer.h"
#include "core/codex/CodexSessionText.h"
#include "core/util/DecimalInteger.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

using codexText::member;
using codexText::regex;
using codexText::trimmed;

namespace {

constexpr std::size_t kMaxChangedFiles = 8;

// Text split at "\n", empty pieces kept.
std::vector<std::string_view> linesOf(std::string_view text) { return splitKeepingEmpty(text, '\n'); }

std::string unifiedLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string filesChangedTitle(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " file changed" : " files changed");
}

// The pieces of `text` between occurrences of `separator`, empty ones kept.
std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view trimmedQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string codexFilesChangedTitle(std::int64_t count) { return filesChangedTitle(count); }

std::int64_t codexSaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::optional<CodexTranscriptChangeSummary> CodexSessionIndexer::changeSummary(
    std::string_view input, const std::optional<std::string>& timestamp, std::int64_t lineNumber,
    const std::string& source) {
  const std::string text = unifiedLineEnds(input);
  if (trimmed(text).empty()) return std::nullopt;
  // Each pattern needs its literal word: texts without it cannot match.
  auto figure = [&](std::string_view word, std::string_view pattern) -> std::optional<std::int64_t> {
    if (text.find(word) == std::string::npos) return std::nullopt;
    return firstMatchedInteger(pattern, text);
  };
  auto filesChanged = figure("changed", R"re((\d+)\s+files?\s+changed)re");
  auto insertions = figure("insertion", R"re((\d+)\s+insertions?\(\+\))re");
  auto deletions = figure("deletion", R"re((\d+)\s+deletions?\(-\))re");

  std::vector<CodexTranscriptFileChange> candidates;
  for (std::string_view line : linesOf(text)) {
    if (auto change = lineFileChange(line)) candidates.push_back(std::move(*change));
  }
  for (std::string& path : updatedFileList(text)) {
    candidates.push_back({std::move(path), std::nullopt, std::nullopt, std::nullopt});
  }
  std::vector<CodexTranscriptFileChange> fileChanges = uniqueFileChanges(candidates);
  std::vector<std::string> paths;
  for (const auto& change : fileChanges) paths.push_back(change.path);
  std::vector<std::string> files = uniquePaths(paths);

  if (filesChanged ? *filesChanged < 1 : files.empty()) return std::nullopt;
  const std::int64_t count = filesChanged ? *filesChanged : static_cast<std::int64_t>(files.size());
  const std::string number = std::to_string(lineNumber);
  std::string id = "change-" + (timestamp ? *timestamp : "line-" + number) + "-" + number;
  return CodexTranscriptChangeSummary::make(std::move(id), filesChangedTitle(count), count, insertions, deletions,
                                            std::move(files), std::move(fileChanges), source);
}

std::optional<std::int64_t> CodexSessionIndexer::firstMatchedInteger(std::string_view pattern, std::string_view text) {
  auto match = regex(pattern).firstMatch(text);
  if (!match) return std::nullopt;
  std::string_view matched = match->text(text);
  auto digits = regex(R"(\d+)").firstMatch(matched);
  if (!digits) return std::nullopt;
  std::string_view run = digits->text(matched);
  // Only ASCII digits parse as a number; other decimal digits give none.
  if (run.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return signedDecimalInteger(run);
}

std::vector<std::string> CodexSessionIndexer::updatedFileList(std::string_view text) {
  std::vector<std::string> paths;
  bool inList = false;
  for (std::string_view line : linesOf(text)) {
    if (caseFoldedContains(line, "updated the following files")) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    std::string_view t = trimmed(line);
    if (t.empty()) {
      inList = false;
      continue;
    }
    for (std::string_view prefix : {"A ", "M ", "D ", "R ", "C "}) {
      if (t.starts_with(prefix)) {
        paths.emplace_back(trimmedSpacesAndTabs(t.substr(2)));
        break;
      }
    }
  }
  return paths;
}

std::optional<CodexTranscriptFileChange> CodexSessionIndexer::lineFileChange(std::string_view line) {
  if (auto change = numstatFileChange(line)) return change;
  if (auto change = plusMinusFileChange(line)) return change;
  std::size_t bar = line.find(" | ");
  if (bar == std::string_view::npos || caseFoldedContains(line, "files changed")) return std::nullopt;
  std::string_view path = trimmedQuotes(trimmed(line.substr(0, bar)));
  if (path.empty() || path.front() == '[') return std::nullopt;
  auto [insertions, deletions] = diffstatBarCounts(line);
  return CodexTranscriptFileChange{std::string(path), insertions, deletions, std::nullopt};
}

std::optional<CodexTranscriptFileChange> CodexSessionIndexer::numstatFileChange(std::string_view line) {
  std::vector<std::string_view> pieces = splitKeepingEmpty(line, '\t');
  if (pieces.size() < 3 || pieces[0].empty() || pieces[1].empty()) return std::nullopt;
  auto insertions = signedDecimalInteger(pieces[0]);
  auto deletions = signedDecimalInteger(pieces[1]);
  if (!insertions || !deletions) return std::nullopt;
  std::string path(pieces[2]);
  for (std::size_t i = 3; i < pieces.size(); ++i) path.append("\t").append(pieces[i]);
  std::string_view t = trimmed(path);
  if (t.empty()) return std::nullopt;
  return CodexTranscriptFileChange{std::string(t), insertions, deletions, std::nullopt};
}

std::optional<CodexTranscriptFileChange> CodexSessionIndexer::plusMinusFileChange(std::string_view line) {
  std::string_view t = trimmed(line);
  auto counts = plusMinusCounts(t);
  if (!counts) return std::nullopt;
  std::string rest(t);
  if (auto tail = regex(R"(\s+\+\d+\s+-\d+\s*$)").firstMatch(t)) rest.erase(tail->start, tail->end - tail->start);
  std::string_view path = trimmed(rest);
  if (path.empty() || path.find_first_of("/.") == std::string_view::npos) return std::nullopt;
  return CodexTranscriptFileChange{std::string(path), counts->first, counts->second, std::nullopt};
}

std::optional<CodexSessionIndexer::LineCounts> CodexSessionIndexer::plusMinusCounts(std::string_view text) {
  if (text.find('+') == std::string_view::npos) return std::nullopt;
  auto match = regex(R"(\+\d+\s+-\d+)").firstMatch(text);
  if (!match) return std::nullopt;
  std::vector<std::string_view> pieces;
  for (std::string_view piece : splitKeepingEmpty(match->text(text), ' ')) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  if (pieces.size() != 2) return std::nullopt;
  auto number = [](std::string_view piece) -> std::optional<std::int64_t> {
    piece.remove_prefix(1);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return signedDecimalInteger(piece);
  };
  return LineCounts{number(pieces[0]), number(pieces[1])};
}

CodexSessionIndexer::LineCounts CodexSessionIndexer::diffstatBarCounts(std::string_view line) {
  if (auto counts = plusMinusCounts(line)) return *counts;
  std::vector<std::string_view> pieces = splitAt(line, " | ");
  if (pieces.size() < 2) return {};
  std::int64_t plus = 0, minus = 0;
  for (char c : pieces[1]) {
    if (c == '+') ++plus;
    if (c == '-') ++minus;
  }
  return {plus > 0 ? std::optional<std::int64_t>(plus) : std::nullopt,
          minus > 0 ? std::optional<std::int64_t>(minus) : std::nullopt};
}

std::vector<CodexTranscriptFileChange> CodexSessionIndexer::uniqueFileChanges(
    const std::vector<CodexTranscriptFileChange>& changes) {
  std::vector<CodexTranscriptFileChange> kept;
  std::unordered_set<std::string> seen;
  for (const auto& change : changes) {
    std::string path(trimmed(change.path));
    if (path.empty() || !seen.insert(path).second) continue;
    CodexTranscriptFileChange copy = change;
    copy.path = std::move(path);
    kept.push_back(std::move(copy));
    if (kept.size() == kMaxChangedFiles) break;
  }
  return kept;
}

std::vector<std::string> CodexSessionIndexer::uniquePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& raw : paths) {
    std::string path(trimmed(raw));
    if (path.empty() || !seen.insert(path).second) continue;
    kept.push_back(std::move(path));
    if (kept.size() == kMaxChangedFiles) break;
  }
  return kept;
}

CodexTranscriptFileChange CodexSessionIndexer::patchFileChange(const std::string& path,
                                                               const json::ValueReader& changes) {
  CodexTranscriptFileChange change{path, std::nullopt, std::nullopt, std::nullopt};
  CodexMember entry = member(changes, path);
  if (!entry || !entry->isObject()) return change;
  CodexMember type = member(*entry, "type");
  if (type && type->isString()) change.status = type->string();
  CodexMember diff = member(*entry, "unified_diff");
  if (diff && diff->isString()) {
    auto [added, removed] = unifiedDiffCounts(diff->string());
    change.insertions = added;
    change.deletions = removed;
  }
  return change;
}

std::pair<std::int64_t, std::int64_t> CodexSessionIndexer::unifiedDiffCounts(std::string_view diff) {
  std::int64_t added = 0, removed = 0;
  for (std::string_view line : linesOf(diff)) {
    if (line.starts_with("+++") || line.starts_with("---")) continue;
    if (line.starts_with('+'))
      ++added;
    else if (line.starts_with('-'))
      ++removed;
  }
  return {added, removed};
}

CodexSessionIndexer::LineTotals CodexSessionIndexer::lineTotals(const std::vector<CodexTranscriptFileChange>& changes) {
  LineTotals totals;
  for (const auto& change : changes) {
    totals.insertions = codexSaturatingAdd(totals.insertions, change.insertions.value_or(0));
    totals.deletions = codexSaturatingAdd(totals.deletions, change.deletions.value_or(0));
    if (change.insertions || change.deletions) totals.anyCounts = true;
  }
  return totals;
}

}  // namespace vantrel
