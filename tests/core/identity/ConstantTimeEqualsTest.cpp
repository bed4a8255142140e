#include <gtest/gtest.h>

#include <string>

#include "core/identity/Digest.h"

namespace vantrel {
namespace {

struct Case {
  std::string a;
  std::string b;
  bool equal;
  const char* why;
};

const Case kCases[] = {
    {"", "", true, "both empty"},
    {"12345678", "12345678", true, "same code"},
    {"12345678", "12345679", false, "last byte differs"},
    {"12345678", "1234567", false, "prefix of the secret"},
    {"", "12345678", false, "empty against a secret"},
    {std::string("abc\0", 4), "abc", false, "trailing NUL is not padding"},
    {std::string(256, 'x') + "y", "y", false, "length difference of 256"},
};

TEST(ConstantTimeEqualsTest, ComparesTextsOfAnyLength) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(constantTimeEquals(std::string_view(c.a), std::string_view(c.b)), c.equal);
    EXPECT_EQ(constantTimeEquals(std::string_view(c.b), std::string_view(c.a)), c.equal);
  }
}

}  // namespace
}  // namespace vantrel
