#include <gtest/gtest.h>

#include <string>

#include "core/model/Account.h"
#include "tests/core/model/RecordCodingSupport.h"

namespace vantrel {
namespace {

using namespace recordtest;

constexpr const char* kOwner = R"({"id":"o","displayName":"Me","createdAt":"t1","updatedAt":"t2"})";
constexpr const char* kController =
    R"({"id":"c","ownerId":"o","name":"Phone","platform":"ios","publicKey":"BPk","createdAt":"t1"})";
constexpr const char* kDevice =
    R"({"id":"d","ownerId":"o","name":"Studio","platform":"macos","capabilities":{},"status":"online",)"
    R"("createdAt":"t","updatedAt":"t"})";

std::string me(const std::string& rest) { return R"({"user":{"id":"u","email":"me@example.com"})" + rest + "}"; }

// ---- bootstrap ----

TEST(BootstrapRecordsTest, GoodAndBad) {
  expectReencodes<BootstrapOwnerPayload>({R"({"displayName":"Me","email":null,"credentialLabel":"Initial Mac setup"})",
                                          R"({"displayName":"Me","credentialLabel":"Initial Mac setup"})",
                                          "owner payload without e-mail"});
  expectRefused<BootstrapOwnerPayload>(
      {R"({"displayName":"Me"})", "credentialLabel", Kind::keyNotFound, "label missing"});

  std::string ownerResponse = std::string(R"({"owner":)") + kOwner + R"(,"ownerToken":"secret"})";
  EXPECT_EQ(reencoded<BootstrapOwnerResponse>(ownerResponse), ownerResponse);
  expectRefused<BootstrapOwnerResponse>(
      {R"({"owner":{"id":"o"},"ownerToken":"s"})", "owner.displayName", Kind::keyNotFound, "owner incomplete"});

  std::string controllerResponse = std::string(R"({"controller":)") + kController + R"(,"controllerToken":"t"})";
  EXPECT_EQ(reencoded<CreateControllerResponse>(controllerResponse), controllerResponse);
  expectRefused<CreateControllerResponse>({(std::string(R"({"controller":)") + kController + "}").c_str(),
                                           "controllerToken", Kind::keyNotFound, "token missing"});
}

TEST(BootstrapRecordsTest, ControllerPayloadWithoutKey) {
  CreateControllerPayload payload{"Studio Mac", std::string(kMacOSPlatform), std::nullopt};
  std::string text = *json::encode(payload);
  EXPECT_EQ(text, R"({"name":"Studio Mac","platform":"macos"})");
  auto back = decoded<CreateControllerPayload>(text);
  EXPECT_EQ(back.name, "Studio Mac");
  EXPECT_EQ(back.platform, "macos");
  EXPECT_FALSE(back.publicKey);
  back.publicKey = "BPk";  // request records stay changeable
  EXPECT_EQ(*json::encode(back), R"({"name":"Studio Mac","platform":"macos","publicKey":"BPk"})");
}

// ---- account ----

TEST(AccountMeTest, OwnerMayBeAbsentListsMayNot) {
  auto withoutOwner = json::decode<VantrelAccountMeResponse>(me(R"(,"controllers":[],"devices":[])"));
  ASSERT_TRUE(withoutOwner.ok()) << withoutOwner.error().what();
  EXPECT_FALSE(withoutOwner->owner);
  EXPECT_TRUE(withoutOwner->devices.empty());
  EXPECT_EQ(withoutOwner->user, (VantrelAccountUser{"u", "me@example.com", std::nullopt}));

  std::string full = me(std::string(R"(,"owner":)") + kOwner + R"(,"controllers":[)" + kController +
                        R"(],"devices":[)" + kDevice + "]");
  EXPECT_EQ(reencoded<VantrelAccountMeResponse>(full), full);

  std::string extra = me(R"(,"plan":{"tier":"pro"},"controllers":[],"devices":[],"zz":1)");
  EXPECT_EQ(reencoded<VantrelAccountMeResponse>(extra), me(R"(,"controllers":[],"devices":[])"));

  std::string noDevices = me(R"(,"controllers":[])");
  expectRefused<VantrelAccountMeResponse>({noDevices.c_str(), "devices", Kind::keyNotFound, "devices missing"});
  std::string badDevice = me(std::string(R"(,"controllers":[],"devices":[)") + kDevice + R"(,{"id":"d2"}])");
  expectRefused<VantrelAccountMeResponse>(
      {badDevice.c_str(), "devices[1].ownerId", Kind::keyNotFound, "one bad device fails the list"});
  expectRefused<VantrelAccountMeResponse>(
      {R"({"user":{"email":"x"},"controllers":[],"devices":[]})", "user.id", Kind::keyNotFound, "user without id"});
}

TEST(AccountRecordsTest, SmallRecords) {
  EXPECT_EQ(*json::encode(AccountOwnerPayload{}), "{}");
  EXPECT_EQ(*json::encode(AccountOwnerPayload{"Me"}), R"({"displayName":"Me"})");
  EXPECT_EQ(*json::encode(ReportFirstSessionPayload{}), "{}");
  EXPECT_EQ(reencoded<VantrelAccountOwnerResponse>(std::string(R"({"owner":)") + kOwner + "}"),
            std::string(R"({"owner":)") + kOwner + "}");
  EXPECT_EQ(decoded<VantrelAccountOwnerIdentityResponse>(R"({"ownerId":"o"})"),
            VantrelAccountOwnerIdentityResponse{"o"});
  expectRefused<VantrelAccountOwnerIdentityResponse>({R"({"ownerId":null})", "ownerId", Kind::valueNotFound, "null"});
}

TEST(AccountRecordsTest, FirstSessionAnswerTellsAbsentFromFalse) {
  auto bare = decoded<VantrelFirstSessionReportResponse>(R"({"reported":true})");
  auto explicitFalse = decoded<VantrelFirstSessionReportResponse>(R"({"reported":true,"alreadyReported":false})");
  EXPECT_FALSE(bare.alreadyReported);
  EXPECT_NE(bare, explicitFalse);
  EXPECT_EQ(*json::encode(bare), R"({"reported":true})");
  EXPECT_EQ(*json::encode(explicitFalse), R"({"reported":true,"alreadyReported":false})");
  expectRefused<VantrelFirstSessionReportResponse>(
      {R"({"reported":1})", "reported", Kind::typeMismatch, "number for a boolean"});
}

// ---- account-based local direct access ----

const GoodRecord kGoodProofRecords[] = {
    {R"({"proof":"p","proofId":"pid","expiresAt":"2025-03-14T09:31:53.589Z"})",
     R"({"proof":"p","proofId":"pid","expiresAt":"2025-03-14T09:31:53.589Z"})", "proof response"},
};

TEST(LocalDirectAccessProofTest, GoodAndBad) {
  for (const auto& c : kGoodProofRecords) expectReencodes<AccountLocalDirectAccessProofResponse>(c);
  expectRefused<AccountLocalDirectAccessProofResponse>(
      {R"({"proof":"p","proofId":"pid"})", "expiresAt", Kind::keyNotFound, "expiry missing"});

  EXPECT_EQ(*json::encode(AccountLocalDirectAccessProofPayload{"d", "BPk"}), R"({"deviceId":"d","publicKey":"BPk"})");
  EXPECT_EQ(*json::encode(AccountLocalDirectAccessPayload{"BPk", "p", "pid"}),
            R"({"publicKey":"BPk","proof":"p","proofId":"pid"})");
  expectRefused<AccountLocalDirectAccessPayload>(
      {R"({"publicKey":"BPk","proof":"p"})", "proofId", Kind::keyNotFound, "proof id missing"});
  EXPECT_EQ(*json::encode(AccountLocalDirectAccessProofRedemptionPayload{"d", "BPk", "p"}),
            R"({"deviceId":"d","publicKey":"BPk","proof":"p"})");

  EXPECT_EQ(
      decoded<AccountLocalDirectAccessProofRedemptionResponse>(R"({"authorized":true,"proofId":"pid","ownerId":"o"})"),
      (AccountLocalDirectAccessProofRedemptionResponse{true, "pid", "o"}));
  expectRefused<AccountLocalDirectAccessProofRedemptionResponse>(
      {R"({"authorized":"true","proofId":"pid","ownerId":"o"})", "authorized", Kind::typeMismatch,
       "authorized as text"});
}

}  // namespace
}  // namespace vantrel
