#include "core/codex/CodexTranscriptDisplay.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/codex/CodexSessionIndexer.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

constexpr std::size_t kMaxMergedFiles = 8;

struct Positioned {
  CodexTranscriptMessage message;
  std::size_t position;
  std::optional<VantrelISO8601::TimePoint> time;
};

bool transcriptMessagePrecedes(const Positioned& a, const Positioned& b) {
  if (a.time && b.time && *a.time != *b.time) return *a.time < *b.time;
  return a.position < b.position;
}

// A stable merge sort with the comparison as given: where timestamps are
// mixed it is no consistent order, so std::stable_sort's guarantees do not
// apply; this one only ever takes from the right run when it strictly precedes.
void mergeSort(std::vector<Positioned>& items) {
  if (items.size() < 2) return;
  std::vector<Positioned> buffer;
  buffer.reserve(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    buffer.clear();
    for (std::size_t left = 0; left < items.size(); left += 2 * width) {
      std::size_t mid = std::min(left + width, items.size());
      std::size_t right = std::min(left + 2 * width, items.size());
      std::size_t i = left, j = mid;
      while (i < mid && j < right) {
        if (transcriptMessagePrecedes(items[j], items[i]))
          buffer.push_back(std::move(items[j++]));
        else
          buffer.push_back(std::move(items[i++]));
      }
      while (i < mid) buffer.push_back(std::move(items[i++]));
      while (j < right) buffer.push_back(std::move(items[j++]));
    }
    items.swap(buffer);
  }
}

std::string sourceOf(const CodexTranscriptChangeSummary& summary) {
  return summary.source ? unicodeLowercased(*summary.source) : std::string();
}

}  // namespace

std::vector<CodexTranscriptMessage> displayableTranscriptMessages(const std::vector<CodexTranscriptMessage>& messages) {
  std::vector<Positioned> kept;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!messages[i].hasVisibleContent()) continue;
    std::optional<VantrelISO8601::TimePoint> time;
    if (messages[i].timestamp) time = VantrelISO8601::parse(*messages[i].timestamp);
    kept.push_back({messages[i], i, time});
  }
  mergeSort(kept);
  std::vector<CodexTranscriptMessage> sorted;
  sorted.reserve(kept.size());
  for (auto& item : kept) sorted.push_back(std::move(item.message));
  return sorted;
}

std::vector<CodexTranscriptMessage> collapsedForDisplay(const std::vector<CodexTranscriptMessage>& messages) {
  std::vector<CodexTranscriptMessage> sorted = displayableTranscriptMessages(messages);
  if (sorted.empty()) return {};
  std::vector<CodexTranscriptMessage> result;
  std::optional<CodexTranscriptMessage> pending;
  std::vector<CodexTranscriptChangeSummary> changes;
  std::vector<CodexToolActivity> tools;
  for (const auto& message : sorted) {
    if (message.role == "user") {
      if (pending) result.push_back(std::move(*pending));
      pending.reset();
      changes.clear();
      tools.clear();
      result.push_back(message);
    } else if (message.role == "assistant") {
      changes = mergeDisplayChanges(message.changes, changes);
      tools = mergeDisplayTools(message.tools, std::move(tools));
      pending = message;
      pending->changes = changes;
      pending->tools = tools;
    }
  }
  if (pending) result.push_back(std::move(*pending));
  if (result.empty()) result.push_back(sorted.back());
  return result;
}

std::vector<CodexToolActivity> mergeDisplayTools(const std::vector<CodexToolActivity>& added,
                                                 std::vector<CodexToolActivity> accumulated) {
  std::unordered_set<std::string> seen;
  for (const auto& tool : accumulated) seen.insert(tool.id);
  for (const auto& tool : added) {
    if (seen.insert(tool.id).second) accumulated.push_back(tool);
  }
  if (accumulated.size() > kMaxDisplayedToolActivities) {
    accumulated.erase(accumulated.begin(),
                      accumulated.end() - static_cast<std::ptrdiff_t>(kMaxDisplayedToolActivities));
  }
  return accumulated;
}

std::vector<CodexTranscriptChangeSummary> mergeDisplayChanges(
    const std::vector<CodexTranscriptChangeSummary>& added,
    const std::vector<CodexTranscriptChangeSummary>& accumulated) {
  if (added.empty()) return accumulated;
  std::vector<CodexTranscriptChangeSummary> combined = accumulated;
  combined.insert(combined.end(), added.begin(), added.end());
  std::vector<CodexTranscriptChangeSummary> patches;
  for (const auto& summary : combined) {
    if (sourceOf(summary) == "patch") patches.push_back(summary);
  }
  if (patches.size() >= 2) {
    if (auto merged = mergePatchChangeSummaries(patches)) return {std::move(*merged)};
  }
  if (auto best = mostInformativeChangeSummary(combined)) return {std::move(*best)};
  return {};
}

std::int64_t changeSummaryScore(const CodexTranscriptChangeSummary& summary) {
  static const std::map<std::string, std::int64_t> kWeights{
      {"patch", 1000000}, {"commit", 900000}, {"tool", 300000}, {"command", 200000}};
  std::int64_t score = 0;
  if (auto weight = kWeights.find(sourceOf(summary)); weight != kWeights.end()) score = weight->second;
  if (summary.insertions || summary.deletions) score += 10000;
  score = codexSaturatingAdd(score, 1000 * static_cast<std::int64_t>(summary.fileChanges.size()));
  std::int64_t files = 0;
  if (__builtin_mul_overflow(summary.filesChanged, std::int64_t{100}, &files)) {
    files =
        summary.filesChanged > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  score = codexSaturatingAdd(score, files);
  std::int64_t lines = codexSaturatingAdd(summary.insertions.value_or(0), summary.deletions.value_or(0));
  return codexSaturatingAdd(score, std::min<std::int64_t>(lines, 99));
}

std::optional<CodexTranscriptChangeSummary> mostInformativeChangeSummary(
    const std::vector<CodexTranscriptChangeSummary>& summaries) {
  const CodexTranscriptChangeSummary* best = nullptr;
  std::int64_t bestScore = 0;
  for (const auto& summary : summaries) {
    std::int64_t score = changeSummaryScore(summary);
    if (!best || score >= bestScore) {
      best = &summary;
      bestScore = score;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<CodexTranscriptChangeSummary> mergePatchChangeSummaries(
    const std::vector<CodexTranscriptChangeSummary>& summaries) {
  std::vector<std::string> ids;
  std::map<std::string, CodexTranscriptFileChange> byPath;
  std::vector<std::string> order;
  std::int64_t insertions = 0, deletions = 0;
  bool counts = false;
  for (const auto& summary : summaries) {
    ids.push_back(summary.id);
    std::vector<CodexTranscriptFileChange> entries = summary.fileChanges;
    if (entries.empty()) {
      for (const auto& path : summary.files) entries.push_back({path, std::nullopt, std::nullopt, std::nullopt});
    }
    if (entries.empty()) {
      insertions = codexSaturatingAdd(insertions, summary.insertions.value_or(0));
      deletions = codexSaturatingAdd(deletions, summary.deletions.value_or(0));
      if (summary.insertions || summary.deletions) counts = true;
      continue;
    }
    for (const auto& entry : entries) {
      std::string path(trimmedWhitespaceAndNewlines(entry.path));
      if (path.empty()) continue;
      auto [slot, inserted] =
          byPath.try_emplace(path, CodexTranscriptFileChange{path, std::nullopt, std::nullopt, entry.status});
      if (inserted) order.push_back(path);
      CodexTranscriptFileChange& merged = slot->second;
      if (entry.insertions || entry.deletions) {
        merged.insertions = codexSaturatingAdd(merged.insertions.value_or(0), entry.insertions.value_or(0));
        merged.deletions = codexSaturatingAdd(merged.deletions.value_or(0), entry.deletions.value_or(0));
        insertions = codexSaturatingAdd(insertions, entry.insertions.value_or(0));
        deletions = codexSaturatingAdd(deletions, entry.deletions.value_or(0));
        counts = true;
      }
      if (!merged.status) merged.status = entry.status;
    }
  }
  std::vector<CodexTranscriptFileChange> changes;
  for (const auto& path : order) changes.push_back(byPath[path]);
  std::int64_t count = static_cast<std::int64_t>(changes.size());
  if (count == 0) {
    for (const auto& summary : summaries) count = std::max(count, summary.filesChanged);
    if (count < 1) return std::nullopt;
  }
  CodexTranscriptChangeSummary merged;
  merged.id = "patch-batch-" + std::to_string(summaries.size()) + "-" + ids.front() + "-" + ids.back();
  merged.title = codexFilesChangedTitle(count);
  merged.filesChanged = count;
  if (counts) {
    merged.insertions = insertions;
    merged.deletions = deletions;
  }
  for (std::size_t i = 0; i < order.size() && i < kMaxMergedFiles; ++i) merged.files.push_back(order[i]);
  if (changes.size() > kMaxMergedFiles) changes.resize(kMaxMergedFiles);
  merged.fileChanges = std::move(changes);
  merged.source = "Patch";
  return merged;
}

}  // namespace vantrel
