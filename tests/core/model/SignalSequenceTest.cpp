#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "core/model/SignalSequence.h"

namespace vantrel {
namespace {

constexpr std::int64_t kMax = VantrelSignalSequence::maxRawValue;  // 2^53 - 1

TEST(SignalSequenceTest, AcceptsOnlyOneThroughTwoToThe53MinusOne) {
  EXPECT_EQ(kMax, (std::int64_t{1} << 53) - 1);
  EXPECT_FALSE(VantrelSignalSequence::fromRawValue(0));
  EXPECT_FALSE(VantrelSignalSequence::fromRawValue(-1));
  EXPECT_FALSE(VantrelSignalSequence::fromRawValue(kMax + 1));
  EXPECT_FALSE(VantrelSignalSequence::fromRawValue(INT64_MIN));
  ASSERT_TRUE(VantrelSignalSequence::fromRawValue(1));
  ASSERT_TRUE(VantrelSignalSequence::fromRawValue(kMax));
  EXPECT_EQ(VantrelSignalSequence::fromRawValue(1)->cursorBefore(), 0);
  EXPECT_EQ(VantrelSignalSequence::fromRawValue(kMax)->cursorBefore(), kMax - 1);
}

TEST(SignalSequenceTest, CursorsIncludeZero) {
  EXPECT_TRUE(VantrelSignalSequence::isValidCursor(0));
  EXPECT_TRUE(VantrelSignalSequence::isValidCursor(kMax));
  EXPECT_FALSE(VantrelSignalSequence::isValidCursor(-1));
  EXPECT_FALSE(VantrelSignalSequence::isValidCursor(kMax + 1));
}

TEST(SignalSequenceTest, ComparesAndHashesByRawValue) {
  auto three = *VantrelSignalSequence::fromRawValue(3);
  auto five = *VantrelSignalSequence::fromRawValue(5);
  EXPECT_LT(three, five);
  EXPECT_EQ(three, *VantrelSignalSequence::fromRawValue(3));
  std::unordered_set<VantrelSignalSequence> set{three, five, *VantrelSignalSequence::fromRawValue(3)};
  EXPECT_EQ(set.size(), 2u);
}

struct CursorCase {
  const char* text;
  std::optional<std::int64_t> expected;
  const char* reason;
};

const CursorCase kCursorCases[] = {
    {"0", 0, "zero"},
    {"42", 42, "plain"},
    {"9007199254740991", kMax, "largest"},
    {"9007199254740992", std::nullopt, "2^53"},
    {"99999999999999999999", std::nullopt, "beyond 64 bits"},
    {"042", std::nullopt, "leading zero"},
    {"00", std::nullopt, "two zeros"},
    {"-1", std::nullopt, "minus sign"},
    {"+1", std::nullopt, "plus sign"},
    {" 42", std::nullopt, "leading space"},
    {"42 ", std::nullopt, "trailing space"},
    {"", std::nullopt, "empty"},
    {"4a", std::nullopt, "letter"},
    {"1.0", std::nullopt, "fraction"},
    {"\xd9\xa3", std::nullopt, "non-ASCII digit"},
};

TEST(SignalSequenceTest, ParsesCursorText) {
  for (const auto& c : kCursorCases) EXPECT_EQ(VantrelSignalSequence::parseCursor(c.text), c.expected) << c.reason;
}

struct GoodJSON {
  const char* text;
  std::int64_t expected;
};

const GoodJSON kGoodJSON[] = {
    {"1", 1},
    {"12.0", 12},  // an integral number counts as an integer
    {"9007199254740991", kMax},
};

struct BadSignalJSON {
  const char* text;
  json::DecodingError::Kind kind;
  bool boundsMessage;
  const char* reason;
};

const BadSignalJSON kBadSignalJSON[] = {
    {"0", json::DecodingError::Kind::dataCorrupted, true, "zero"},
    {"-1", json::DecodingError::Kind::dataCorrupted, true, "negative"},
    {"9007199254740992", json::DecodingError::Kind::dataCorrupted, true, "2^53"},
    {"9007199254740992.0", json::DecodingError::Kind::dataCorrupted, true, "2^53 as a double"},
    {"18446744073709551615", json::DecodingError::Kind::dataCorrupted, true, "beyond int64"},
    {"1.5", json::DecodingError::Kind::typeMismatch, false, "fraction"},
    {"\"5\"", json::DecodingError::Kind::typeMismatch, false, "numeric string"},
    {"true", json::DecodingError::Kind::typeMismatch, false, "bool"},
    {"null", json::DecodingError::Kind::valueNotFound, false, "null"},
};

TEST(SignalSequenceTest, DecodesFromABareInteger) {
  for (const auto& c : kGoodJSON) {
    auto decoded = json::decode<VantrelSignalSequence>(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded->rawValue(), c.expected) << c.text;
  }
  for (const auto& c : kBadSignalJSON) {
    auto decoded = json::decode<VantrelSignalSequence>(c.text);
    ASSERT_FALSE(decoded.ok()) << c.reason;
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.reason;
    if (c.boundsMessage) {
      EXPECT_EQ(decoded.error().message(), "Signal sequence must be a positive bounded integer") << c.reason;
    }
  }
}

TEST(SignalSequenceTest, EncodesAsABareInteger) {
  EXPECT_EQ(*json::encode(*VantrelSignalSequence::fromRawValue(kMax)), "9007199254740991");
}

}  // namespace
}  // namespace vantrel
