// The shape of the native session tokens that activation hands out.

#include <gtest/gtest.h>

#include <string>

#include "core/api/NativeAccountSignIn.h"

namespace vantrel {
namespace {

const std::string kTail(43, 'A');

TEST(NativeSessionToken, MatchesOnlyThePrefixAndExactly43Base64URLCharacters) {
  EXPECT_TRUE(VantrelNativeAccountLogin::isNativeSessionToken("vn_native_" + kTail));
  EXPECT_TRUE(
      VantrelNativeAccountLogin::isNativeSessionToken("vn_native_" + std::string(21, '-') + std::string(22, '_')));
  const std::string bad[] = {
      "vn_native_" + kTail.substr(1),        // 42 characters
      "vn_native_" + kTail + "A",            // 44 characters
      "vn_other_" + kTail,                   // another prefix
      "vn_native_" + kTail.substr(1) + "=",  // padding
      " vn_native_" + kTail,                 // not trimmed here
      "VN_NATIVE_" + kTail,                  // prefix case
  };
  for (const auto& token : bad) EXPECT_FALSE(VantrelNativeAccountLogin::isNativeSessionToken(token)) << token;
}

}  // namespace
}  // namespace vantrel
