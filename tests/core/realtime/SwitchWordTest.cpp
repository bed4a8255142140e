#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/model/PhoneHost.h"
#include "core/realtime/IceCandidateFilter.h"
#include "core/settings/SettingsStore.h"
#include "core/util/SwitchWord.h"

namespace vantrel {
namespace {

struct WordRow {
  const char* text;
  std::optional<bool> expected;    // the shared words
  std::optional<bool> withLetter;  // the same words and "y"/"n"
  bool onUnlessOff;                // only off words turn it off
};

const WordRow kWords[] = {
    {"1", true, true, true},
    {"true", true, true, true},
    {"yes", true, true, true},
    {"on", true, true, true},
    {"enabled", true, true, true},
    {"0", false, false, false},
    {"false", false, false, false},
    {"no", false, false, false},
    {"off", false, false, false},
    {"disabled", false, false, true},  // not an off word of the off-words-only switch
    {" Yes ", true, true, true},
    {"\n Disabled\n", false, false, true},
    {"TRUE", true, true, true},
    {"\t0\r\n", false, false, false},
    {" OFF ", false, false, false},
    {"\xE3\x80\x80on\xC2\x85", true, true, true},  // ideographic space, NEL
    {"", std::nullopt, std::nullopt, false},
    {"   ", std::nullopt, std::nullopt, false},
    {"2", std::nullopt, std::nullopt, true},
    {"maybe", std::nullopt, std::nullopt, true},
    {"y", std::nullopt, true, true},
    {" N ", std::nullopt, false, true},
    {"o n", std::nullopt, std::nullopt, true},
    {"enable", std::nullopt, std::nullopt, true},
    {"\xC2\xA0", std::nullopt, std::nullopt, false},  // no-break space trims to nothing
};

// One word list, read by the shared parser, both feature readers and the
// two readers that differ on letters and on unknown text.
TEST(SwitchWordTest, WordsEveryReaderShares) {
  for (const auto& row : kWords) {
    EXPECT_EQ(parseSwitchWord(row.text), row.expected) << '"' << row.text << '"';
    EXPECT_EQ(VantrelIceCandidateFilter::parseSwitchWord(row.text), row.expected) << '"' << row.text << '"';
    EXPECT_EQ(VantrelFeatureFlags::parseBooleanWord(row.text), row.expected) << '"' << row.text << '"';
    EXPECT_EQ(parseSwitchWordOrLetter(row.text), row.withLetter) << '"' << row.text << '"';
    EXPECT_EQ(isOnUnlessOffWord(row.text), row.onUnlessOff) << '"' << row.text << '"';
  }
  EXPECT_EQ(parseSwitchWord(std::nullopt), std::nullopt);
  EXPECT_EQ(VantrelIceCandidateFilter::parseSwitchWord(std::nullopt), std::nullopt);
  EXPECT_EQ(VantrelFeatureFlags::parseBooleanWord(std::nullopt), std::nullopt);
  EXPECT_EQ(parseSwitchWordOrLetter(std::nullopt), std::nullopt);
  EXPECT_FALSE(isOnUnlessOffWord(std::nullopt));
}

struct StoredRow {
  std::optional<SettingValue> value;
  bool linkLocalAllowed;              // the link-local reader: undecided is false
  std::optional<bool> phoneHostMode;  // the phone-host reader: undecided stays undecided
  const char* why;
};

const StoredRow kStored[] = {
    {std::nullopt, false, std::nullopt, "nothing stored"},
    {SettingValue(true), true, true, "boolean true"},
    {SettingValue(false), false, false, "boolean false"},
    {SettingValue(std::int64_t{2}), true, true, "number 2"},
    {SettingValue(std::int64_t{0}), false, false, "number 0"},
    {SettingValue(0.0), false, false, "double 0"},
    {SettingValue(std::string("enabled")), true, true, "on word"},
    {SettingValue(std::string("NO")), false, false, "off word in capitals"},
    {SettingValue(std::string("2")), false, std::nullopt, "unknown word: the readers differ"},
    {SettingValue(std::string("")), false, std::nullopt, "empty text: the readers differ"},
    {SettingValue(std::vector<std::string>{"yes"}), false, std::nullopt, "another kind of value"},
};

TEST(SwitchWordTest, StoredValuesDifferOnlyWhereUndecided) {
  for (const auto& row : kStored) {
    EXPECT_EQ(VantrelIceCandidateFilter::defaultsSwitchValue(row.value), row.linkLocalAllowed) << row.why;
    EXPECT_EQ(VantrelFeatureFlags::booleanSettingValue(row.value), row.phoneHostMode) << row.why;
    EXPECT_EQ(switchSettingValue(row.value), row.phoneHostMode) << row.why;
  }
}

TEST(SwitchWordTest, TrimmingKeepsInnerSpaceAndMalformedBytes) {
  EXPECT_EQ(trimmedWhitespaceAndNewlines(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimmedWhitespaceAndNewlines("\xE2\x80\xA9x\xE2\x80\x8A"), "x");  // U+2029, U+200A
  EXPECT_EQ(trimmedWhitespaceAndNewlines("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
  EXPECT_EQ(trimmedWhitespaceAndNewlines("x\xA0"), "x\xA0");                  // a lone continuation byte stays
  EXPECT_EQ(trimmedWhitespaceAndNewlines("\xC2"), "\xC2");                    // truncated sequence stays
  EXPECT_EQ(trimmedWhitespaceAndNewlines(" \n "), "");
  EXPECT_EQ(asciiLowercased("DiSaBLED\xC3\x84"), "disabled\xC3\x84");
}

TEST(SwitchWordTest, ProcessEnvironmentIsReadAtEachCall) {
  const char* name = "VANTREL_TEST_SWITCH_WORD_LOOKUP";
  EnvironmentLookup lookup = processEnvironment();
  ::unsetenv(name);
  EXPECT_EQ(lookup(name), std::nullopt);
  ::setenv(name, "", 1);
  EXPECT_EQ(lookup(name), std::string());
  ::setenv(name, " on ", 1);
  EXPECT_EQ(lookup(name), std::string(" on "));
  ::unsetenv(name);
}

}  // namespace
}  // namespace vantrel
