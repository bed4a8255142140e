#pragma once
// A transcript as it is shown: empty messages dropped, the rest in time
// order, and every run of assistant messages between two user messages
// folded into its last message, carrying the run's tool activity (no
// repeats, at most 16) and one change summary for the whole run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/codex/CodexRecords.h"

namespace vantrel {

inline constexpr std::size_t kMaxDisplayedToolActivities = 16;

std::vector<CodexTranscriptMessage> collapsedForDisplay(const std::vector<CodexTranscriptMessage>& messages);

// The steps of the collapse.
std::vector<CodexTranscriptMessage> displayableTranscriptMessages(const std::vector<CodexTranscriptMessage>& messages);
std::vector<CodexToolActivity> mergeDisplayTools(const std::vector<CodexToolActivity>& added,
                                                 std::vector<CodexToolActivity> accumulated);
std::vector<CodexTranscriptChangeSummary> mergeDisplayChanges(
    const std::vector<CodexTranscriptChangeSummary>& added,
    const std::vector<CodexTranscriptChangeSummary>& accumulated);
std::optional<CodexTranscriptChangeSummary> mergePatchChangeSummaries(
    const std::vector<CodexTranscriptChangeSummary>& summaries);
std::optional<CodexTranscriptChangeSummary> mostInformativeChangeSummary(
    const std::vector<CodexTranscriptChangeSummary>& summaries);
std::int64_t changeSummaryScore(const CodexTranscriptChangeSummary& summary);

}  // namespace vantrel
