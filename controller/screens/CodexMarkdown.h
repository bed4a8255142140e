#pragma once
// A Codex message's text as the transcript shows it: a small line-based
// parser into blocks (fenced code, headings, bullet and numbered items,
// paragraphs, with the blank lines before each), and the inline markup of a
// block's text as styled runs. Code spans between backticks are styled here;
// the text around them goes through md4c, CommonMark inline syntax only.
// Qt-free; the transcript's text is host data, so nothing here yields HTML.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/screens/CodexWorkspace.h"

namespace vantrel {

struct CodexMarkdownBlock {
  enum class Kind { paragraph, bullet, numbered, heading, code };

  // Position in the message: 0 for the first block, counting up.
  int id = 0;
  Kind kind = Kind::paragraph;
  // The text of every kind (a paragraph's lines joined by line feeds).
  std::string text;
  // Bullet items: true for "[x] ", false for "[ ] ", absent without a box.
  std::optional<bool> checked;
  // Bullet and numbered items, 0 to 4.
  int indentLevel = 0;
  // Numbered items: the number and its period.
  std::string prefix;
  // Headings, 1 to 3.
  int level = 0;
  // Blank lines since the previous block; 0 for the first.
  int leadingBlankLines = 0;

  friend bool operator==(const CodexMarkdownBlock&, const CodexMarkdownBlock&) = default;
};

std::string_view rawValue(CodexMarkdownBlock::Kind kind);

// Never empty: a text that yields no block is one paragraph holding it as given.
std::vector<CodexMarkdownBlock> parseCodexMarkdown(std::string_view text);

// One piece of a block's text: a code span's content, or text to read as markdown.
struct CodexInlineSegment {
  bool code = false;
  std::string text;
  friend bool operator==(const CodexInlineSegment&, const CodexInlineSegment&) = default;
};
// Code spans between single backticks; an unmatched backtick and two
// adjacent ones stay in the markdown. Empty segments are left out.
std::vector<CodexInlineSegment> codexInlineSegments(std::string_view text);

// A stretch of text with one style. `link` is the web or mail address a
// click hands to the opener; nothing is ever loaded from it.
struct CodexInlineRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool code = false;
  bool strike = false;
  std::optional<std::string> link;
  friend bool operator==(const CodexInlineRun&, const CodexInlineRun&) = default;
};
// The styled runs of a block's text, neighbours of one style merged. Raw
// HTML stays text, an image gives its alt text, and a segment md4c cannot
// read stays as typed.
std::vector<CodexInlineRun> codexInlineRuns(std::string_view text);

// A word of a run (with the spaces after it) or a line break: what a
// wrapping layout of plain-text items places one after the other.
struct CodexInlinePiece {
  CodexInlineRun run;
  bool lineBreak = false;
  friend bool operator==(const CodexInlinePiece&, const CodexInlinePiece&) = default;
};
// At most `maxLines` lines; past `maxPieces` the rest of the text is one piece.
inline constexpr std::size_t kMaxCodexInlinePieces = 1500;
std::vector<CodexInlinePiece> codexInlinePieces(const std::vector<CodexInlineRun>& runs, std::size_t maxLines);

// The text of runs that carry no style and no link, which a view may show
// as one selectable text; absent when any run is styled.
std::optional<std::string> codexUnstyledText(const std::vector<CodexInlineRun>& runs);
// The first `maxLines` lines of the text.
std::string_view codexFirstLines(std::string_view text, std::size_t maxLines);

// Points above a block's row: none for the first block, else the kind's base
// and 6 for each blank line before it, counting at most 3.
int codexMarkdownRowSpacing(const CodexMarkdownBlock& block);
// Extra points above a heading of this level.
int codexMarkdownHeadingPadding(int level);
inline constexpr int kCodexMarkdownIndentStep = 16;
inline constexpr int kCodexMarkdownTextLineLimit = 120;
inline constexpr int kCodexMarkdownCodeLineLimit = 160;

// Text styles of the markdown body and their sizes in points.
enum class CodexMarkdownTextStyle { caption2, caption, callout, body, title3, title2, title };
int pointSize(CodexMarkdownTextStyle style);
struct CodexMarkdownStyles {
  CodexMarkdownTextStyle body;
  CodexMarkdownTextStyle majorHeading;  // levels 1 and 2
  CodexMarkdownTextStyle minorHeading;  // level 3
  CodexMarkdownTextStyle checkBox;
};
CodexMarkdownStyles codexMarkdownStyles(CodexTranscriptTextSize size);
CodexMarkdownTextStyle headingStyle(const CodexMarkdownStyles& styles, int level);

}  // namespace vantrel
