#include <gtest/gtest.h>

#include <optional>

#include "core/model/RetentionControls.h"

namespace vantrel {
namespace {

namespace policy = RetentionChangePolicy;
using Exposure = DeviceScreenExposure;
using Axis = RetentionControlAxis;
using Limit = std::optional<std::int64_t>;

constexpr SecurityRetentionPolicy kCurrent{800, 90};  // 800 events, 90 days
const std::optional<SecurityRetentionPolicy> kUnknown;

TEST(RetentionCapabilityTest, OnlyTheBooleanTrueCounts) {
  EXPECT_TRUE(policy::supportsConditionalRetention({{"conditionalSecurityRetention", JSONValue::boolean(true)}}));
  const JSONValue refused[] = {JSONValue::boolean(false), JSONValue::string("true"), JSONValue::number(1),
                               JSONValue::null(),         JSONValue::object({}),     JSONValue::array({})};
  for (const auto& value : refused)
    EXPECT_FALSE(policy::supportsConditionalRetention({{"conditionalSecurityRetention", value}}));
  EXPECT_FALSE(policy::supportsConditionalRetention({}));
  EXPECT_FALSE(policy::supportsConditionalRetention({{"agentBuild", JSONValue::boolean(true)}}));
}

// ---- decisions: the refusal table ----

struct DecisionCase {
  std::optional<SecurityRetentionPolicy> current;
  Limit maxEvents;
  Limit retentionDays;
  Exposure exposure;
  bool allowed;
  const char* reason;
};

const DecisionCase kDecisions[] = {
    {kCurrent, 100, 1, Exposure::privateToOwner, true, "private: lowering both is allowed"},
    {std::nullopt, 100, 1, Exposure::privateToOwner, true, "private: unknown policy is allowed"},
    {kCurrent, std::nullopt, 30, Exposure::visibleToRemoteViewer, false, "exposed: fewer days"},
    {kCurrent, 500, std::nullopt, Exposure::visibleToRemoteViewer, false, "exposed: fewer events"},
    {kCurrent, 500, 180, Exposure::visibleToRemoteViewer, false, "exposed: more days but fewer events"},
    {kCurrent, std::nullopt, 180, Exposure::visibleToRemoteViewer, true, "exposed: more days"},
    {kCurrent, 2000, std::nullopt, Exposure::visibleToRemoteViewer, true, "exposed: more events"},
    {kCurrent, 800, 90, Exposure::visibleToRemoteViewer, true, "exposed: same values again"},
    {kCurrent, std::nullopt, std::nullopt, Exposure::visibleToRemoteViewer, true, "exposed: nothing changed"},
    {std::nullopt, 5000, 180, Exposure::visibleToRemoteViewer, false, "exposed: unknown policy, raise"},
    {std::nullopt, std::nullopt, std::nullopt, Exposure::visibleToRemoteViewer, false,
     "exposed: unknown policy, no change"},
};

TEST(RetentionDecisionTest, RefusesReductionsWhileExposed) {
  for (const auto& c : kDecisions) {
    auto decision = policy::decision(c.current, c.maxEvents, c.retentionDays, c.exposure);
    EXPECT_EQ(decision.isAllowed(), c.allowed) << c.reason;
    if (!c.allowed) {
      ASSERT_TRUE(decision.blockReason()) << c.reason;
      EXPECT_EQ(message(*decision.blockReason()), "Use a trusted device to continue.");
      EXPECT_EQ(decision, RetentionChangeDecision::blocked(RetentionBlockReason::useTrustedDevice));
    } else {
      EXPECT_EQ(decision, RetentionChangeDecision::allowed());
    }
  }
}

TEST(RetentionDecisionTest, IsReductionLooksAtEachGivenLimit) {
  EXPECT_TRUE(policy::isReduction(kCurrent, 500, 180));
  EXPECT_TRUE(policy::isReduction(kCurrent, std::nullopt, 89));
  EXPECT_FALSE(policy::isReduction(kCurrent, 800, 90));
  EXPECT_FALSE(policy::isReduction(kCurrent, std::nullopt, std::nullopt));
  EXPECT_FALSE(policy::isReduction(kCurrent, 801, std::nullopt));
}

// ---- presentation ----

TEST(RetentionPresentationTest, LabelsAndRedaction) {
  const RetentionControlPresentation redacted{"Retention", "Max Events", false, true,
                                              "Use a trusted device to continue."};
  EXPECT_EQ(policy::presentation(kCurrent, Exposure::visibleToRemoteViewer), redacted);
  EXPECT_EQ(policy::presentation(kUnknown, Exposure::visibleToRemoteViewer), redacted);
  EXPECT_EQ(policy::presentation(kCurrent, Exposure::privateToOwner),
            (RetentionControlPresentation{"90d", "800", true, false, std::nullopt}));
  EXPECT_EQ(policy::presentation(kUnknown, Exposure::privateToOwner),
            (RetentionControlPresentation{"Retention", "Max Events", true, false, std::nullopt}));
  EXPECT_EQ(policy::presentation(SecurityRetentionPolicy{12000, -3}, Exposure::privateToOwner).retentionLabel, "-3d");
  EXPECT_EQ(policy::presentation(SecurityRetentionPolicy{12000, -3}, Exposure::privateToOwner).maxEventsLabel, "12000");
}

// ---- presets ----

struct PresetCase {
  Axis axis;
  std::int64_t current;
  Limit next;
};

const PresetCase kRetentionPresets[] = {
    {Axis::retentionDays, 1, 30},
    {Axis::retentionDays, 30, 90},
    {Axis::retentionDays, 90, 180},
    {Axis::retentionDays, 100, 180},
    {Axis::retentionDays, 180, std::nullopt},
    {Axis::retentionDays, 365, std::nullopt},
    {Axis::maxEvents, 100, 500},
    {Axis::maxEvents, 500, 800},
    {Axis::maxEvents, 800, 2000},
    {Axis::maxEvents, 801, 2000},
    {Axis::maxEvents, 2000, 5000},
    {Axis::maxEvents, 5000, std::nullopt},
};

TEST(RetentionPresetTest, StepsToTheNextPresetOnOneAxis) {
  for (const auto& c : kRetentionPresets) {
    SecurityRetentionPolicy current{c.axis == Axis::maxEvents ? c.current : 800,
                                    c.axis == Axis::retentionDays ? c.current : 90};
    auto payload = policy::nextPreset(current, c.axis);
    if (!c.next) {
      EXPECT_FALSE(payload) << c.current;
      continue;
    }
    ASSERT_TRUE(payload) << c.current;
    SecurityRetentionPayload expected = c.axis == Axis::maxEvents ? SecurityRetentionPayload{c.next, std::nullopt}
                                                                  : SecurityRetentionPayload{std::nullopt, c.next};
    EXPECT_EQ(*payload, expected) << c.current;
  }
  EXPECT_FALSE(policy::nextPreset(kUnknown, Axis::maxEvents));
  EXPECT_FALSE(policy::nextPreset(kUnknown, Axis::retentionDays));
  EXPECT_EQ(*json::encode(*policy::nextPreset(kCurrent, Axis::retentionDays)), R"({"retentionDays":180})");
}

}  // namespace
}  // namespace vantrel
