#include <gtest/gtest.h>

#include <string>

#include "core/encoding/Base64.h"

namespace vantrel {
namespace {

struct Vector {
  const char* plain;
  const char* encoded;
};

// RFC 4648 §10 test vectors.
const Vector kRFC4648Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, EncodesAndDecodesRFC4648Vectors) {
  for (const auto& v : kRFC4648Vectors) {
    Bytes plain = bytesFromString(v.plain);
    EXPECT_EQ(base64EncodedString(plain), v.encoded) << v.plain;
    auto decoded = dataFromBase64(v.encoded);
    ASSERT_TRUE(decoded.has_value()) << v.encoded;
    EXPECT_EQ(*decoded, plain) << v.encoded;
  }
}

struct BadText {
  const char* text;
  const char* reason;
};

const BadText kBadStandardTexts[] = {
    {"Zg", "missing padding"},
    {"Zg=", "short padding"},
    {"Z===", "three padding characters"},
    {"Zm=v", "padding in the middle"},
    {"Zg==Zm9v", "data after padding"},
    {"Zm9v\n", "line break"},
    {" Zm9v", "leading space"},
    {"Zm 9v", "space inside"},
    {"Zm9-", "base64url character"},
    {"Zh==", "non-zero trailing bits"},
    {"Zm9=", "non-zero trailing bits before one pad"},
    {"Zm9*", "character outside the alphabet"},
};

TEST(Base64Test, StrictDecoderRefusesMalformedText) {
  for (const auto& bad : kBadStandardTexts)
    EXPECT_FALSE(dataFromBase64(bad.text).has_value()) << bad.reason << ": " << bad.text;
}

TEST(Base64Test, URLEncodingUsesURLAlphabetWithoutPadding) {
  // 0xfb 0xff encodes as "+/8=" in standard base64.
  EXPECT_EQ(base64EncodedString(Bytes{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(base64URLEncodedString(Bytes{0xfb, 0xff}), "-_8");
  EXPECT_EQ(base64URLEncodedString(Bytes{1, 2, 3}), "AQID");
  EXPECT_EQ(base64URLEncodedString(Bytes{}), "");
}

struct URLCase {
  const char* text;
  Bytes expected;
  const char* why;
};

const URLCase kURLDecodes[] = {
    {"AQID", {1, 2, 3}, "four characters, no padding needed"},
    {"AQI", {1, 2}, "three characters padded to four"},
    {"AQI=", {1, 2}, "already padded"},
    {"AQ", {1}, "two characters padded to four"},
    {"-_8", {0xfb, 0xff}, "url alphabet"},
    {"+/8=", {0xfb, 0xff}, "standard alphabet, padded"},
    {"+/8", {0xfb, 0xff}, "standard alphabet, unpadded"},
    {"", {}, "empty text is empty bytes"},
};

TEST(Base64Test, URLDecodingAcceptsURLAndStandardForms) {
  for (const auto& c : kURLDecodes) {
    auto decoded = dataFromBase64URL(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.why;
    EXPECT_EQ(*decoded, c.expected) << c.why;
  }
}

const BadText kBadURLTexts[] = {
    {"A", "one character: remainder 1 never decodes"},
    {"AQIDB", "five characters: remainder 1 never decodes"},
    {"AQ ID", "space inside"},
    {"AQID ", "trailing space"},
    {"AQ\nID", "line break"},
    {"AQ*D", "asterisk"},
    {"AQ=D", "padding in the middle"},
    {"AR", "non-zero trailing bits"},
};

TEST(Base64Test, URLDecodingRefusesMalformedText) {
  for (const auto& bad : kBadURLTexts) EXPECT_FALSE(dataFromBase64URL(bad.text).has_value()) << bad.reason;
}

TEST(Base64Test, URLRoundTripsEveryLength) {
  Bytes bytes;
  for (int length = 0; length < 70; ++length) {
    std::string text = base64URLEncodedString(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    auto decoded = dataFromBase64URL(text);
    ASSERT_TRUE(decoded.has_value()) << length;
    EXPECT_EQ(*decoded, bytes);
    EXPECT_EQ(dataFromBase64(base64EncodedString(bytes)), bytes);
    bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
  }
}

}  // namespace
}  // namespace vantrel
