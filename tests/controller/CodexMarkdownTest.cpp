// A Codex message's text into blocks, the code spans of a block's text, its
// styled runs through md4c, the pieces a wrapping layout places, and the row
// spacing and text styles of the blocks.
#include "controller/screens/CodexMarkdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {
namespace {

// One line per block: kind, blank lines before it, the kind's values, text.
std::string describe(const std::vector<CodexMarkdownBlock>& blocks) {
  std::string out;
  int expectedId = 0;
  for (const auto& b : blocks) {
    EXPECT_EQ(b.id, expectedId++);
    out += std::string(rawValue(b.kind)) + " +" + std::to_string(b.leadingBlankLines);
    switch (b.kind) {
      case CodexMarkdownBlock::Kind::bullet:
        out += std::string(" ") + (!b.checked ? "-" : *b.checked ? "x" : "o") + " i" + std::to_string(b.indentLevel);
        break;
      case CodexMarkdownBlock::Kind::numbered: out += " " + b.prefix + " i" + std::to_string(b.indentLevel); break;
      case CodexMarkdownBlock::Kind::heading: out += " h" + std::to_string(b.level); break;
      default: break;
    }
    out += " [" + b.text + "]\n";
  }
  return out;
}

struct BlockCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(CodexMarkdownTest, ParsesTextIntoBlocks) {
  const BlockCase cases[] = {
      {"empty text", "", "paragraph +0 []\n"},
      {"blank lines only keep the input", " \n\t\n", "paragraph +0 [ \n\t\n]\n"},
      {"blank lines between paragraphs", "one\n\n\ntwo", "paragraph +0 [one]\nparagraph +2 [two]\n"},
      {"blank lines at the start are dropped", "\n\n\nfirst", "paragraph +0 [first]\n"},
      {"lines join, each trimmed", "  a line  \n\tnext\t", "paragraph +0 [a line\nnext]\n"},
      {"carriage return and line feed", "one\r\n\r\ntwo\r\n", "paragraph +0 [one]\nparagraph +1 [two]\n"},
      {"fence drops its language", "```swift\nlet x = 1\n```", "code +0 [let x = 1]\n"},
      {"fence pair of blank lines is the whole input", "```\n\n  \n```", "paragraph +0 [```\n\n  \n```]\n"},
      {"unclosed fence runs to the end", "a\n```\n  x\n\n# y", "paragraph +0 [a]\ncode +0 [  x\n\n# y]\n"},
      {"blank lines in code stay code", "```\nx\n\n\ny\n```\nz", "code +0 [x\n\n\ny]\nparagraph +0 [z]\n"},
      {"empty fence passes its blank count on", "a\n\n```\n```\n\nb", "paragraph +0 [a]\nparagraph +2 [b]\n"},
      {"closing fence ignores what follows", "```\nx\n``` trailing words\ny", "code +0 [x]\nparagraph +0 [y]\n"},
      {"heading levels", "# One\n## Two\n### Three",
       "heading +0 h1 [One]\nheading +0 h2 [Two]\nheading +0 h3 [Three]\n"},
      {"four signs are a paragraph", "#### Four", "paragraph +0 [#### Four]\n"},
      {"sign without space is a paragraph", "#word", "paragraph +0 [#word]\n"},
      {"empty heading is a paragraph", "## ", "paragraph +0 [##]\n"},
      {"heading text trimmed", "#   spaced   ", "heading +0 h1 [spaced]\n"},
      {"bullet markers", "- a\n* b\n\u2022 c", "bullet +0 - i0 [a]\nbullet +0 - i0 [b]\nbullet +0 - i0 [c]\n"},
      {"check boxes", "- [X] done\n- [x] also\n- [ ] open",
       "bullet +0 x i0 [done]\nbullet +0 x i0 [also]\nbullet +0 o i0 [open]\n"},
      {"empty check box alone is the text", "- [ ]", "bullet +0 - i0 [[ ]]\n"},
      {"box with nothing after is the text", "- [x]  ", "bullet +0 - i0 [[x]]\n"},
      {"lone hyphen is a paragraph", "-", "paragraph +0 [-]\n"},
      {"marker without space is a paragraph", "-a\n*b*", "paragraph +0 [-a\n*b*]\n"},
      {"indent levels", "    - four\n\t\t- tabs\n          - ten\n - one",
       "bullet +0 - i2 [four]\nbullet +0 - i2 [tabs]\nbullet +0 - i4 [ten]\nbullet +0 - i0 [one]\n"},
      {"tab after spaces is not counted", "  \t- mixed", "bullet +0 - i1 [mixed]\n"},
      {"numbered item", "1. first\n12. twelfth", "numbered +0 1. i0 [first]\nnumbered +0 12. i0 [twelfth]\n"},
      {"numbered indent", "    3. deep", "numbered +0 3. i2 [deep]\n"},
      {"other scripts' digits and fractions", "\u0663. arabic\n\u00BD. half",
       "numbered +0 \u0663. i0 [arabic]\nnumbered +0 \u00BD. i0 [half]\n"},
      {"not numbered", "1) paren\n2.\n1.5 apples\na. letter\n. none",
       "paragraph +0 [1) paren\n2.\n1.5 apples\na. letter\n. none]\n"},
      {"items close a paragraph", "text\n# head\nmore\n- item\nafter",
       "paragraph +0 [text]\nheading +0 h1 [head]\nparagraph +0 [more]\nbullet +0 - i0 [item]\nparagraph +0 [after]\n"},
      {"bullet holding a number", "- 1. x", "bullet +0 - i0 [1. x]\n"},
      {"number holding a bullet", "1. - x", "numbered +0 1. i0 [- x]\n"},
      {"heading holding a bullet", "# - x", "heading +0 h1 [- x]\n"},
      {"fence closes a paragraph", "a\n```\nb\n```", "paragraph +0 [a]\ncode +0 [b]\n"},
      {"no-break space trims, lone carriage return kept", "\u00A0# Title\r", "heading +0 h1 [Title\r]\n"},
      {"a combining mark makes another character", "-\u0301 x\n#\u0301 y\n```\u0301",
       "paragraph +0 [-\u0301 x\n#\u0301 y\n```\u0301]\n"},
      {"bullet text keeps a wide character", "- \U0001F600 smile", "bullet +0 - i0 [\U0001F600 smile]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(parseCodexMarkdown(c.input)), c.expected);
  }
}

struct SegmentCase {
  const char* name;
  std::string input;
  std::vector<CodexInlineSegment> expected;
};

TEST(CodexMarkdownTest, SplitsCodeSpansFromMarkdown) {
  const SegmentCase cases[] = {
      {"empty", "", {}},
      {"no backticks", "plain *text*", {{false, "plain *text*"}}},
      {"one span", "run `make` now", {{false, "run "}, {true, "make"}, {false, " now"}}},
      {"span at the edges", "`a` and `b`", {{true, "a"}, {false, " and "}, {true, "b"}}},
      {"odd backtick shows as typed", "a `b` c `d", {{false, "a "}, {true, "b"}, {false, " c "}, {false, "`d"}}},
      {"last character backtick", "end`", {{false, "end"}, {false, "`"}}},
      {"adjacent backticks", "x``y", {{false, "x"}, {false, "``"}, {false, "y"}}},
      {"span keeps spaces", "` a  b `", {{true, " a  b "}}},
      {"emphasis across a span is split", "*a `b` c*", {{false, "*a "}, {true, "b"}, {false, " c*"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codexInlineSegments(c.input), c.expected);
  }
}

CodexInlineRun plain(std::string text) { return CodexInlineRun{.text = std::move(text)}; }
CodexInlineRun styled(std::string text, bool bold, bool italic, bool strike = false) {
  return CodexInlineRun{.text = std::move(text), .bold = bold, .italic = italic, .strike = strike};
}
CodexInlineRun code(std::string text) { return CodexInlineRun{.text = std::move(text), .code = true}; }
CodexInlineRun link(std::string text, std::string url) {
  return CodexInlineRun{.text = std::move(text), .link = std::move(url)};
}

struct RunCase {
  const char* name;
  std::string input;
  std::vector<CodexInlineRun> expected;
};

TEST(CodexMarkdownTest, ReadsInlineMarkupIntoRuns) {
  const RunCase cases[] = {
      {"empty", "", {}},
      {"emphasis",
       "a **bold** and *it* ~~gone~~",
       {plain("a "), styled("bold", true, false), plain(" and "), styled("it", false, true), plain(" "),
        styled("gone", false, false, true)}},
      {"spaces around code stay", "Use `make` to build", {plain("Use "), code("make"), plain(" to build")}},
      {"emphasis across a code span is not applied", "*a `b` c*", {plain("*a "), code("b"), plain(" c*")}},
      {"link",
       "see [docs](https://example.com/a?b=1&amp;c) now",
       {plain("see "), link("docs", "https://example.com/a?b=1&c"), plain(" now")}},
      {"autolink", "<https://example.com>", {link("https://example.com", "https://example.com")}},
      {"mail link", "[write](MAILTO:a@example.com)", {link("write", "MAILTO:a@example.com")}},
      {"only web and mail links open",
       "[f](file:///etc/passwd) [j](javascript:alert(1)) [r](notes.md) [h](http:x)",
       {plain("f j r h")}},
      {"raw html stays text",
       "<img src=http://127.0.0.1:9/x> <b>hi</b>",
       {plain("<img src=http://127.0.0.1:9/x> <b>hi</b>")}},
      {"image is its alt text", "![a cat](http://127.0.0.1:9/x.png)", {plain("a cat")}},
      {"image inside a link keeps the link",
       "[![logo](http://127.0.0.1:9/l.png)](https://example.com)",
       {link("logo", "https://example.com")}},
      {"entities", "&lt;tag&gt; &#65;&#x42; &bogus; &#0;", {plain("<tag> AB &bogus; \uFFFD")}},
      {"line breaks kept", "one\ntwo", {plain("one\ntwo")}},
      {"block marks are text",
       "> quote\n+ plus\n2) two\n---\n#### four\n    indented\n[a]: /b",
       {plain("> quote\n+ plus\n2) two\n---\n#### four\nindented\n[a]: /b")}},
      {"setext underline is text", "Title\n===", {plain("Title\n===")}},
      {"strong emphasis at the start", "***both*** end", {styled("both", true, true), plain(" end")}},
      {"escapes", "\\*not\\*", {plain("*not*")}},
      {"nul character", std::string("a\0b", 3), {plain("a\uFFFDb")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codexInlineRuns(c.input), c.expected);
  }
}

TEST(CodexMarkdownTest, PiecesAreWordsAndLineBreaksWithinTheLineLimit) {
  const std::vector<CodexInlineRun> runs = {plain("a  b\nc "), styled("d e", true, false)};
  const auto pieces = codexInlinePieces(runs, 120);
  std::vector<std::string> texts;
  for (const auto& p : pieces) texts.push_back(p.lineBreak ? "<br>" : p.run.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a  ", "b", "<br>", "c ", "d ", "e"}));
  EXPECT_TRUE(pieces[4].run.bold);

  std::string many;
  for (int i = 0; i < 130; ++i) many += "line\n";
  const auto cut = codexInlinePieces({plain(many)}, 120);
  EXPECT_EQ(std::count_if(cut.begin(), cut.end(), [](const auto& p) { return !p.lineBreak; }), 120);

  std::string words;
  for (std::size_t i = 0; i < kMaxCodexInlinePieces + 50; ++i) words += "w ";
  const auto capped = codexInlinePieces({plain(words)}, 120);
  ASSERT_EQ(capped.size(), kMaxCodexInlinePieces);
  std::string joined;
  for (const auto& p : capped) joined += p.run.text;
  EXPECT_EQ(joined, words);
}

TEST(CodexMarkdownTest, UnstyledTextAndLineLimits) {
  EXPECT_EQ(codexUnstyledText({plain("a "), plain("b")}), "a b");
  EXPECT_EQ(codexUnstyledText({}), "");
  EXPECT_EQ(codexUnstyledText({plain("a "), code("b")}), std::nullopt);
  EXPECT_EQ(codexUnstyledText({link("a", "https://example.com")}), std::nullopt);
  EXPECT_EQ(codexFirstLines("a\nb\nc", 2), "a\nb");
  EXPECT_EQ(codexFirstLines("a\nb\n", 2), "a\nb");
  EXPECT_EQ(codexFirstLines("a\nb", 2), "a\nb");
  EXPECT_EQ(codexFirstLines("a\nb", 1), "a");
  EXPECT_EQ(codexFirstLines("", 3), "");
}

TEST(CodexMarkdownTest, RowSpacingAndStyles) {
  auto block = [](int id, CodexMarkdownBlock::Kind kind, int blanks) {
    CodexMarkdownBlock b;
    b.id = id;
    b.kind = kind;
    b.leadingBlankLines = blanks;
    return b;
  };
  using K = CodexMarkdownBlock::Kind;
  EXPECT_EQ(codexMarkdownRowSpacing(block(0, K::heading, 3)), 0);
  EXPECT_EQ(codexMarkdownRowSpacing(block(1, K::paragraph, 4)), 25);
  EXPECT_EQ(codexMarkdownRowSpacing(block(1, K::bullet, 0)), 7);
  EXPECT_EQ(codexMarkdownRowSpacing(block(2, K::numbered, 1)), 13);
  EXPECT_EQ(codexMarkdownRowSpacing(block(1, K::heading, 1)), 18);
  EXPECT_EQ(codexMarkdownRowSpacing(block(1, K::code, 2)), 22);
  EXPECT_EQ(codexMarkdownHeadingPadding(1), 3);
  EXPECT_EQ(codexMarkdownHeadingPadding(3), 1);

  const auto xl = codexMarkdownStyles(CodexTranscriptTextSize::extraLarge);
  EXPECT_EQ(pointSize(xl.body), 28);
  EXPECT_EQ(pointSize(headingStyle(xl, 2)), 22);
  EXPECT_EQ(pointSize(headingStyle(xl, 3)), 20);
  const auto small = codexMarkdownStyles(CodexTranscriptTextSize::small);
  EXPECT_EQ(pointSize(small.body), 12);
  EXPECT_EQ(pointSize(headingStyle(small, 1)), 16);
  EXPECT_EQ(pointSize(small.checkBox), 11);
}

}  // namespace
}  // namespace vantrel::test
