#include "controller/viewer/NativeVideoMonitorRules.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

JSONValue s(const char* text) { return JSONValue::string(text); }
JSONValue b(bool value) { return JSONValue::boolean(value); }

struct MetadataCase {
  const char* name;
  JSONObject metadata;
  bool qualifies;
};

const MetadataCase kMetadata[] = {
    {"Empty", {}, false},
    {"ClientMixedCaseTransportUntrimmed",
     {{"client", s("MacOS")}, {"macDesktopStreaming", b(true)}, {"videoTransport", s(" Native_VideoToolbox\n")}},
     true},
    {"PlatformAndTransportInsideAgent",
     {{"desktopController", b(false)},
      {"controllerPlatform", s("macos")},
      {"desktopControllerStreaming", b(true)},
      {"agent", JSONValue::object({{"videoTransport", s("native_videotoolbox")}})}},
     true},
    {"PlatformWithLeadingSpaceIsNotTrimmed",
     {{"controllerPlatform", s(" macos")},
      {"macDesktopStreaming", b(true)},
      {"videoTransport", s("native_videotoolbox")}},
     false},
    {"EmptyTransportFallsBackToRequested",
     {{"desktopController", b(true)},
      {"macDesktopStreaming", b(true)},
      {"videoTransport", s("")},
      {"requestedVideoTransport", s("native_videotoolbox")}},
     true},
    {"WebRTCTransportWinsOverRequested",
     {{"desktopController", b(true)},
      {"macDesktopStreaming", b(true)},
      {"videoTransport", s("webrtc")},
      {"requestedVideoTransport", s("native_videotoolbox")}},
     false},
    {"DesktopControllerAsTextDoesNotCount",
     {{"desktopController", s("true")}, {"macDesktopStreaming", b(true)}, {"videoTransport", s("native_videotoolbox")}},
     false},
    {"NotStreaming",
     {{"desktopController", b(true)}, {"macDesktopStreaming", b(false)}, {"videoTransport", s("native_videotoolbox")}},
     false},
    {"NoTransport", {{"desktopController", b(true)}, {"macDesktopStreaming", b(true)}}, false},
    {"StreamingFlagOfWrongType",
     {{"desktopController", b(true)}, {"macDesktopStreaming", s("true")}, {"videoTransport", s("native_videotoolbox")}},
     false},
};

class NativeSessionTest : public testing::TestWithParam<MetadataCase> {};

TEST_P(NativeSessionTest, QualifiesOnlyAsDescribed) {
  EXPECT_EQ(isNativeMacDesktopSession(GetParam().metadata), GetParam().qualifies);
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeSessionTest, testing::ValuesIn(kMetadata),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MonitorRulesTest, StallStartsAtEightSecondsOrOnFailureOrStop) {
  const Clock::Instant t0{};
  EXPECT_FALSE(isNativeVideoReceiverStalled(false, false, t0, t0 + 7900ms));
  EXPECT_TRUE(isNativeVideoReceiverStalled(false, false, t0, t0 + 8000ms));
  EXPECT_TRUE(isNativeVideoReceiverStalled(true, false, t0, t0));
  EXPECT_TRUE(isNativeVideoReceiverStalled(false, true, t0, t0));
}

TEST(MonitorRulesTest, RestartsOfANeverHealthySessionBackOffUpToAMinute) {
  MacNativeVideoReceiverRetryPolicy policy;
  Clock::Instant now{};
  std::vector<std::int64_t> waits;
  for (int restart = 0; restart < 6; ++restart) {
    // Stalled from here on; step every 250 ms until the policy says yes.
    const Clock::Instant stalledAt = now;
    while (!policy.shouldRetry(now, true, false)) now += 250ms;
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(now - stalledAt).count());
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5, 10, 20, 40, 60, 60}));
  EXPECT_EQ(policy.attempts, 6);
}

TEST(MonitorRulesTest, ProgressCancelsAPendingRestartHealthResetsAttempts) {
  MacNativeVideoReceiverRetryPolicy policy{2, std::nullopt};
  const Clock::Instant t0{};
  EXPECT_FALSE(policy.shouldRetry(t0, true, false));
  ASSERT_TRUE(policy.nextRetryAt);
  EXPECT_EQ(*policy.nextRetryAt, t0 + 20s);
  // Progress 3 s later, video not yet active: restart cancelled, attempts kept.
  EXPECT_FALSE(policy.shouldRetry(t0 + 3s, false, false));
  EXPECT_EQ(policy, (MacNativeVideoReceiverRetryPolicy{2, std::nullopt}));
  EXPECT_FALSE(policy.shouldRetry(t0 + 4s, false, true));
  EXPECT_EQ(policy, MacNativeVideoReceiverRetryPolicy{});
}

TEST(MonitorRulesTest, RetryDelayTable) {
  const std::pair<std::int64_t, std::int64_t> table[] = {{-3, 5}, {0, 5},  {1, 10},  {2, 20},
                                                         {3, 40}, {4, 60}, {100, 60}};
  for (const auto& [attempts, seconds] : table) {
    EXPECT_EQ(MacNativeVideoReceiverRetryPolicy::retryDelay(attempts).count(), seconds) << attempts;
  }
}

}  // namespace
}  // namespace vantrel
