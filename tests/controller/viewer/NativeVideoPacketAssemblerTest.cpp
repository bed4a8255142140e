#include "controller/viewer/NativeVideoPacketAssembler.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/concurrency/ManualClock.h"

namespace vantrel {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct Fragment {
  std::int64_t frameId;
  std::int64_t index;
  std::int64_t count;
  std::string bytes;
};

VantrelNativeVideoPacketHeader headerOf(const Fragment& f) {
  VantrelNativeVideoPacketHeader h;
  h.frameId = f.frameId;
  h.fragmentIndex = f.index;
  h.fragmentCount = f.count;
  h.codec = "h264";
  return h;
}

// A run of fragments and what each one yields: the completed payload, or ""
// for nothing.
struct SequenceCase {
  const char* name;
  std::vector<Fragment> fragments;
  std::vector<std::string> yields;
  std::vector<std::int64_t> inProgressAfter;
  std::optional<std::int64_t> latestCompletedAfter;
};

const SequenceCase kSequences[] = {
    {"SingleFragmentCompletes", {{1, 0, 1, "a"}}, {"a"}, {}, 1},
    {"OutOfOrderFragmentsJoinInIndexOrder", {{5, 2, 3, "c"}, {5, 0, 3, "a"}, {5, 1, 3, "b"}}, {"", "", "abc"}, {}, 5},
    {"RepeatedIndexReplacesEarlierBytes", {{5, 0, 2, "x"}, {5, 0, 2, "a"}, {5, 1, 2, "b"}}, {"", "", "ab"}, {}, 5},
    {"ZeroCountRejected", {{5, 0, 0, "a"}}, {""}, {}, std::nullopt},
    {"NegativeCountRejected", {{5, 0, -1, "a"}}, {""}, {}, std::nullopt},
    {"IndexEqualToCountRejected", {{5, 2, 2, "a"}}, {""}, {}, std::nullopt},
    {"NegativeIndexRejected", {{5, -1, 2, "a"}}, {""}, {}, std::nullopt},
    {"EmptyFragmentRejected", {{5, 0, 2, ""}}, {""}, {}, std::nullopt},
    {"CountAboveBoundRejected", {{5, 0, 4097, "a"}}, {""}, {}, std::nullopt},
    {"EdgeOfLiveWindowAcceptedOneBeyondRejected",
     {{100, 0, 1, "n"}, {88, 0, 2, "a"}, {87, 0, 2, "b"}},
     {"n", "", ""},
     {88},
     100},
    {"NewFrameDropsOlderThanWindowKeepsNewer",
     {{105, 0, 2, "d"}, {80, 0, 2, "a"}, {87, 0, 2, "b"}, {88, 0, 2, "c"}, {100, 0, 2, "e"}},
     {"", "", "", "", ""},
     {88, 100, 105},
     std::nullopt},
    {"OlderFrameCompletingLateIsReturnedLatestStays",
     {{95, 0, 2, "a"}, {100, 0, 1, "n"}, {95, 1, 2, "b"}},
     {"", "n", "ab"},
     {},
     100},
    {"RestartedIdsRejectedUntilReset", {{1000, 0, 1, "n"}, {3, 0, 1, "a"}, {4, 0, 1, "b"}}, {"n", "", ""}, {}, 1000},
    {"DifferingCountsLastDecidesHoleKeepsFrameIncomplete",
     {{7, 2, 3, "c"}, {7, 0, 2, "a"}},
     {"", ""},
     {7},
     std::nullopt},
    {"DifferingCountsCompleteWhenIndicesCover", {{7, 1, 3, "b"}, {7, 0, 2, "a"}}, {"", "ab"}, {}, 7},
    {"IdsNearTopOfRangeDoNotWrap",
     {{kMax, 0, 1, "a"}, {kMax - 5, 0, 1, "b"}, {kMin, 0, 1, "c"}},
     {"a", "b", ""},
     {},
     kMax},
    {"IdsNearBottomOfRangeDoNotWrap", {{kMin + 2, 0, 2, "a"}, {kMin, 0, 1, "b"}}, {"", "b"}, {kMin + 2}, kMin},
};

class AssemblerSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(AssemblerSequenceTest, YieldsOnlyCompletedFramesInsideTheWindow) {
  const SequenceCase& c = GetParam();
  ManualClock clock;
  MacNativeVideoPacketAssembler assembler(12, clock);
  ASSERT_EQ(c.fragments.size(), c.yields.size());
  for (std::size_t i = 0; i < c.fragments.size(); ++i) {
    auto result = assembler.ingest(headerOf(c.fragments[i]), bytesFromString(c.fragments[i].bytes));
    if (c.yields[i].empty()) {
      EXPECT_FALSE(result) << "fragment " << i;
    } else {
      ASSERT_TRUE(result) << "fragment " << i;
      EXPECT_EQ(stringFromBytes(result->payload), c.yields[i]);
      EXPECT_EQ(result->header, headerOf(c.fragments[i]));
      EXPECT_EQ(result->packetAssemblyMilliseconds, 0);
    }
  }
  EXPECT_EQ(assembler.framesInProgress(), c.inProgressAfter);
  EXPECT_EQ(assembler.latestCompletedFrameId(), c.latestCompletedAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssemblerSequenceTest, testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssemblerTest, RejectedFragmentChangesNothing) {
  ManualClock clock;
  MacNativeVideoPacketAssembler assembler(12, clock);
  ASSERT_FALSE(assembler.ingest(headerOf({100, 0, 1, "n"}), bytesFromString("n")) == std::nullopt);
  ASSERT_FALSE(assembler.ingest(headerOf({95, 0, 2, "a"}), bytesFromString("a")));
  const auto before = assembler.framesInProgress();
  const auto bytesBefore = assembler.storedBytes();
  for (const Fragment& bad : std::vector<Fragment>{{96, 0, 0, "x"}, {96, 3, 3, "x"}, {96, 0, 2, ""}, {87, 0, 2, "x"}}) {
    EXPECT_FALSE(assembler.ingest(headerOf(bad), bytesFromString(bad.bytes)));
    EXPECT_EQ(assembler.framesInProgress(), before);
    EXPECT_EQ(assembler.storedBytes(), bytesBefore);
  }
}

TEST(AssemblerTest, AssemblyTimeRunsFromFirstAcceptedFragmentTruncated) {
  ManualClock clock;
  MacNativeVideoPacketAssembler assembler(12, clock);
  EXPECT_FALSE(assembler.ingest(headerOf({1, 0, 2, "a"}), bytesFromString("a")));
  clock.advance(std::chrono::microseconds(7'900));
  auto result = assembler.ingest(headerOf({1, 1, 2, "b"}), bytesFromString("b"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->packetAssemblyMilliseconds, 7);
}

TEST(AssemblerTest, ResetForgetsFramesAndTheLatestCompleted) {
  ManualClock clock;
  MacNativeVideoPacketAssembler assembler(12, clock);
  ASSERT_TRUE(assembler.ingest(headerOf({1000, 0, 1, "n"}), bytesFromString("n")));
  EXPECT_FALSE(assembler.ingest(headerOf({1001, 0, 2, "a"}), bytesFromString("a")));
  EXPECT_FALSE(assembler.ingest(headerOf({3, 0, 1, "a"}), bytesFromString("a")));
  assembler.reset();
  EXPECT_TRUE(assembler.framesInProgress().empty());
  EXPECT_EQ(assembler.storedBytes(), 0u);
  EXPECT_TRUE(assembler.ingest(headerOf({3, 0, 1, "a"}), bytesFromString("a")));
  EXPECT_EQ(assembler.maxLiveFrameLag(), 12);
}

TEST(AssemblerTest, FrameGrowingPastItsByteBoundIsDropped) {
  ManualClock clock;
  MacNativeVideoPacketAssembler assembler(12, clock);
  const Bytes big(MacNativeVideoPacketAssembler::kMaxFrameBytes / 2 + 1, 0x11);
  EXPECT_FALSE(assembler.ingest(headerOf({1, 0, 3, ""}), big));
  EXPECT_FALSE(assembler.ingest(headerOf({1, 1, 3, ""}), big));
  EXPECT_TRUE(assembler.framesInProgress().empty());
  EXPECT_EQ(assembler.storedBytes(), 0u);
  // The last fragment alone cannot complete what was dropped.
  EXPECT_FALSE(assembler.ingest(headerOf({1, 2, 3, ""}), Bytes{1}));
}

TEST(AssemblerTest, StoredBytesAcrossFramesStayBoundedOldestDroppedFirst) {
  ManualClock clock;
  MacNativeVideoPacketAssembler assembler(12, clock);
  const Bytes chunk(MacNativeVideoPacketAssembler::kMaxFrameBytes - 1, 0x22);
  for (std::int64_t id = 1; id <= 6; ++id) EXPECT_FALSE(assembler.ingest(headerOf({id, 0, 2, ""}), chunk));
  EXPECT_LE(assembler.storedBytes(), MacNativeVideoPacketAssembler::kMaxStoredBytes);
  const auto left = assembler.framesInProgress();
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back(), 6);
  EXPECT_GT(left.front(), 1);
  // A frame that stayed still completes.
  auto done = assembler.ingest(headerOf({6, 1, 2, ""}), Bytes{9});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->payload.size(), chunk.size() + 1);
}

TEST(AssemblerTest, SaturatingArithmeticClampsAtBothEnds) {
  EXPECT_EQ(saturatingAdd(kMax, 12), kMax);
  EXPECT_EQ(saturatingAdd(kMin, -1), kMin);
  EXPECT_EQ(saturatingAdd(5, -7), -2);
  EXPECT_EQ(saturatingSubtract(kMin, 12), kMin);
  EXPECT_EQ(saturatingSubtract(kMax, -1), kMax);
  EXPECT_EQ(saturatingSubtract(100, 12), 88);
}

}  // namespace
}  // namespace vantrel
