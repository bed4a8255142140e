#include "platform/audio/PlaybackBacklog.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vantrel::audio {
namespace {

// Mono s16: two bytes a frame, room for five frames.
constexpr std::size_t kFrame = 2;

std::vector<std::uint8_t> counting(std::size_t count, std::uint8_t from = 0) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), from);
  return bytes;
}

TEST(PlaybackBacklogTest, HandsOverInOrderAcrossPushesAndPartialTakes) {
  PlaybackBacklog backlog(10, kFrame);
  ASSERT_EQ(backlog.push(counting(4, 0)), 4u);
  ASSERT_EQ(backlog.push(counting(4, 4)), 4u);
  std::vector<std::uint8_t> out;
  // The server asks for odd amounts: only whole frames go.
  for (std::size_t asked : {3u, 1u, 4u, 6u}) {
    const auto piece = backlog.front(asked);
    EXPECT_EQ(piece.size() % kFrame, 0u);
    out.insert(out.end(), piece.begin(), piece.end());
    backlog.pop(piece.size());
    if (asked == 4) ASSERT_EQ(backlog.push(counting(2, 8)), 2u);
  }
  EXPECT_EQ(out, counting(10));
  EXPECT_EQ(backlog.size(), 0u);
}

TEST(PlaybackBacklogTest, PastTheBoundTheNewestIsDroppedAndWhatWaitsKeepsItsPlace) {
  struct Case {
    const char* name;
    std::size_t waiting;
    std::size_t pushed;
    std::size_t kept;
  };
  const Case cases[] = {
      {"fits exactly", 6, 4, 4},
      {"whole frames of the rest", 6, 6, 4},
      {"full", 10, 2, 0},
      {"odd byte left out", 0, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackBacklog backlog(11, kFrame);  // bound rounds down to 10
    ASSERT_EQ(backlog.push(counting(c.waiting, 0)), c.waiting);
    EXPECT_EQ(backlog.push(counting(c.pushed, 100)), c.kept);
    EXPECT_EQ(backlog.size(), c.waiting + c.kept);
    const auto all = backlog.front(100);
    std::vector<std::uint8_t> expected = counting(c.waiting, 0);
    const auto newer = counting(c.kept, 100);
    expected.insert(expected.end(), newer.begin(), newer.end());
    EXPECT_EQ(std::vector<std::uint8_t>(all.begin(), all.end()), expected);
  }
}

TEST(PlaybackBacklogTest, ALongRunStaysBoundedAndOrdered) {
  PlaybackBacklog backlog(960, kFrame);
  std::uint8_t next = 0;
  std::uint8_t expected = 0;
  for (int round = 0; round < 1'000; ++round) {
    std::vector<std::uint8_t> piece(96);
    for (auto& b : piece) b = next++;
    ASSERT_EQ(backlog.push(piece), piece.size());
    const auto taken = backlog.front(94);
    for (std::uint8_t b : taken) ASSERT_EQ(b, expected++);
    backlog.pop(taken.size());
    // Take a little less than comes, then catch up before the bound.
    if (backlog.size() > 800) {
      const auto rest = backlog.front(backlog.size());
      for (std::uint8_t b : rest) ASSERT_EQ(b, expected++);
      backlog.pop(rest.size());
    }
  }
}

}  // namespace
}  // namespace vantrel::audio
