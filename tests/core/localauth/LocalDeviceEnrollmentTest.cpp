// Device-key pins per pairing code on the controller.
#include <gtest/gtest.h>

#include "core/approval/KeyFingerprint.h"
#include "core/localauth/LegacyDeviceProof.h"

namespace vantrel {
namespace {

using Kind = VantrelLocalDeviceEnrollmentError::Kind;
using ResultKind = VantrelLocalDeviceEnrollmentResult::Kind;

std::optional<Kind> refusal(const VantrelLocalDeviceEnrollmentFailure& failure) {
  if (const auto* e = std::get_if<VantrelLocalDeviceEnrollmentError>(&failure)) return e->kind();
  return std::nullopt;
}

class LocalDeviceEnrollmentTest : public ::testing::Test {
 protected:
  std::optional<std::string> stored() { return store.read(VantrelTokenKey::enrolledLocalDeviceKeys).value(); }

  MemoryTokenStore store;
  VantrelLocalDeviceEnrollment enrollment{store};
  const std::string keyA = "key-a-text";
  const std::string keyB = "key-b-text";
};

TEST_F(LocalDeviceEnrollmentTest, FirstKeyIsPinnedAndAnotherUnderTheSameCodeIsRefused) {
  auto first = enrollment.enrollDeviceKey("123456", keyA);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (VantrelLocalDeviceEnrollmentResult{ResultKind::newlyEnrolled, keyFingerprint(keyA)}));
  // The code is trimmed before it is digested; the pairing code never lands in the store.
  auto again = enrollment.enrollDeviceKey(" 123456\n", keyA);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, (VantrelLocalDeviceEnrollmentResult{ResultKind::alreadyEnrolled, keyFingerprint(keyA)}));
  EXPECT_EQ(stored()->find("123456"), std::string::npos);
  EXPECT_EQ(deviceKeyEnrollmentKey("123456").size(), 64u);

  const std::string before = *stored();
  for (const std::string& other : {keyB, keyA + " "}) {
    auto substituted = enrollment.enrollDeviceKey("123456", other);
    ASSERT_FALSE(substituted.ok()) << other;
    const auto& error = std::get<VantrelLocalDeviceEnrollmentError>(substituted.error());
    EXPECT_EQ(error.kind(), Kind::deviceKeySubstituted);
    EXPECT_EQ(error.enrolledFingerprint(), keyFingerprint(keyA));
    EXPECT_EQ(error.presentedFingerprint(), keyFingerprint(other));
    EXPECT_EQ(error.description(), "This Mac's device key changed from " + keyFingerprint(keyA) + " to " +
                                       keyFingerprint(other) +
                                       " under the same pairing code. If you did not rebuild this Mac, another "
                                       "device on this network may be impersonating it. To reconnect a Mac you "
                                       "rebuilt, reset its pairing code on the Mac and pair again.");
  }
  EXPECT_EQ(*stored(), before);

  // A new code pins afresh.
  EXPECT_EQ(enrollment.enrollDeviceKey("654321", keyB)->kind, ResultKind::newlyEnrolled);
  EXPECT_TRUE(*enrollment.isDeviceKeyEnrolled("654321", keyB));
  EXPECT_TRUE(*enrollment.isDeviceKeyEnrolled("123456", keyA));
}

TEST_F(LocalDeviceEnrollmentTest, MissingInputsAreRefusedBeforeTheStoreIsRead) {
  EXPECT_EQ(refusal(enrollment.enrollDeviceKey("123456", std::nullopt).error()), Kind::missingPublicKey);
  EXPECT_EQ(refusal(enrollment.enrollDeviceKey("123456", "  ").error()), Kind::missingPublicKey);
  EXPECT_EQ(refusal(enrollment.enrollDeviceKey(" \n", keyA).error()), Kind::missingCredential);
  EXPECT_FALSE(*enrollment.isDeviceKeyEnrolled("", keyA));
  EXPECT_FALSE(*enrollment.isDeviceKeyEnrolled("123456", std::nullopt));
  EXPECT_FALSE(stored());
}

TEST_F(LocalDeviceEnrollmentTest, CheckingNeverWritesAndNamesASubstitutedKey) {
  EXPECT_FALSE(*enrollment.isDeviceKeyEnrolled("123456", keyA));
  EXPECT_FALSE(stored());
  ASSERT_TRUE(enrollment.enrollDeviceKey("123456", keyA).ok());
  EXPECT_EQ(refusal(enrollment.isDeviceKeyEnrolled("123456", keyB).error()), Kind::deviceKeySubstituted);
}

struct StoredCase {
  const char* reason;
  std::string text;
  bool loads;
};

const StoredCase kStoredCases[] = {
    {"empty object", "{}", true},
    {"empty text", "", false},
    {"not JSON", "pins", false},
    {"array", "[]", false},
    {"number member", R"({"k":1})", false},
    {"empty member name", R"({"":"key"})", false},
    {"blank member value", R"({"k":" \n"})", false},
};

TEST_F(LocalDeviceEnrollmentTest, AnUnreadableMapIsRefusedAndLeftAsItIs) {
  for (const auto& c : kStoredCases) {
    ASSERT_TRUE(store.write(c.text, VantrelTokenKey::enrolledLocalDeviceKeys).ok());
    auto result = enrollment.enrollDeviceKey("123456", keyA);
    EXPECT_EQ(result.ok(), c.loads) << c.reason;
    if (!c.loads) {
      EXPECT_EQ(refusal(result.error()), Kind::invalidStoredEnrollment) << c.reason;
      EXPECT_EQ(*stored(), c.text) << c.reason;
    }
  }
}

}  // namespace
}  // namespace vantrel
