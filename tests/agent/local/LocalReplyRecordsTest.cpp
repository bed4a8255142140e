#include <gtest/gtest.h>

#include "agent/local/LocalReplyRecords.h"

namespace vantrel {
namespace {

struct BadBody {
  const char* body;
  const char* why;
};

const BadBody kBadPairBodies[] = {
    {R"({"pairingCode":"123456"})", "no publicKey"},
    {R"({"pairingCode":123456,"publicKey":"k"})", "pairingCode is a number"},
    {R"({"pairingCode":null,"publicKey":"k"})", "pairingCode is null"},
    {R"([])", "not an object"},
};

TEST(LocalReplyRecordsTest, PairingBodyDecodesStrictly) {
  auto good = json::decode<WebPairRequest>(R"({"pairingCode":"123456","publicKey":"k","extra":1})");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, (WebPairRequest{"123456", "k"}));
  for (const auto& c : kBadPairBodies) EXPECT_FALSE(json::decode<WebPairRequest>(c.body).ok()) << c.why;
}

Device hostDevice() {
  Device device;
  device.id = "dev_1";
  device.ownerId = "usr_1";
  device.name = "Studio";
  device.platform = "macos";
  device.status = "online";
  device.createdAt = device.updatedAt = "2026-01-01T00:00:00.000Z";
  return device;
}

TEST(LocalReplyRecordsTest, PairingReplyLeavesOutAbsentDirectAccess) {
  WebPairResponse reply{hostDevice(), std::nullopt, "local-network", "2026-01-01T00:00:00.000Z"};
  auto text = json::encode(reply);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("directAccess"), std::string::npos);
  EXPECT_LT(text->find("\"device\""), text->find("\"routeName\""));
  EXPECT_LT(text->find("\"routeName\""), text->find("\"pairedAt\""));
}

TEST(LocalReplyRecordsTest, DiagnosticsStatusAndOptionalKeys) {
  EXPECT_EQ(LocalDiagnosticsResponse::statusFor({}), "ok");
  EXPECT_EQ(LocalDiagnosticsResponse::statusFor({"grant-macos-permissions"}), "degraded");

  LocalDiagnosticsResponse reply;
  reply.status = LocalDiagnosticsResponse::statusFor(reply.recommendedActions);
  reply.device = hostDevice();
  reply.accountSessionHealth.status = "missing";
  auto text = json::encode(reply);
  ASSERT_TRUE(text.ok());
  for (const char* key : {"\"service\":\"vantrel-mac-agent\"", "\"status\":\"ok\"", "\"recommendedActions\":[]",
                          "\"missingHostPermissions\":[]", "\"userActions\":{}", "\"userPresent\":false"}) {
    EXPECT_NE(text->find(key), std::string::npos) << key << " in " << *text;
  }
  for (const char* absent :
       {"null", "accountAPIStatusCode", "accountAPIError", "ownerPresent", "recommendedAction\""}) {
    EXPECT_EQ(text->find(absent), std::string::npos) << absent << " in " << *text;
  }

  reply.accountSessionHealth.accountAPIStatusCode = 401;
  reply.userActions.update = LocalUserActionDiagnostic{"installing", std::nullopt, "2026-01-01T00:00:00.000Z"};
  text = json::encode(reply);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"accountAPIStatusCode\":401"), std::string::npos);
  EXPECT_NE(text->find("\"update\":{\"phase\":\"installing\",\"updatedAt\""), std::string::npos) << *text;
}

}  // namespace
}  // namespace vantrel
