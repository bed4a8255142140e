#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/approval/KeyFingerprint.h"
#include "core/identity/Digest.h"

namespace vantrel {
namespace {

TEST(KeyFingerprintTest, IsTheFirstTwelveDigestBytes) {
  // SHA-256 of no bytes begins e3b0c442 98fc1c14 9afbf4c8 (FIPS 180-2 test vectors).
  EXPECT_EQ(keyFingerprint(""), "e3:b0:c4:42:98:fc:1c:14:9a:fb:f4:c8");
  EXPECT_EQ(compactKeyFingerprint(""), "e3b0c44298fc1c149afbf4c8");
  // SHA-256("abc") = ba7816bf 8f01cfea 414140de ...
  EXPECT_EQ(keyFingerprint("abc"), "ba:78:16:bf:8f:01:cf:ea:41:41:40:de");
  std::string fingerprint = keyFingerprint("BASE64URLKEY");
  EXPECT_EQ(fingerprint.size(), 35u);
  EXPECT_EQ(std::count(fingerprint.begin(), fingerprint.end(), ':'), 11);
  // Hashed as given: surrounding white space changes it.
  EXPECT_NE(keyFingerprint(" abc"), keyFingerprint("abc"));
}

TEST(DigestTest, HmacMatchesRfc4231) {
  // RFC 4231 test case 2: key "Jefe", data "what do ya want for nothing?".
  auto mac = hmacSHA256(Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?");
  EXPECT_EQ(hexString(mac.data(), mac.size()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key and empty data, and a key longer than the block, which is hashed first.
  auto empty = hmacSHA256(Bytes{}, "");
  EXPECT_EQ(hexString(empty.data(), empty.size()), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  auto longKey = hmacSHA256(Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First");
  EXPECT_EQ(hexString(longKey.data(), longKey.size()),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // Called again and from other threads, as requests do.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto again = hmacSHA256(Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?");
        ASSERT_EQ(again, mac);
        ASSERT_EQ(sha256(std::string_view("abc")), sha256(std::string_view("abc")));
      }
    });
  for (auto& thread : threads) thread.join();
}

TEST(DigestTest, ConstantTimeEqualsComparesLengthAndBytes) {
  EXPECT_TRUE(constantTimeEquals(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(constantTimeEquals(Bytes{1, 2}, Bytes{1, 3}));
  EXPECT_FALSE(constantTimeEquals(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_TRUE(constantTimeEquals(Bytes{}, Bytes{}));
}

}  // namespace
}  // namespace vantrel
