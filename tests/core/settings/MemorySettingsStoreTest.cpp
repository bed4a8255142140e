#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/SettingsStore.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

enum class Read { boolean, int64, number, string, list };

std::optional<SettingValue> readAs(const SettingsStore& store, std::string_view key, Read read) {
  switch (read) {
    case Read::boolean:
      if (auto v = store.getBool(key)) return SettingValue(*v);
      return std::nullopt;
    case Read::int64:
      if (auto v = store.getInt64(key)) return SettingValue(*v);
      return std::nullopt;
    case Read::number:
      if (auto v = store.getDouble(key)) return SettingValue(*v);
      return std::nullopt;
    case Read::string:
      if (auto v = store.getString(key)) return SettingValue(*v);
      return std::nullopt;
    case Read::list:
      if (auto v = store.getStringList(key)) return SettingValue(*v);
      return std::nullopt;
  }
  return std::nullopt;
}

TEST(MemorySettingsStoreTest, AnAbsentKeyIsNotFalse) {
  MemorySettingsStore store;
  EXPECT_EQ(store.getBool("vantrel.cloudAgentEnabled.v1"), std::nullopt);
  ASSERT_TRUE(store.setBool("vantrel.cloudAgentEnabled.v1", false));
  EXPECT_EQ(store.getBool("vantrel.cloudAgentEnabled.v1"), std::optional<bool>(false));
  ASSERT_TRUE(store.setInt64("vantrel.count.v1", 0));
  EXPECT_EQ(store.getInt64("vantrel.count.v1"), std::optional<std::int64_t>(0));
  ASSERT_TRUE(store.remove("vantrel.cloudAgentEnabled.v1"));
  EXPECT_EQ(store.getBool("vantrel.cloudAgentEnabled.v1"), std::nullopt);
  EXPECT_TRUE(store.remove("never.set")) << "removing an absent key is not an error";
}

struct ReadCase {
  const char* reason;
  SettingValue stored;
  Read read;
  std::optional<SettingValue> expected;
};

const ReadCase kReadCases[] = {
    {"bool read as bool", SettingValue(true), Read::boolean, SettingValue(true)},
    {"bool is not a number", SettingValue(true), Read::int64, std::nullopt},
    {"bool is not a string", SettingValue(false), Read::string, std::nullopt},
    {"integer is not a bool", SettingValue(std::int64_t{1}), Read::boolean, std::nullopt},
    {"integer reads as a double", SettingValue(std::int64_t{3}), Read::number, SettingValue(3.0)},
    {"int64 max stays exact", SettingValue(std::numeric_limits<std::int64_t>::max()), Read::int64,
     SettingValue(std::numeric_limits<std::int64_t>::max())},
    {"whole double reads as integer", SettingValue(4.0), Read::int64, SettingValue(std::int64_t{4})},
    {"fractional double is not an integer", SettingValue(2.5), Read::int64, std::nullopt},
    {"double beyond int64 is not an integer", SettingValue(9.3e18), Read::int64, std::nullopt},
    {"numeric string is not a number", SettingValue(std::string("12")), Read::int64, std::nullopt},
    {"\"true\" is not a bool", SettingValue(std::string("true")), Read::boolean, std::nullopt},
    {"string is not a list", SettingValue(std::string("a")), Read::list, std::nullopt},
    {"list is not a string", SettingValue(std::vector<std::string>{"a"}), Read::string, std::nullopt},
    {"empty list is a list", SettingValue(std::vector<std::string>{}), Read::list,
     SettingValue(std::vector<std::string>{})},
};

TEST(MemorySettingsStoreTest, AValueOfAnotherTypeReadsAsAbsent) {
  for (const auto& row : kReadCases) {
    MemorySettingsStore store;
    ASSERT_TRUE(store.set("key", row.stored)) << row.reason;
    EXPECT_EQ(readAs(store, "key", row.read), row.expected) << row.reason;
  }
}

TEST(MemorySettingsStoreTest, RefusesNumbersNoSettingsFileCanHold) {
  MemorySettingsStore store;
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto status = store.setDouble("scale", bad);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, SettingsError::Kind::invalidValue);
    EXPECT_EQ(store.value("scale"), std::nullopt);
  }
}

struct Heard {
  std::string who;
  std::string key;
  std::optional<SettingValue> value;
  friend bool operator==(const Heard&, const Heard&) = default;
};

class SettingsNotificationTest : public ::testing::Test {
 protected:
  SettingsStore::Observer recorder(std::string who) {
    return [this, who](const std::string& key, const std::optional<SettingValue>& value) {
      heard.push_back({who, key, value});
    };
  }
  MemorySettingsStore store;
  std::vector<Heard> heard;
};

TEST_F(SettingsNotificationTest, ObserversHearRealChangesOfTheirKeys) {
  auto one = store.observe("a", recorder("a"));
  auto all = store.observeAll(recorder("all"));

  ASSERT_TRUE(store.setInt64("a", 1));
  ASSERT_TRUE(store.setString("b", "x"));
  ASSERT_TRUE(store.setInt64("a", 1));     // unchanged: silent
  ASSERT_TRUE(store.setDouble("a", 1.0));  // another type is a change
  ASSERT_TRUE(store.remove("a"));
  ASSERT_TRUE(store.remove("a"));  // already gone: silent

  const std::vector<Heard> expected = {
      {"a", "a", SettingValue(std::int64_t{1})},
      {"all", "a", SettingValue(std::int64_t{1})},
      {"all", "b", SettingValue(std::string("x"))},
      {"a", "a", SettingValue(1.0)},
      {"all", "a", SettingValue(1.0)},
      {"a", "a", std::nullopt},
      {"all", "a", std::nullopt},
  };
  EXPECT_EQ(heard, expected);
}

TEST_F(SettingsNotificationTest, CancelledOrDestroyedObservationsStaySilent) {
  auto kept = store.observe("a", recorder("kept"));
  {
    auto dropped = store.observe("a", recorder("dropped"));
    auto cancelled = store.observeAll(recorder("cancelled"));
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    EXPECT_TRUE(dropped.active());
  }
  // A moved-from handle no longer owns the registration; the moved-to one does.
  auto moved = store.observe("a", recorder("moved"));
  SettingsObservation target = std::move(moved);
  ASSERT_TRUE(store.setBool("a", true));
  EXPECT_EQ(heard, (std::vector<Heard>{{"kept", "a", SettingValue(true)}, {"moved", "a", SettingValue(true)}}));
}

TEST_F(SettingsNotificationTest, AnObserverMayChangeTheStoreAndCancelItself) {
  SettingsObservation self;
  self = store.observe("a", [&](const std::string&, const std::optional<SettingValue>& value) {
    heard.push_back({"a", "a", value});
    ASSERT_TRUE(store.setBool("b", true));
    self.cancel();
  });
  auto b = store.observe("b", recorder("b"));
  ASSERT_TRUE(store.setInt64("a", 1));
  ASSERT_TRUE(store.setInt64("a", 2));
  EXPECT_EQ(heard, (std::vector<Heard>{{"a", "a", SettingValue(std::int64_t{1})}, {"b", "b", SettingValue(true)}}));
  EXPECT_EQ(store.getBool("b"), std::optional<bool>(true));
}

TEST(SettingsObservationTest, CancelWaitsForACallRunningOnAnotherThread) {
  MemorySettingsStore store;
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  auto observation = store.observe("a", [&](const std::string&, const std::optional<SettingValue>&) {
    entered.set_value();
    // Still running while the cancel below begins: only time keeps it so.
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread writer([&] { (void)store.setBool("a", true); });
  entered.get_future().wait();
  observation.cancel();
  EXPECT_TRUE(finished.load()) << "cancel() returned while the observer still ran";
  writer.join();
}

TEST(MemorySettingsStoreTest, ConcurrentWritersAndObserversAgree) {
  MemorySettingsStore store;
  std::atomic<int> notified{0};
  auto all = store.observeAll([&](const std::string&, const std::optional<SettingValue>&) { notified.fetch_add(1); });
  constexpr int kThreads = 4;
  constexpr int kWrites = 250;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 1; i <= kWrites; ++i) {
        (void)store.setInt64("writer." + std::to_string(t), i);
        (void)store.getInt64("writer." + std::to_string((t + 1) % kThreads));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(notified.load(), kThreads * kWrites);
  auto snapshot = store.snapshot();
  ASSERT_EQ(snapshot.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [key, value] : snapshot) EXPECT_EQ(value, SettingValue(std::int64_t{kWrites})) << key;
}

}  // namespace
}  // namespace vantrel
