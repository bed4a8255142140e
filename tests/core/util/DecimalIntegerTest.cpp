#include "core/util/DecimalInteger.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/util/IPAddressText.h"

namespace vantrel {
namespace {

struct IntegerCase {
  std::string_view text;
  std::optional<std::int64_t> value;
};

const IntegerCase kIntegerCases[] = {
    {"5", 5},
    {"+3", 3},
    {"-1", -1},
    {"0009", 9},
    {"-0", 0},
    {"9223372036854775807", INT64_MAX},
    {"-9223372036854775808", INT64_MIN},
    {"9223372036854775808", std::nullopt},   // one past the top
    {"-9223372036854775809", std::nullopt},  // one past the bottom
    {"92233720368547758081", std::nullopt},  // would wrap to 1 in unsigned 64 bits
    {"", std::nullopt},
    {"+", std::nullopt},
    {" 5", std::nullopt},  // no trimming
    {"5 ", std::nullopt},
    {"1e3", std::nullopt},
    {"1.0", std::nullopt},
    {"--1", std::nullopt},
};

TEST(DecimalIntegerTest, ReadsOnlyPlainSignedDigits) {
  for (const auto& c : kIntegerCases) EXPECT_EQ(signedDecimalInteger(c.text), c.value) << "'" << c.text << "'";
}

TEST(IPAddressTextTest, ReadsWholeLiteralsOnly) {
  EXPECT_EQ(parseIPv4Address("192.168.1.5"), (std::array<std::uint8_t, 4>{192, 168, 1, 5}));
  EXPECT_TRUE(parseIPv6Address("::ffff:10.0.0.1"));
  EXPECT_TRUE(isIPAddressText("fe80::1"));
  for (std::string_view bad :
       {std::string_view("10.0.0.1\0junk", 13), std::string_view("::1\0", 4), std::string_view("[::1]"),
        std::string_view("10.0.0.1:80"), std::string_view("fe80::1%en0"), std::string_view(" 10.0.0.1"),
        std::string_view("1.2.3"), std::string_view("")}) {
    EXPECT_FALSE(isIPAddressText(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantrel
