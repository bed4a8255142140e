#include "controller/screens/CodexTranscript.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <utility>

#include "core/util/ISO8601.h"
#include "core/util/RelativeTimeText.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

std::string_view rawValue(CodexTextStyle style) {
  switch (style) {
    case CodexTextStyle::caption2: return "caption2";
    case CodexTextStyle::caption: return "caption";
    case CodexTextStyle::callout: return "callout";
    case CodexTextStyle::body: return "body";
  }
  return "caption";
}

CodexTextStyle detailFont(CodexTranscriptTextSize size) {
  switch (size) {
    case CodexTranscriptTextSize::small: return CodexTextStyle::caption2;
    case CodexTranscriptTextSize::medium: return CodexTextStyle::caption;
    case CodexTranscriptTextSize::large: return CodexTextStyle::callout;
    case CodexTranscriptTextSize::extraLarge: return CodexTextStyle::body;
  }
  return CodexTextStyle::caption;
}

std::string timeOfDayText(std::chrono::system_clock::time_point time, const char* locale, const char* timeZone) {
  const icu::Locale where = locale ? icu::Locale(locale) : icu::Locale::getDefault();
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where));
  if (!format) return {};
  if (timeZone) format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Tool activity cards.

namespace {

struct ToolCategory {
  std::string_view category;
  std::string_view symbol;
  CodexColor accent;
};

constexpr CodexColor kNeutralToolAccent{false, 1, 1, 1, 0.68};
constexpr CodexColor kImageToolAccent{false, 1.0, 0.58, 0.84, 1};
constexpr CodexColor kLookupToolAccent{false, 0.5, 0.78, 1.0, 1};

constexpr std::array<ToolCategory, 15> kToolCategories{{
    {"shell", "terminal", {false, 0.58, 0.86, 1.0, 1}},
    {"edit", "pencil.and.scribble", kCodexStatusGreen},
    {"agent", "person.2.wave.2.fill", kCodexOrange},
    {"plan", "checklist", {false, 0.78, 0.86, 1.0, 1}},
    {"decision", "questionmark.bubble", {false, 0.98, 0.78, 0.42, 1}},
    {"goal", "target", {true, 1, 1, 1, 1}},
    {"plugin", "puzzlepiece.extension", {false, 0.7, 0.62, 1.0, 1}},
    {"automation", "clock.arrow.2.circlepath", {false, 1.0, 0.76, 0.36, 1}},
    {"image", "photo.on.rectangle.angled", kImageToolAccent},
    {"research", "globe", kLookupToolAccent},
    {"media", "photo", kImageToolAccent},
    {"resource", "externaldrive", kLookupToolAccent},
    {"browser", "safari", kLookupToolAccent},
    {"computer", "cursorarrow.click.2", {false, 0.0, 0.569, 1.0, 1}},
    {"tool-search", "magnifyingglass.circle", kNeutralToolAccent},
}};

const ToolCategory* toolCategory(std::string_view category) {
  for (const auto& entry : kToolCategories)
    if (entry.category == category) return &entry;
  return nullptr;
}

std::optional<std::string> shownPreview(const std::optional<std::string>& preview) {
  if (!preview || preview->empty()) return std::nullopt;
  return preview;
}

}  // namespace

std::string_view toolActivitySymbol(const CodexToolActivity& activity) {
  const auto* entry = toolCategory(activity.category);
  return entry ? entry->symbol : "wrench.and.screwdriver";
}

CodexColor toolActivityAccent(const CodexToolActivity& activity) {
  if (activity.isFailed()) return kCodexRed;
  const auto* entry = toolCategory(activity.category);
  return entry ? entry->accent : kNeutralToolAccent;
}

CodexToolCard toolActivityCard(const CodexToolActivity& activity) {
  return {activity.id,
          std::string(toolActivitySymbol(activity)),
          toolActivityAccent(activity),
          activity.displayName,
          capitalizedWords(activity.status),
          shownPreview(activity.inputPreview),
          shownPreview(activity.outputPreview)};
}

// Change summary cards.

std::optional<CodexLineCounts> lineCountsLabel(const std::optional<std::int64_t>& insertions,
                                               const std::optional<std::int64_t>& deletions) {
  if (!insertions && !deletions) return std::nullopt;
  return CodexLineCounts{"+" + std::to_string(insertions.value_or(0)), "-" + std::to_string(deletions.value_or(0))};
}

std::vector<CodexTranscriptFileChange> changeSummaryFiles(const CodexTranscriptChangeSummary& summary) {
  if (!summary.fileChanges.empty()) return summary.fileChanges;
  std::vector<CodexTranscriptFileChange> files;
  files.reserve(summary.files.size());
  for (const auto& path : summary.files) files.push_back({path, std::nullopt, std::nullopt, std::nullopt});
  return files;
}

std::string changeFileDisplayPath(std::string_view path) {
  static constexpr std::array<std::string_view, 7> kFolderMarkers = {"/apps/",  "/packages/", "/docs/", "/scripts/",
                                                                     "/tools/", "/server/",   "/web/"};
  const std::string_view trimmed = trimmedWhitespaceAndNewlines(path);
  for (const auto marker : kFolderMarkers) {
    const auto at = trimmed.find(marker);
    if (at != std::string_view::npos) return std::string(trimmed.substr(at + 1));
  }
  return std::string(trimmed);
}

CodexChangeCard changeSummaryCard(const CodexTranscriptChangeSummary& summary) {
  CodexChangeCard card;
  card.id = summary.id;
  card.title = summary.title;
  card.counts = lineCountsLabel(summary.insertions, summary.deletions);
  card.source = summary.source;
  const auto files = changeSummaryFiles(summary);
  const std::size_t shown = std::min(files.size(), kMaxChangeFileRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& file = files[i];
    card.files.push_back({file.path, changeFileDisplayPath(file.path), "Review changes for " + file.path,
                          lineCountsLabel(file.insertions, file.deletions), file.path != files[shown - 1].path});
  }
  const std::int64_t remaining = summary.filesChanged - static_cast<std::int64_t>(shown);
  if (shown > 0 && remaining >= 1)
    card.moreFilesText = "+" + std::to_string(remaining) + " more " + (remaining == 1 ? "file" : "files");
  return card;
}

std::string draftUndoRequest(const CodexTranscriptChangeSummary& summary) {
  std::string text = "Please undo the code changes from this change summary: " + summary.title + ".";
  if (summary.files.empty()) return text;
  text += "\n\nFiles:";
  for (const auto& path : summary.files) text += "\n- " + path;
  return text;
}

void applyDraftUndoRequest(CodexWorkspaceState& state, const CodexTranscriptChangeSummary& summary) {
  state.draftPrompt = draftUndoRequest(summary);
  state.selectedTab = CodexWorkspaceTab::chat;
  state.promptEditorFocused = true;
}

void reviewChangesOnLiveDesktop(CodexWorkspaceState& state) { state.selectedTab = CodexWorkspaceTab::live; }

// Messages and the section.

CodexTranscriptMessageCard transcriptMessageRow(const CodexTranscriptMessage& message,
                                                std::chrono::system_clock::time_point now) {
  CodexTranscriptMessageCard card;
  card.id = message.id;
  card.isUser = message.role == "user";
  card.symbol = card.isUser ? "person.crop.circle.fill" : "sparkles";
  card.name = card.isUser ? "You" : "Codex";
  card.headerColor = card.isUser ? CodexColor::accent() : CodexColor::white(0.64);
  card.background = card.isUser ? CodexColor::accent(0.12) : CodexColor::white(0.045);
  if (message.timestamp)
    if (const auto time = VantrelISO8601::parse(*message.timestamp))
      card.relativeTime = relativeTimeText(*time, now, /*shortUnits=*/true);
  card.displayText = message.sanitizedText();
  card.toolsTopPadding = card.displayText.empty() ? 0 : 3;
  for (const auto& tool : message.tools) card.tools.push_back(toolActivityCard(tool));
  for (const auto& change : message.changes) card.changes.push_back(changeSummaryCard(change));
  return card;
}

std::string_view rawValue(CodexTranscriptContent content) {
  switch (content) {
    case CodexTranscriptContent::loading: return "loading";
    case CodexTranscriptContent::messages: return "messages";
    case CodexTranscriptContent::empty: return "empty";
  }
  return "empty";
}

CodexTranscriptSection conversationTranscript(const CodexSessionSummary& conversation,
                                              const std::vector<CodexTranscriptMessage>& messages,
                                              bool isSessionLoading, const std::optional<CodexSessionSummary>& selected,
                                              std::chrono::system_clock::time_point now) {
  CodexTranscriptSection section;
  if (!messages.empty()) section.fromText = "from " + conversation.title;
  section.badgeTitle = conversation.isSubagent ? "Subagent" : "Main";
  section.badgeColor = conversation.isSubagent ? kCodexOrange : CodexColor::accent();
  if (isSessionLoading && selected && selected->id == conversation.id) {
    section.content = CodexTranscriptContent::loading;
  } else if (!messages.empty()) {
    section.content = CodexTranscriptContent::messages;
    for (const auto& message : messages) section.messages.push_back(transcriptMessageRow(message, now));
  } else {
    section.content = CodexTranscriptContent::empty;
  }
  return section;
}

bool isOpenableTranscriptLink(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = unicodeLowercased(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto") return !rest.empty();
  return (scheme == "http" || scheme == "https") && rest.size() > 2 && rest.substr(0, 2) == "//";
}

}  // namespace vantrel
