#include "controller/screens/CodexMarkdown.h"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "controller/screens/CodexTranscript.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

using Clusters = std::span<const std::string_view>;

// The clusters are views into one text, one after the other.
std::string_view viewOf(Clusters clusters) {
  if (clusters.empty()) return {};
  const char* begin = clusters.front().data();
  const char* end = clusters.back().data() + clusters.back().size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

bool isWhitespace(std::string_view cluster) { return everyCodePoint(cluster, isWhitespaceCharacter); }
bool isWhitespaceOrLineBreak(std::string_view cluster) {
  return everyCodePoint(cluster, isWhitespaceOrLineBreakCharacter);
}

Clusters trimmed(Clusters clusters, bool (*drop)(std::string_view)) {
  std::size_t begin = 0;
  std::size_t end = clusters.size();
  while (begin < end && drop(clusters[begin])) ++begin;
  while (end > begin && drop(clusters[end - 1])) --end;
  return clusters.subspan(begin, end - begin);
}

bool startsWith(Clusters clusters, std::initializer_list<std::string_view> prefix) {
  if (clusters.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), clusters.begin());
}

int indentLevel(Clusters line) {
  auto leading = [&](std::string_view c) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == c) ++n;
    return n;
  };
  return static_cast<int>(std::min<std::size_t>(4, leading("\t") + leading(" ") / 2));
}

std::optional<CodexMarkdownBlock> headingOf(Clusters line) {
  std::size_t signs = 0;
  while (signs < line.size() && line[signs] == "#") ++signs;
  if (signs < 1 || signs > 3) return std::nullopt;
  if (line.size() <= signs || line[signs] != " ") return std::nullopt;
  const Clusters text = trimmed(line.subspan(signs + 1), isWhitespace);
  if (text.empty()) return std::nullopt;
  CodexMarkdownBlock block;
  block.kind = CodexMarkdownBlock::Kind::heading;
  block.level = static_cast<int>(signs);
  block.text = viewOf(text);
  return block;
}

std::optional<CodexMarkdownBlock> bulletOf(Clusters line, int indent) {
  if (line.size() < 2 || line[1] != " ") return std::nullopt;
  if (line[0] != "-" && line[0] != "*" && line[0] != "\u2022") return std::nullopt;
  const Clusters rest = trimmed(line.subspan(2), isWhitespace);
  CodexMarkdownBlock block;
  block.kind = CodexMarkdownBlock::Kind::bullet;
  block.indentLevel = indent;
  Clusters text = rest;
  if (startsWith(rest, {"[", "x", "]", " "}) || startsWith(rest, {"[", "X", "]", " "})) {
    block.checked = true;
    text = trimmed(rest.subspan(4), isWhitespace);
  } else if (startsWith(rest, {"[", " ", "]", " "})) {
    block.checked = false;
    text = trimmed(rest.subspan(4), isWhitespace);
  }
  if (text.empty()) return std::nullopt;
  block.text = viewOf(text);
  return block;
}

std::optional<CodexMarkdownBlock> numberedOf(Clusters line, int indent) {
  const auto period = std::find(line.begin(), line.end(), ".");
  if (period == line.end() || period == line.begin()) return std::nullopt;
  const auto digits = static_cast<std::size_t>(period - line.begin());
  for (std::size_t i = 0; i < digits; ++i) {
    if (!hasNumericValue(firstCodePoint(line[i]))) return std::nullopt;
  }
  const Clusters after = line.subspan(digits + 1);
  if (after.empty() || after[0] != " ") return std::nullopt;
  const Clusters text = trimmed(after.subspan(1), isWhitespace);
  if (text.empty()) return std::nullopt;
  CodexMarkdownBlock block;
  block.kind = CodexMarkdownBlock::Kind::numbered;
  block.prefix = std::string(viewOf(line.first(digits))) + ".";
  block.text = viewOf(text);
  block.indentLevel = indent;
  return block;
}

class BlockCollector {
 public:
  std::vector<CodexMarkdownBlock> blocks;

  void append(CodexMarkdownBlock block) {
    block.id = static_cast<int>(blocks.size());
    block.leadingBlankLines = blocks.empty() ? 0 : pendingBlankLines_;
    pendingBlankLines_ = 0;
    blocks.push_back(std::move(block));
  }
  void countBlankLine() { ++pendingBlankLines_; }

  void addParagraphLine(std::string_view line) { paragraph_.push_back(line); }
  void flushParagraph() {
    std::string text;
    for (std::string_view line : paragraph_) {
      const auto clusters = graphemeClusters(line);
      const std::string_view kept = viewOf(trimmed(clusters, isWhitespaceOrLineBreak));
      if (kept.empty()) continue;
      if (!text.empty()) text += '\n';
      text += kept;
    }
    paragraph_.clear();
    if (text.empty()) return;
    CodexMarkdownBlock block;
    block.text = std::move(text);
    append(std::move(block));
  }

  void addCodeLine(std::string_view line) { code_.push_back(line); }
  void flushCode() {
    std::string text;
    bool visible = false;
    for (std::size_t i = 0; i < code_.size(); ++i) {
      if (i > 0) text += '\n';
      text += code_[i];
      if (!visible) {
        const auto clusters = graphemeClusters(code_[i]);
        visible = !trimmed(clusters, isWhitespaceOrLineBreak).empty();
      }
    }
    code_.clear();
    if (!visible) return;
    CodexMarkdownBlock block;
    block.kind = CodexMarkdownBlock::Kind::code;
    block.text = std::move(text);
    append(std::move(block));
  }

 private:
  int pendingBlankLines_ = 0;
  std::vector<std::string_view> paragraph_;
  std::vector<std::string_view> code_;
};

}  // namespace

std::string_view rawValue(CodexMarkdownBlock::Kind kind) {
  switch (kind) {
    case CodexMarkdownBlock::Kind::paragraph: return "paragraph";
    case CodexMarkdownBlock::Kind::bullet: return "bullet";
    case CodexMarkdownBlock::Kind::numbered: return "numbered";
    case CodexMarkdownBlock::Kind::heading: return "heading";
    case CodexMarkdownBlock::Kind::code: return "code";
  }
  return "paragraph";
}

std::vector<CodexMarkdownBlock> parseCodexMarkdown(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized += text[i];
  }

  BlockCollector collector;
  bool inCode = false;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find('\n', start);
    if (end == std::string::npos) end = normalized.size();
    const std::string_view line = std::string_view(normalized).substr(start, end - start);
    start = end + 1;

    const auto clusters = graphemeClusters(line);
    const Clusters trimmedLine = trimmed(clusters, isWhitespace);
    const int indent = indentLevel(clusters);
    if (startsWith(trimmedLine, {"`", "`", "`"})) {
      if (inCode) {
        collector.flushCode();
      } else {
        collector.flushParagraph();
      }
      inCode = !inCode;
      continue;
    }
    if (inCode) {
      collector.addCodeLine(line);
      continue;
    }
    if (trimmedLine.empty()) {
      collector.flushParagraph();
      collector.countBlankLine();
      continue;
    }
    auto block = headingOf(trimmedLine);
    if (!block) block = bulletOf(trimmedLine, indent);
    if (!block) block = numberedOf(trimmedLine, indent);
    if (block) {
      collector.flushParagraph();
      collector.append(std::move(*block));
    } else {
      collector.addParagraphLine(line);
    }
  }
  if (inCode) collector.flushCode();
  collector.flushParagraph();

  if (collector.blocks.empty()) {
    CodexMarkdownBlock whole;
    whole.text = std::string(text);
    collector.blocks.push_back(std::move(whole));
  }
  return std::move(collector.blocks);
}

std::vector<CodexInlineSegment> codexInlineSegments(std::string_view text) {
  std::vector<CodexInlineSegment> segments;
  auto add = [&](bool code, Clusters part) {
    if (!part.empty()) segments.push_back({code, std::string(viewOf(part))});
  };
  const auto all = graphemeClusters(text);
  const Clusters clusters(all);
  std::size_t at = 0;
  while (at < clusters.size()) {
    const auto open =
        static_cast<std::size_t>(std::find(clusters.begin() + at, clusters.end(), "`") - clusters.begin());
    if (open == clusters.size()) {
      add(false, clusters.subspan(at));
      break;
    }
    add(false, clusters.subspan(at, open - at));
    const auto close =
        static_cast<std::size_t>(std::find(clusters.begin() + open + 1, clusters.end(), "`") - clusters.begin());
    if (close == clusters.size()) {
      // An unmatched backtick (also a last one) shows as typed.
      add(false, clusters.subspan(open));
      break;
    }
    if (close == open + 1) {
      add(false, clusters.subspan(open, 2));
    } else {
      add(true, clusters.subspan(open + 1, close - open - 1));
    }
    at = close + 1;
  }
  return segments;
}

namespace {

void appendRun(std::vector<CodexInlineRun>& runs, CodexInlineRun run) {
  if (run.text.empty()) return;
  if (!runs.empty()) {
    CodexInlineRun& last = runs.back();
    if (last.bold == run.bold && last.italic == run.italic && last.code == run.code && last.strike == run.strike &&
        last.link == run.link) {
      last.text += run.text;
      return;
    }
  }
  runs.push_back(std::move(run));
}

// md4c hands entities over as written. Numeric ones and the common named
// ones are decoded; any other name stays as typed.
void appendEntity(std::string& out, std::string_view entity) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 14> kNamed = {{
      {"amp", '&'},
      {"apos", '\''},
      {"copy", 0xA9},
      {"gt", '>'},
      {"hellip", 0x2026},
      {"laquo", 0xAB},
      {"ldquo", 0x201C},
      {"lt", '<'},
      {"mdash", 0x2014},
      {"nbsp", 0xA0},
      {"ndash", 0x2013},
      {"quot", '"'},
      {"raquo", 0xBB},
      {"rdquo", 0x201D},
  }};
  if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';') {
    out += entity;
    return;
  }
  const std::string_view name = entity.substr(1, entity.size() - 2);
  if (name.front() == '#') {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = name.substr(hex ? 2 : 1);
    char32_t value = 0;
    for (char d : digits) {
      const int digit = d >= '0' && d <= '9'          ? d - '0'
                        : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                      : -1;
      if (digit < 0) {
        out += entity;
        return;
      }
      value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
    }
    appendCodePoint(out, digits.empty() || value == 0 ? 0xFFFD : value);
    return;
  }
  for (const auto& [known, c] : kNamed) {
    if (known == name) {
      appendCodePoint(out, c);
      return;
    }
  }
  out += entity;
}

std::string attributeText(const MD_ATTRIBUTE& attribute) {
  std::string out;
  if (attribute.text == nullptr) return out;
  for (std::size_t i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const std::string_view part(attribute.text + attribute.substr_offsets[i],
                                attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
    if (attribute.substr_types[i] == MD_TEXT_ENTITY)
      appendEntity(out, part);
    else if (attribute.substr_types[i] == MD_TEXT_NULLCHAR)
      out += "\uFFFD";
    else
      out += part;
  }
  return out;
}

struct RunBuilder {
  std::vector<CodexInlineRun> runs;
  int bold = 0;
  int italic = 0;
  int strike = 0;
  std::vector<std::optional<std::string>> links;
  int blocks = 0;
  bool pendingBlockBreak = false;

  void add(std::string text) {
    if (text.empty()) return;
    if (pendingBlockBreak && !runs.empty()) appendRun(runs, CodexInlineRun{"\n"});
    pendingBlockBreak = false;
    CodexInlineRun run;
    run.text = std::move(text);
    run.bold = bold > 0;
    run.italic = italic > 0;
    run.strike = strike > 0;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      if (*it) {
        run.link = *it;
        break;
      }
    }
    appendRun(runs, std::move(run));
  }
};

// Only links the transcript would open become links; one to a local file
// or a script stays plain text.
std::optional<std::string> openableLink(std::string url) {
  if (!isOpenableTranscriptLink(url)) return std::nullopt;
  return url;
}

int enterBlock(MD_BLOCKTYPE type, void*, void* data) {
  auto& builder = *static_cast<RunBuilder*>(data);
  // Text of another block starts on a new line, so no text is run together.
  if (type != MD_BLOCK_DOC) builder.pendingBlockBreak = true;
  return 0;
}
int leaveBlock(MD_BLOCKTYPE type, void*, void* data) {
  auto& builder = *static_cast<RunBuilder*>(data);
  if (type != MD_BLOCK_DOC) builder.pendingBlockBreak = true;
  return 0;
}
int enterSpan(MD_SPANTYPE type, void* detail, void* data) {
  auto& builder = *static_cast<RunBuilder*>(data);
  switch (type) {
    case MD_SPAN_EM: ++builder.italic; break;
    case MD_SPAN_STRONG: ++builder.bold; break;
    case MD_SPAN_DEL: ++builder.strike; break;
    case MD_SPAN_A:
      builder.links.push_back(openableLink(attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href)));
      break;
    // An image is its alt text, never a link and never loaded.
    case MD_SPAN_IMG: builder.links.emplace_back(std::nullopt); break;
    default: break;
  }
  return 0;
}
int leaveSpan(MD_SPANTYPE type, void*, void* data) {
  auto& builder = *static_cast<RunBuilder*>(data);
  switch (type) {
    case MD_SPAN_EM: --builder.italic; break;
    case MD_SPAN_STRONG: --builder.bold; break;
    case MD_SPAN_DEL: --builder.strike; break;
    case MD_SPAN_A:
    case MD_SPAN_IMG:
      if (!builder.links.empty()) builder.links.pop_back();
      break;
    default: break;
  }
  return 0;
}
int addText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) {
  auto& builder = *static_cast<RunBuilder*>(data);
  const std::string_view part(text, size);
  switch (type) {
    case MD_TEXT_NULLCHAR: builder.add("\uFFFD"); break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR: builder.add("\n"); break;
    case MD_TEXT_ENTITY: {
      std::string decoded;
      appendEntity(decoded, part);
      builder.add(std::move(decoded));
      break;
    }
    default: builder.add(std::string(part)); break;
  }
  return 0;
}

bool isLineOf(std::string_view line, std::string_view marks) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || marks.find(line[first]) == std::string_view::npos) return false;
  const char mark = line[first];
  return line.find_first_not_of(std::string{mark, ' ', '\t'}, first) == std::string_view::npos;
}

// Every line as inline content: whatever would open a block in CommonMark
// (quotes, list markers, headings, rules, setext underlines, fences, link
// definitions) gets a backslash before it, which md4c reads as the mark itself.
std::string withBlockStartsEscaped(std::string_view segment) {
  std::string out;
  out.reserve(segment.size() + 8);
  std::size_t start = 0;
  while (start <= segment.size()) {
    std::size_t end = segment.find('\n', start);
    if (end == std::string_view::npos) end = segment.size();
    const std::string_view line = segment.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(" \t");
    std::size_t escapeAt = std::string_view::npos;
    if (first != std::string_view::npos) {
      const char c = line[first];
      const char next = first + 1 < line.size() ? line[first + 1] : '\n';
      const bool spaceAfter = next == ' ' || next == '\t' || next == '\n';
      if (c == '>' || c == '#' || c == '=' || c == '|') {
        escapeAt = first;
      } else if ((c == '-' || c == '+' || c == '*') && spaceAfter) {
        escapeAt = first;
      } else if (isLineOf(line, "-*_")) {
        escapeAt = first;
      } else if ((c == '`' || c == '~') && line.substr(first).starts_with(std::string(3, c))) {
        escapeAt = first;
      } else if (c == '[' && line.find("]:", first) != std::string_view::npos) {
        escapeAt = first;
      } else if (c >= '0' && c <= '9') {
        const std::size_t mark = line.find_first_not_of("0123456789", first);
        if (mark != std::string_view::npos && mark - first <= 9 && (line[mark] == '.' || line[mark] == ')')) {
          const char after = mark + 1 < line.size() ? line[mark + 1] : '\n';
          if (after == ' ' || after == '\t' || after == '\n') escapeAt = mark;
        }
      }
    }
    if (escapeAt == std::string_view::npos) {
      out += line;
    } else {
      out += line.substr(0, escapeAt);
      out += '\\';
      out += line.substr(escapeAt);
    }
    if (end < segment.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

void appendMarkdownSegment(std::vector<CodexInlineRun>& runs, std::string_view segment) {
  // md4c drops white space at the edges of a paragraph; between code spans it
  // separates words, so it is kept as typed.
  const std::size_t first = segment.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) {
    appendRun(runs, CodexInlineRun{std::string(segment)});
    return;
  }
  const std::size_t last = segment.find_last_not_of(" \t\n");
  appendRun(runs, CodexInlineRun{std::string(segment.substr(0, first))});

  const std::string_view body = segment.substr(first, last + 1 - first);
  const std::string source = withBlockStartsEscaped(body);
  MD_PARSER parser{};
  parser.flags = MD_FLAG_NOHTML | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOINDENTEDCODEBLOCKS;
  parser.enter_block = enterBlock;
  parser.leave_block = leaveBlock;
  parser.enter_span = enterSpan;
  parser.leave_span = leaveSpan;
  parser.text = addText;
  RunBuilder builder;
  if (md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &builder) == 0) {
    for (auto& run : builder.runs) appendRun(runs, std::move(run));
  } else {
    appendRun(runs, CodexInlineRun{std::string(body)});
  }
  appendRun(runs, CodexInlineRun{std::string(segment.substr(last + 1))});
}

}  // namespace

std::vector<CodexInlineRun> codexInlineRuns(std::string_view text) {
  std::vector<CodexInlineRun> runs;
  for (const CodexInlineSegment& segment : codexInlineSegments(text)) {
    if (segment.code) {
      CodexInlineRun run;
      run.text = segment.text;
      run.code = true;
      appendRun(runs, std::move(run));
    } else {
      appendMarkdownSegment(runs, segment.text);
    }
  }
  return runs;
}

std::vector<CodexInlinePiece> codexInlinePieces(const std::vector<CodexInlineRun>& runs, std::size_t maxLines) {
  std::vector<CodexInlinePiece> pieces;
  std::size_t lines = 1;
  for (const CodexInlineRun& run : runs) {
    std::string_view text = run.text;
    while (!text.empty()) {
      if (text.front() == '\n') {
        if (++lines > maxLines) return pieces;
        pieces.push_back({CodexInlineRun{}, true});
        text.remove_prefix(1);
        continue;
      }
      CodexInlinePiece piece{run, false};
      std::size_t end = text.size();
      if (pieces.size() + 1 < kMaxCodexInlinePieces) {
        // A word and the spaces after it; a line break ends it.
        const std::size_t space = text.find_first_of(" \n");
        if (space != std::string_view::npos) {
          const std::size_t next = text.find_first_not_of(' ', space);
          end = std::min(next == std::string_view::npos ? text.size() : next, text.find('\n'));
        }
      } else {
        end = std::min(end, text.find('\n'));
      }
      piece.run.text = std::string(text.substr(0, end));
      pieces.push_back(std::move(piece));
      text.remove_prefix(end);
    }
  }
  return pieces;
}

std::optional<std::string> codexUnstyledText(const std::vector<CodexInlineRun>& runs) {
  std::string text;
  for (const CodexInlineRun& run : runs) {
    if (run.bold || run.italic || run.code || run.strike || run.link) return std::nullopt;
    text += run.text;
  }
  return text;
}

std::string_view codexFirstLines(std::string_view text, std::size_t maxLines) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < maxLines; ++line) {
    end = text.find('\n', end);
    if (end == std::string_view::npos) return text;
    if (line + 1 < maxLines) ++end;
  }
  return text.substr(0, end);
}

int codexMarkdownRowSpacing(const CodexMarkdownBlock& block) {
  if (block.id == 0) return 0;
  int base = 7;
  if (block.kind == CodexMarkdownBlock::Kind::heading) base = 12;
  if (block.kind == CodexMarkdownBlock::Kind::code) base = 10;
  return base + 6 * std::clamp(block.leadingBlankLines, 0, 3);
}

int codexMarkdownHeadingPadding(int level) { return level == 1 ? 3 : 1; }

int pointSize(CodexMarkdownTextStyle style) {
  switch (style) {
    case CodexMarkdownTextStyle::caption2: return 11;
    case CodexMarkdownTextStyle::caption: return 12;
    case CodexMarkdownTextStyle::callout: return 16;
    case CodexMarkdownTextStyle::body: return 17;
    case CodexMarkdownTextStyle::title3: return 20;
    case CodexMarkdownTextStyle::title2: return 22;
    case CodexMarkdownTextStyle::title: return 28;
  }
  return 17;
}

CodexMarkdownStyles codexMarkdownStyles(CodexTranscriptTextSize size) {
  using S = CodexMarkdownTextStyle;
  switch (size) {
    case CodexTranscriptTextSize::small: return {S::caption, S::callout, S::caption, S::caption2};
    case CodexTranscriptTextSize::medium: return {S::body, S::body, S::callout, S::caption};
    case CodexTranscriptTextSize::large: return {S::title3, S::title3, S::body, S::callout};
    case CodexTranscriptTextSize::extraLarge: return {S::title, S::title2, S::title3, S::body};
  }
  return {S::body, S::body, S::callout, S::caption};
}

CodexMarkdownTextStyle headingStyle(const CodexMarkdownStyles& styles, int level) {
  return level <= 2 ? styles.majorHeading : styles.minorHeading;
}

}  // namespace vantrel
