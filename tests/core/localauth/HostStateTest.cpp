#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/HostPersistedState.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using Mode = VantrelLocalAuthorizationRolloutMode;
using LAError = VantrelLocalAuthorizationError;
using testing::FaultyTokenStore;

constexpr auto kHostStateKey = VantrelTokenKey::localAuthorizationV2State;
constexpr auto kFloorKey = VantrelTokenKey::localAuthorizationV2ProtocolFloor;

const std::string kSentinel1 = R"({"protocolFloor":1,"schemaVersion":1})";
const std::string kSentinel2 = R"({"protocolFloor":2,"schemaVersion":1})";

std::string controllerKey() {
  static const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  return key;
}

// The same key with the 0x04 prefix of the uncompressed form: 65 bytes.
std::string prefixedControllerKey() {
  Bytes raw = dataFromBase64URL(controllerKey()).value();
  raw.insert(raw.begin(), 0x04);
  return base64URLEncodedString(raw);
}

// A current-schema state text; `extra` is spliced in before the closing brace.
std::string stateText(std::string_view mode, int floor, std::uint64_t epoch, bool purge,
                      std::string_view controllers = "{}", std::string_view assertions = "{}",
                      std::string_view extra = "") {
  return std::string(R"({"schemaVersion":1,"rolloutMode":")") + std::string(mode) + R"(","protocolFloor":)" +
         std::to_string(floor) + R"(,"epoch":)" + std::to_string(epoch) + R"(,"controllers":)" +
         std::string(controllers) + R"(,"consumedAssertionExpiries":)" + std::string(assertions) +
         R"(,"legacyPurgePending":)" + (purge ? "true" : "false") + std::string(extra) + "}";
}

std::string legacyText(std::string_view mode, int floor, std::uint64_t epoch) {
  return std::string(R"({"rolloutMode":")") + std::string(mode) + R"(","protocolFloor":)" + std::to_string(floor) +
         R"(,"epoch":)" + std::to_string(epoch) + R"(,"controllers":{},"consumedAssertionExpiries":{}})";
}

std::string oneController(std::string_view key, std::string_view extra = "") {
  return std::string(R"({"c-1":{"identityKey":")") + std::string(key) +
         R"(","enrollmentId":"enrollment_a","ownerId":"owner-1")" + std::string(extra) + "}}";
}

// ---- loading ----

// An absent text means nothing is stored under the key.
void putText(TokenStore& store, VantrelTokenKey key, const std::optional<std::string>& text) {
  if (text) {
    ASSERT_TRUE(store.write(*text, key));
  }
}

struct LoadCase {
  const char* name;
  std::optional<std::string> state;
  std::optional<std::string> sentinel;
  std::int64_t effectiveFloor;
  bool needsWrite;
  bool purgePendingReported;
  std::string sentinelAfter;
};

const LoadCase kLoadCases[] = {
    {"NothingStored", std::nullopt, std::nullopt, 1, false, false, kSentinel1},
    {"SentinelAboveState", stateText("advertise", 1, 3, false), kSentinel2, 2, false, true, kSentinel2},
    {"SentinelBelowStateIsRaised", stateText("requireV2", 2, 3, false), kSentinel1, 2, false, false, kSentinel2},
    {"MissingSentinelTakesStateFloor", stateText("requireV2", 2, 3, true), std::nullopt, 2, false, true, kSentinel2},
    {"LegacyFloorTwoMigrates", legacyText("requireV2", 2, 4), kSentinel2, 2, true, true, kSentinel2},
    {"LegacyFloorOneMigrates", legacyText("preferV2", 1, 4), kSentinel1, 1, true, false, kSentinel1},
};

class HostStateLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(HostStateLoadTest, LoadsAndKeepsTheSentinelUp) {
  const LoadCase& c = GetParam();
  MemoryTokenStore store;
  putText(store, kHostStateKey, c.state);
  putText(store, kFloorKey, c.sentinel);

  auto loaded = loadHostPersistedState(store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->effectiveProtocolFloor, c.effectiveFloor);
  EXPECT_EQ(loaded->needsStateWrite, c.needsWrite);
  EXPECT_EQ(store.read(kFloorKey).value(), c.sentinelAfter);
  // The load itself never writes the state.
  EXPECT_EQ(store.read(kHostStateKey).value(), c.state);

  auto security = hostSecurityState(store);
  ASSERT_TRUE(security.ok());
  EXPECT_EQ(security->protocolFloor, c.effectiveFloor);
  EXPECT_EQ(security->legacyPurgePending, c.purgePendingReported);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStateLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostStateTest, LegacyMigrationSetsPurgeOnlyAboveFloorOne) {
  auto two = decodeHostPersistedState(legacyText("requireV2", 2, 4));
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->migratedLegacySchema);
  EXPECT_TRUE(two->state.legacyPurgePending);
  EXPECT_EQ(two->state.schemaVersion, 1);
  EXPECT_EQ(two->state.epoch, 4u);

  auto one = decodeHostPersistedState(legacyText("advertise", 1, 0));
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->state.legacyPurgePending);
}

struct RefusedCase {
  const char* name;
  std::optional<std::string> state;
  std::optional<std::string> sentinel;
};

std::string manyAssertions(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ",";
    text += "\"a" + std::to_string(i) + "\":800000000";
  }
  return text + "}";
}

const RefusedCase kRefusedCases[] = {
    {"ExtraTopLevelKey", stateText("advertise", 1, 0, false, "{}", "{}", R"(,"note":1)"), kSentinel1},
    {"ControllerWithExtraKey", stateText("advertise", 1, 0, false, oneController(controllerKey(), R"(,"label":"x")")),
     kSentinel1},
    {"SchemaVersionTwo",
     R"({"schemaVersion":2,"rolloutMode":"advertise","protocolFloor":1,"epoch":0,"controllers":{},)"
     R"("consumedAssertionExpiries":{},"legacyPurgePending":false})",
     kSentinel1},
    {"LegacyWithPurgeKey",
     legacyText("advertise", 1, 0).substr(0, legacyText("advertise", 1, 0).size() - 1) +
         R"(,"legacyPurgePending":false})",
     kSentinel1},
    {"RequireWithFloorOne", stateText("requireV2", 1, 1, false), kSentinel1},
    {"PreferWithFloorTwo", stateText("preferV2", 2, 1, true), kSentinel2},
    {"FloorTwoAtEpochZero", stateText("requireV2", 2, 0, true), kSentinel2},
    {"PurgePendingAtFloorOne", stateText("advertise", 1, 1, true), kSentinel1},
    {"LargestEpoch", stateText("advertise", 1, std::numeric_limits<std::uint64_t>::max(), false), kSentinel1},
    {"AssertionBefore2020", stateText("advertise", 1, 0, false, "{}", R"({"a-1":599529599})"), kSentinel1},
    {"AssertionAfter2100", stateText("advertise", 1, 0, false, "{}", R"({"a-1":3124137601})"), kSentinel1},
    {"AssertionIdWithSpace", stateText("advertise", 1, 0, false, "{}", R"({"a 1":800000000})"), kSentinel1},
    {"TooManyAssertions", stateText("advertise", 1, 0, false, "{}", manyAssertions(1025)), kSentinel1},
    {"ControllerKey65Bytes", stateText("advertise", 1, 0, false, oneController(prefixedControllerKey())), kSentinel1},
    {"ControllerKeyOffCurve", stateText("advertise", 1, 0, false, oneController(std::string(86, 'A'))), kSentinel1},
    {"UnknownMode", stateText("requirev2", 1, 0, false), kSentinel1},
    {"NotAnObject", "[1]", kSentinel1},
    {"EmptyState", "", kSentinel1},
    {"SentinelFloorThree", stateText("advertise", 1, 0, false), R"({"protocolFloor":3,"schemaVersion":1})"},
    {"SentinelSchemaTwo", stateText("advertise", 1, 0, false), R"({"protocolFloor":1,"schemaVersion":2})"},
    {"SentinelExtraKey", std::nullopt, R"({"protocolFloor":1,"schemaVersion":1,"x":0})"},
    {"Sentinel129Bytes", std::nullopt, kSentinel1 + std::string(129 - kSentinel1.size(), ' ')},
};

class HostStateRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HostStateRefusedTest, RefusedTextIsUpdateRequired) {
  const RefusedCase& c = GetParam();
  MemoryTokenStore store;
  putText(store, kHostStateKey, c.state);
  putText(store, kFloorKey, c.sentinel);
  auto loaded = loadHostPersistedState(store);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), LAError::updateRequired);
  EXPECT_FALSE(hostSecurityState(store).ok());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStateRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostStateTest, Sentinel128BytesIsRead) {
  const std::string padded = kSentinel2 + std::string(128 - kSentinel2.size(), ' ');
  ASSERT_EQ(padded.size(), 128u);
  EXPECT_EQ(decodeProtocolFloorSentinel(padded), 2);
}

// ---- writing ----

HostPersistedState enrolledState() {
  HostPersistedState state;
  state.rolloutMode = Mode::preferV2;
  state.epoch = 7;
  state.controllers["c-2"] = EnrolledController{controllerKey(), "enrollment_b", "owner-1"};
  state.controllers["c-1"] = EnrolledController{controllerKey(), "enrollment_a", "owner-1"};
  state.consumedAssertionExpiries["b"] = 800000000.5;
  state.consumedAssertionExpiries["a"] = 800000001;
  return state;
}

TEST(HostStateTest, SurvivesARestartThroughTheStore) {
  MemoryTokenStore store;
  const HostPersistedState state = enrolledState();
  ASSERT_TRUE(writeHostPersistedState(state, store));
  auto loaded = loadHostPersistedState(store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->state, state);
  EXPECT_FALSE(loaded->needsStateWrite);
}

TEST(HostStateTest, WritesCompactTextWithEveryObjectsKeysSorted) {
  HostPersistedState state;
  state.epoch = 3;
  state.controllers["z"] = EnrolledController{controllerKey(), "e", "o"};
  state.consumedAssertionExpiries["b"] = 800000000;
  state.consumedAssertionExpiries["a"] = 800000000.25;
  auto text = encodeHostPersistedState(state);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"consumedAssertionExpiries":{"a":800000000.25,"b":800000000.0},"controllers":{"z":)"
                   R"({"enrollmentId":"e","identityKey":")" +
                       controllerKey() +
                       R"(","ownerId":"o"}},"epoch":3,"legacyPurgePending":false,"protocolFloor":1,)"
                       R"("rolloutMode":"disabled","schemaVersion":1})");
}

TEST(HostStateTest, InvalidOrFailedWritesLeaveTheStoreAsItWas) {
  FaultyTokenStore store;
  const HostPersistedState before = enrolledState();
  ASSERT_TRUE(writeHostPersistedState(before, store));
  const auto stored = store.peek(kHostStateKey);

  HostPersistedState tooMany = before;
  for (int i = 0; i < 257; ++i) {
    tooMany.controllers["x" + std::to_string(i)] = EnrolledController{controllerKey(), "e", "o"};
  }
  HostPersistedState mismatched = before;
  mismatched.rolloutMode = Mode::requireV2;
  for (const auto& state : {tooMany, mismatched}) {
    auto written = writeHostPersistedState(state, store);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), LAError::updateRequired);
  }
  store.failWrites(kHostStateKey);
  EXPECT_FALSE(writeHostPersistedState(HostPersistedState{}, store).ok());
  EXPECT_EQ(store.peek(kHostStateKey), stored);
}

TEST(HostStateTest, UnreadableStoreIsUpdateRequired) {
  for (auto key : {kHostStateKey, kFloorKey}) {
    FaultyTokenStore store;
    store.failReads(key);
    auto loaded = loadHostPersistedState(store);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), LAError::updateRequired);
  }
  FaultyTokenStore store;
  store.failWrites(kFloorKey);
  EXPECT_FALSE(loadHostPersistedState(store).ok()) << "a missing sentinel that cannot be written";
}

TEST(HostStateTest, ResetStartsANewEpochAndNeverLowersTheFloor) {
  MemoryTokenStore store;
  ASSERT_TRUE(store.write(stateText("advertise", 1, 5, false, oneController(controllerKey())), kHostStateKey));
  ASSERT_TRUE(store.write(kSentinel2, kFloorKey));

  auto reset = resetStoredHostPersistedState(store);
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ(reset->epoch, 6u);
  EXPECT_TRUE(reset->controllers.empty());
  EXPECT_EQ(reset->rolloutMode, Mode::advertise);
  EXPECT_EQ(store.read(kFloorKey).value(), kSentinel2);
  EXPECT_EQ(loadHostPersistedState(store)->effectiveProtocolFloor, 2);
  EXPECT_EQ(loadHostPersistedState(store)->state, *reset);

  HostPersistedState last;
  last.epoch = std::numeric_limits<std::uint64_t>::max();
  FaultyTokenStore untouched;
  auto refused = resetHostPersistedState(last, untouched);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), LAError::authorizationFailed);
  EXPECT_EQ(untouched.writes, 0);
}

TEST(HostStateTest, ModeAndFloorAgreement) {
  EXPECT_TRUE(rolloutModeAgreesWithFloor(Mode::requireV2, 2));
  EXPECT_FALSE(rolloutModeAgreesWithFloor(Mode::requireV2, 1));
  for (Mode mode : {Mode::disabled, Mode::advertise, Mode::preferV2}) {
    EXPECT_TRUE(rolloutModeAgreesWithFloor(mode, 1));
    EXPECT_FALSE(rolloutModeAgreesWithFloor(mode, 2));
  }
  EXPECT_FALSE(rolloutModeAgreesWithFloor(Mode::requireV2, 3));
  EXPECT_FALSE(rolloutModeAgreesWithFloor(Mode::advertise, 0));
}

}  // namespace
}  // namespace vantrel
