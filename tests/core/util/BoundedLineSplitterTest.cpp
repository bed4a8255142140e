#include "core/util/BoundedLineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

constexpr std::size_t kMax = 16;

struct SplitCase {
  const char* name;
  std::vector<std::string> reads;  // what each read delivers
  std::vector<std::string> lines;  // every line, over all reads
};

const std::string kOverlong(40, 'x');

const std::vector<SplitCase> kSplitCases = {
    {"WholeLines", {"describe 1\nwindow\n"}, {"describe 1", "window"}},
    {"PartialLinesAcrossReads", {"desc", "ribe 1\nwin", "dow 2\n"}, {"describe 1", "window 2"}},
    {"EmptyLinesStay", {"\n\nwindow\n"}, {"", "", "window"}},
    {"UnfinishedLineWaits", {"window"}, {}},
    {"ExactlyTheBound", {std::string(kMax, 'a') + "\n"}, {std::string(kMax, 'a')}},
    {"OneOverTheBound", {std::string(kMax + 1, 'a') + "\nwindow\n"}, {"window"}},
    // The tail past the bound is not a command of its own.
    {"OverlongThenACommandOnTheSameLine", {kOverlong + "describe t\n"}, {}},
    {"OverlongThenAValidLine", {kOverlong + "\nwindow 1\n"}, {"window 1"}},
    {"OverlongAcrossReads", {std::string(10, 'x'), std::string(10, 'x'), "describe t", "\nwindow 2\n"}, {"window 2"}},
    {"OverlongWhoseFeedStartsTheNextRead", {kOverlong, "\nwindow 3\n"}, {"window 3"}},
    {"BoundReachedInTheSecondRead", {std::string(kMax - 2, 'a'), "bcd\nok\n"}, {"ok"}},
    {"TwoOverlongInARow", {kOverlong + "\n" + kOverlong + "\nlast\n"}, {"last"}},
};

TEST(BoundedLineSplitterTest, DropsOverlongLinesWholeAndJoinsPiecesAcrossReads) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    BoundedLineSplitter splitter(kMax);
    std::vector<std::string> lines;
    for (const auto& read : c.reads) {
      for (auto& line : splitter.feed(read)) lines.push_back(std::move(line));
      EXPECT_LE(splitter.buffered(), kMax);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace vantrel
