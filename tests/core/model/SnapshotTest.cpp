#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/model/Snapshot.h"
#include "tests/core/model/RecordCodingSupport.h"

namespace vantrel {
namespace {

using namespace recordtest;

// ---- AppInfo ----

constexpr const char* kFullApp =
    R"({"id":"com.apple.Safari","name":"Safari","bundleIdentifier":"com.apple.Safari","processIdentifier":412,)"
    R"("isActive":false,"activationPolicy":"regular","category":"Browsers","hasVisibleWindows":true})";

const GoodRecord kGoodApps[] = {
    {kFullApp, kFullApp, "every field; false is a value"},
    {R"({"name":"Finder"})", R"({"name":"Finder"})", "name alone"},
    {R"({"name":"Finder","id":null,"bundleIdentifier":null,"processIdentifier":null,"isActive":null,)"
     R"("activationPolicy":null,"category":null,"hasVisibleWindows":null,"windows":[]})",
     R"({"name":"Finder"})", "nulls read as absent; unknown key dropped"},
    {R"({"name":"X","processIdentifier":12.0})", R"({"name":"X","processIdentifier":12})", "12.0 is the integer 12"},
    {R"({"name":"X","processIdentifier":-1})", R"({"name":"X","processIdentifier":-1})", "no range check"},
    {R"({"name":"X","processIdentifier":9223372036854775807})",
     R"({"name":"X","processIdentifier":9223372036854775807})", "largest 64-bit integer kept exactly"},
    {R"({"name":"","id":""})", R"({"id":"","name":""})", "empty texts are values, written in field order"},
};

const BadRecord kBadApps[] = {
    {R"({"id":"x"})", "name", Kind::keyNotFound, "name missing"},
    {R"({"name":null})", "name", Kind::valueNotFound, "name null"},
    {R"({"name":7})", "name", Kind::typeMismatch, "name a number"},
    {R"({"name":"X","processIdentifier":12.5})", "processIdentifier", Kind::typeMismatch, "fractional pid"},
    {R"({"name":"X","processIdentifier":"12"})", "processIdentifier", Kind::typeMismatch, "pid as text"},
    {R"({"name":"X","processIdentifier":true})", "processIdentifier", Kind::typeMismatch, "pid as boolean"},
    {R"({"name":"X","processIdentifier":1e300})", "processIdentifier", Kind::dataCorrupted, "pid beyond 64 bits"},
    {R"({"name":"X","isActive":"true"})", "isActive", Kind::typeMismatch, "flag as text"},
    {R"({"name":"X","hasVisibleWindows":0})", "hasVisibleWindows", Kind::typeMismatch, "flag as number"},
    {R"(["name"])", "", Kind::typeMismatch, "not an object"},
};

TEST(AppInfoTest, GoodRecordsReencodeAndBadOnesNameTheKey) {
  for (const auto& c : kGoodApps) expectReencodes<AppInfo>(c);
  for (const auto& c : kBadApps) expectRefused<AppInfo>(c);
}

TEST(AppInfoTest, AbsentIsNotFalse) {
  AppInfo a{std::nullopt, "Safari",     "com.apple.Safari", std::nullopt,
            std::nullopt, std::nullopt, "Browsers",         std::nullopt};
  AppInfo b = a;
  EXPECT_EQ(a, b);
  b.hasVisibleWindows = false;
  EXPECT_NE(a, b);
  b = a;
  b.processIdentifier = 0;
  EXPECT_NE(a, b);
  EXPECT_EQ(*json::encode(a), R"({"name":"Safari","bundleIdentifier":"com.apple.Safari","category":"Browsers"})");
}

// ---- WindowInfo ----

constexpr const char* kTab =
    R"({"id":"com.google.Chrome-window-1-tab-3","title":"Docs","appName":"Google Chrome",)"
    R"("bundleIdentifier":"com.google.Chrome","isFocused":false,"kind":"browserTab","url":"https://example.com/",)"
    R"("browserWindowIndex":1,"browserTabIndex":3,"category":"Browsers"})";

const GoodRecord kGoodWindows[] = {
    {kTab, kTab, "a browser tab with every field"},
    {"{}", "{}", "every field absent"},
    {R"({"title":null,"url":null,"browserWindowIndex":null,"browserTabIndex":null,"isFocused":null,"pid":4})", "{}",
     "nulls and unknown keys"},
    {R"({"browserWindowIndex":0,"browserTabIndex":-2})", R"({"browserWindowIndex":0,"browserTabIndex":-2})",
     "indices are not range-checked"},
    {R"({"browserTabIndex":3.0,"id":"88","kind":"window"})", R"({"id":"88","kind":"window","browserTabIndex":3})",
     "3.0 is 3; field order"},
};

const BadRecord kBadWindows[] = {
    {R"({"browserWindowIndex":1.5})", "browserWindowIndex", Kind::typeMismatch, "fractional index"},
    {R"({"browserTabIndex":"2"})", "browserTabIndex", Kind::typeMismatch, "index as text"},
    {R"({"isFocused":1})", "isFocused", Kind::typeMismatch, "flag as number"},
    {R"({"title":["a"]})", "title", Kind::typeMismatch, "title an array"},
    {R"(null)", "", Kind::valueNotFound, "null for a window"},
};

TEST(WindowInfoTest, GoodRecordsReencodeAndBadOnesNameTheKey) {
  for (const auto& c : kGoodWindows) expectReencodes<WindowInfo>(c);
  for (const auto& c : kBadWindows) expectRefused<WindowInfo>(c);
  EXPECT_EQ(decoded<WindowInfo>("{}"), WindowInfo{});
}

// ---- WindowInfo object form ----

JSONValue parsed(const std::string& text) {
  auto value = json::decode<JSONValue>(text);
  if (!value.ok()) ADD_FAILURE() << value.error().what();
  return value.ok() ? *value : JSONValue();
}

struct ObjectFormRow {
  const char* text;
  bool reads;
  const char* reason;
};

const ObjectFormRow kObjectFormRows[] = {
    {"{}", true, "empty object"},
    {R"({"browserWindowIndex":1,"browserTabIndex":10000})", true, "range ends"},
    {R"({"browserWindowIndex":2.0})", true, "whole number written with a fraction"},
    {R"({"browserWindowIndex":null,"browserTabIndex":null})", true, "null indices are absent"},
    {R"({"title":5,"isFocused":"yes","kind":[],"url":{}})", true, "mistyped optional fields read as absent"},
    {R"({"browserWindowIndex":0})", false, "below the range"},
    {R"({"browserTabIndex":10001})", false, "above the range"},
    {R"({"browserWindowIndex":-1})", false, "negative"},
    {R"({"browserWindowIndex":2.5})", false, "fraction"},
    {R"({"browserTabIndex":"2"})", false, "index as text"},
    {R"({"browserTabIndex":true})", false, "index as boolean"},
    {R"("window")", false, "a string"},
    {"3", false, "a number"},
    {"[]", false, "an array"},
    {"null", false, "null"},
    {"true", false, "a boolean"},
};

TEST(WindowInfoObjectFormTest, ReadsLenientlyButRejectsBadBrowserIndices) {
  for (const auto& row : kObjectFormRows) {
    EXPECT_EQ(WindowInfo::fromJSONObject(parsed(row.text)).has_value(), row.reads) << row.reason;
  }
  auto lenient = WindowInfo::fromJSONObject(parsed(R"({"title":5,"isFocused":"yes","appName":"Mail"})"));
  ASSERT_TRUE(lenient);
  EXPECT_FALSE(lenient->title);
  EXPECT_FALSE(lenient->isFocused);
  EXPECT_EQ(lenient->appName, "Mail");
  EXPECT_EQ(WindowInfo::fromJSONObject(parsed(R"({"browserWindowIndex":2.0})"))->browserWindowIndex, 2);

  // Values no JSON text decodes to, but a payload built in memory can hold.
  for (double huge : {1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    JSONObject object{{"browserWindowIndex", JSONValue::number(1)}, {"browserTabIndex", JSONValue::number(huge)}};
    EXPECT_FALSE(WindowInfo::fromJSONObject(object)) << huge;
  }
}

TEST(WindowInfoObjectFormTest, WritesPresentFieldsOnlyAndReadsBack) {
  EXPECT_TRUE(WindowInfo{}.toJSONObject().empty());
  EXPECT_EQ(WindowInfo::fromJSONObject(JSONValue::object(WindowInfo{}.toJSONObject())), WindowInfo{});

  WindowInfo tab = decoded<WindowInfo>(kTab);
  JSONObject object = tab.toJSONObject();
  EXPECT_EQ(object.size(), 10u);
  EXPECT_EQ(object.at("isFocused"), JSONValue::boolean(false)) << "false is written";
  EXPECT_EQ(object.at("browserTabIndex"), JSONValue::number(3));
  EXPECT_EQ(WindowInfo::fromJSONObject(object), tab);

  WindowInfo window;
  window.id = "4021";
  window.kind = std::string(windowKind::kWindow);
  window.isFocused = true;
  EXPECT_EQ(window.toJSONObject(), (JSONObject{{"id", JSONValue::string("4021")},
                                               {"isFocused", JSONValue::boolean(true)},
                                               {"kind", JSONValue::string("window")}}));
}

TEST(WindowInfoObjectFormTest, AnIndexTheRecordCodingKeepsIsRejectedHere) {
  // The server's record may carry index 0; a command built from it must not
  // aim at a tab that does not exist.
  WindowInfo fromServer = decoded<WindowInfo>(R"({"browserWindowIndex":0,"browserTabIndex":1})");
  EXPECT_EQ(fromServer.browserWindowIndex, 0);
  EXPECT_FALSE(WindowInfo::fromJSONObject(fromServer.toJSONObject()));
}

// ---- DeviceSnapshot ----

constexpr const char* kDeviceSnapshotText =
    R"({"id":"local_snapshot_1","deviceId":"local-mac-0011","focusedApp":{"name":"Safari","isActive":true},)"
    R"("runningApps":[{"name":"Safari","isActive":true},{"name":"Finder"}],)"
    R"("windows":[{"id":"1","kind":"window"},{"id":"2","kind":"window"}],"capturedAt":"2025-03-14T09:26:53Z"})";

TEST(DeviceSnapshotTest, CodesAndRefuses) {
  const GoodRecord good[] = {
      {kDeviceSnapshotText, kDeviceSnapshotText, "every field"},
      {R"({"id":"s","deviceId":"d","focusedApp":null,"runningApps":[],"windows":[],"capturedAt":"t","x":1})",
       R"({"id":"s","deviceId":"d","runningApps":[],"windows":[],"capturedAt":"t"})",
       "focusedApp null, empty lists written, unknown key dropped"},
  };
  for (const auto& c : good) expectReencodes<DeviceSnapshot>(c);
  EXPECT_FALSE(decoded<DeviceSnapshot>(good[1].text).focusedApp);

  const BadRecord refused[] = {
      {R"({"id":"s","deviceId":"d","runningApps":[],"capturedAt":"t"})", "windows", Kind::keyNotFound,
       "windows missing"},
      {R"({"id":"s","deviceId":"d","runningApps":[],"windows":null,"capturedAt":"t"})", "windows", Kind::valueNotFound,
       "windows null"},
      {R"({"id":"s","deviceId":"d","runningApps":{},"windows":[],"capturedAt":"t"})", "runningApps", Kind::typeMismatch,
       "apps an object"},
      {R"({"id":"s","deviceId":"d","runningApps":[{"name":"A"},{"id":"b"}],"windows":[],"capturedAt":"t"})",
       "runningApps[1].name", Kind::keyNotFound, "one bad app fails the snapshot"},
      {R"({"id":"s","deviceId":"d","runningApps":[],"windows":[{},{"browserWindowIndex":12.5}],"capturedAt":"t"})",
       "windows[1].browserWindowIndex", Kind::typeMismatch, "one bad window fails the snapshot"},
      {R"({"id":"s","deviceId":"d","focusedApp":{},"runningApps":[],"windows":[],"capturedAt":"t"})", "focusedApp.name",
       Kind::keyNotFound, "focused app without a name"},
      {R"({"id":"s","runningApps":[],"windows":[],"capturedAt":"t"})", "deviceId", Kind::keyNotFound,
       "device id missing"},
  };
  for (const auto& c : refused) expectRefused<DeviceSnapshot>(c);
}

TEST(DeviceSnapshotTest, WindowOrderMatters) {
  DeviceSnapshot a = decoded<DeviceSnapshot>(kDeviceSnapshotText);
  DeviceSnapshot b = a;
  EXPECT_EQ(a, b);
  std::swap(b.windows[0], b.windows[1]);
  EXPECT_NE(a, b);
}

// ---- HeartbeatPayload ----

TEST(HeartbeatPayloadTest, AbsentCapabilitiesAreLeftOutButEmptyOnesAreWritten) {
  HeartbeatPayload payload;
  EXPECT_EQ(*json::encode(payload), R"({"runningApps":[],"windows":[]})");
  payload.capabilities = JSONObject{};
  EXPECT_EQ(*json::encode(payload), R"({"capabilities":{},"runningApps":[],"windows":[]})");

  const std::string full =
      R"({"hostname":"Studio","osVersion":"macOS 14.5.0","agentVersion":"1.4.0","capabilities":{"agentBuild":"212"},)"
      R"("focusedApp":{"name":"Safari","isActive":true},"runningApps":[{"name":"Safari","isActive":true}],)"
      R"("windows":[{"id":"9","kind":"window"}]})";
  EXPECT_EQ(reencoded<HeartbeatPayload>(full), full);

  const BadRecord refused[] = {
      {R"({"windows":[]})", "runningApps", Kind::keyNotFound, "apps missing"},
      {R"({"runningApps":[],"windows":[],"capabilities":[]})", "capabilities", Kind::typeMismatch,
       "capabilities an array"},
      {R"({"runningApps":[],"windows":[],"hostname":1})", "hostname", Kind::typeMismatch, "hostname a number"},
  };
  for (const auto& c : refused) expectRefused<HeartbeatPayload>(c);
}

TEST(CategorySortRankTest, RanksTheFiveCategoriesExactlyAndEverythingElseLast) {
  const struct {
    std::optional<std::string> category;
    int rank;
  } cases[] = {
      {"Browsers", 0}, {"Developer", 1}, {"Communication", 2}, {"System", 3}, {"Apps", 4},
      {"apps", 5},     {" Apps", 5},     {"Other", 5},         {"", 5},       {std::nullopt, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(categorySortRank(c.category), c.rank) << c.category.value_or("(none)");
}

}  // namespace
}  // namespace vantrel
