// The Codex message parser and the inline reader on arbitrary text: blocks
// are numbered in order with sane values, code spans and markdown segments
// give back their text, and the styled runs come out as well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "controller/screens/CodexMarkdown.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace vantrel;

void checkBlocks(std::string_view text) {
  const auto blocks = parseCodexMarkdown(text);
  FUZZ_CHECK(!blocks.empty());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const CodexMarkdownBlock& b = blocks[i];
    FUZZ_CHECK(b.id == static_cast<int>(i));
    FUZZ_CHECK(b.leadingBlankLines >= 0 && (i > 0 || b.leadingBlankLines == 0));
    FUZZ_CHECK(b.indentLevel >= 0 && b.indentLevel <= 4);
    FUZZ_CHECK(b.kind != CodexMarkdownBlock::Kind::heading || (b.level >= 1 && b.level <= 3));
    FUZZ_CHECK(b.kind == CodexMarkdownBlock::Kind::bullet || !b.checked);
    FUZZ_CHECK(b.kind != CodexMarkdownBlock::Kind::numbered || b.prefix.ends_with('.'));
    // Only the fallback for an empty message is empty.
    FUZZ_CHECK(!b.text.empty() || text.empty());
    FUZZ_CHECK(isValidUTF8(b.text));

    std::string again;
    for (const auto& segment : codexInlineSegments(b.text)) {
      FUZZ_CHECK(!segment.text.empty());
      again += segment.code ? "`" + segment.text + "`" : segment.text;
    }
    FUZZ_CHECK(again == b.text);

    const auto runs = codexInlineRuns(b.text);
    for (const auto& run : runs) {
      FUZZ_CHECK(!run.text.empty() && isValidUTF8(run.text));
      FUZZ_CHECK(!run.link || isValidUTF8(*run.link));
    }
    std::string pieces;
    for (const auto& piece : codexInlinePieces(runs, kCodexMarkdownTextLineLimit)) pieces += piece.run.text;
    FUZZ_CHECK(pieces.size() <= b.text.size() * 4 + 16);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Raw bytes must not crash; text as the transcript holds it must keep
  // every invariant.
  (void)parseCodexMarkdown(bytes);
  (void)codexInlineRuns(bytes);
  checkBlocks(decodedUTF8Replacing(bytes));
  return 0;
}
