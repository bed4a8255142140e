#include <gtest/gtest.h>

#include <string>

#include "core/model/Devices.h"
#include "tests/core/model/RecordCodingSupport.h"

namespace vantrel {
namespace {

using namespace recordtest;

// Every field present; capabilities keys sorted, as a map writes them back.
// The last two dates are kept as text: one without a fraction, one no date at all.
constexpr const char* kFullDevice =
    R"({"id":"d1","ownerId":"o1","name":"Studio","hostname":"studio.local","platform":"macos",)"
    R"("publicKey":"BPk","agentVersion":"1.4.0","osVersion":"macOS 14.5.0",)"
    R"("capabilities":{"agentBuild":"212","screen":{"fps":60},"tabs":[true,null]},"status":"online",)"
    R"("createdAt":"2025-03-14T09:26:53.589Z","updatedAt":"2025-03-14T09:26:53.590Z",)"
    R"("lastSeenAt":"2025-03-14T09:26:53Z","revokedAt":"yesterday"})";

constexpr const char* kMinimalDevice =
    R"({"id":"d","ownerId":"o","name":"n","platform":"macos","capabilities":{},"status":"offline",)"
    R"("createdAt":"t","updatedAt":"t"})";

const GoodRecord kGoodDevices[] = {
    {kFullDevice, kFullDevice, "every field, dates kept as text"},
    {kMinimalDevice, kMinimalDevice, "optionals absent are not written; empty capabilities are"},
    {R"({"id":"d","ownerId":"o","name":"n","hostname":null,"platform":"macos","publicKey":null,)"
     R"("agentVersion":null,"osVersion":null,"capabilities":{},"status":"offline","createdAt":"t",)"
     R"("updatedAt":"t","lastSeenAt":null,"revokedAt":null})",
     kMinimalDevice, "null optionals read as absent and are left out"},
    {R"({"zeta":1,"id":"d","ownerId":"o","OwnerId":"x","name":"n","platform":"macos","capabilities":{},)"
     R"("status":"offline","createdAt":"t","updatedAt":"t","extra":{"nested":[1]}})",
     kMinimalDevice, "unknown keys ignored and dropped"},
    {R"({"id":"d","ownerId":"o","name":"n","osVersion":"","platform":"macos","capabilities":{"a":null},)"
     R"("status":"offline","createdAt":"t","updatedAt":"t"})",
     R"({"id":"d","ownerId":"o","name":"n","platform":"macos","osVersion":"","capabilities":{"a":null},)"
     R"("status":"offline","createdAt":"t","updatedAt":"t"})",
     "empty text is a value; null capability members kept; written in field order"},
};

const BadRecord kBadDevices[] = {
    {R"({"id":"d","ownerId":"o","name":"n","platform":"macos","status":"s","createdAt":"t","updatedAt":"t"})",
     "capabilities", Kind::keyNotFound, "capabilities missing"},
    {R"({"id":"d","ownerId":"o","name":"n","platform":"macos","capabilities":null,"status":"s","createdAt":"t","updatedAt":"t"})",
     "capabilities", Kind::valueNotFound, "capabilities null"},
    {R"({"id":"d","ownerId":"o","name":"n","platform":"macos","capabilities":[],"status":"s","createdAt":"t","updatedAt":"t"})",
     "capabilities", Kind::typeMismatch, "capabilities an array"},
    {R"({"id":"d","OwnerId":"o","name":"n","platform":"macos","capabilities":{},"status":"s","createdAt":"t","updatedAt":"t"})",
     "ownerId", Kind::keyNotFound, "key differing in case is unknown"},
    {R"({"id":null,"ownerId":"o","name":"n","platform":"macos","capabilities":{},"status":"s","createdAt":"t","updatedAt":"t"})",
     "id", Kind::valueNotFound, "required id null"},
    {R"({"id":"d","ownerId":"o","name":"n","platform":"macos","publicKey":42,"capabilities":{},"status":"s","createdAt":"t","updatedAt":"t"})",
     "publicKey", Kind::typeMismatch, "optional key of another type"},
    {R"({"id":"d","ownerId":"o","name":"n","platform":"macos","capabilities":{},"status":true,"createdAt":"t","updatedAt":"t"})",
     "status", Kind::typeMismatch, "status a boolean"},
    {R"({"id":"d","ownerId":"o","name":"n","platform":"macos","capabilities":{},"status":"s","createdAt":12,"updatedAt":"t"})",
     "createdAt", Kind::typeMismatch, "date a number"},
    {R"({"id":"d","ownerId":"o","name":"n","platform":"macos","capabilities":{},"status":"s","createdAt":"t"})",
     "updatedAt", Kind::keyNotFound, "updatedAt missing"},
    {R"({"id":"d","ownerId":"o","name":"n","platform":"macos","capabilities":{},"status":"s","createdAt":"t","updatedAt":"t","revokedAt":[]})",
     "revokedAt", Kind::typeMismatch, "optional date an array"},
};

TEST(DeviceTest, GoodRecordsReencode) {
  for (const auto& c : kGoodDevices) expectReencodes<Device>(c);
}

TEST(DeviceTest, RefusesBadRecordsNamingTheKey) {
  for (const auto& c : kBadDevices) expectRefused<Device>(c);
}

TEST(DeviceTest, FieldsReadAsSent) {
  Device device = decoded<Device>(kFullDevice);
  EXPECT_EQ(device.hostname, "studio.local");
  EXPECT_EQ(device.revokedAt, "yesterday");
  EXPECT_EQ(device.capabilities.at("agentBuild"), JSONValue::string("212"));
  EXPECT_TRUE(device.isOnline());
  Device minimal = decoded<Device>(kMinimalDevice);
  EXPECT_FALSE(minimal.hostname);
  EXPECT_TRUE(minimal.capabilities.empty());
  EXPECT_FALSE(minimal.isOnline());
  minimal.status = "Online";
  EXPECT_FALSE(minimal.isOnline()) << "status compares exactly";
}

TEST(DeviceTest, EqualityTellsAbsentFromEmptyAndComparesCapabilitiesAsValues) {
  Device a = decoded<Device>(kMinimalDevice);
  Device b = a;
  EXPECT_EQ(a, b);
  b.osVersion = "";
  EXPECT_NE(a, b);
  b = a;
  a.capabilities["fps"] = JSONValue::number(60);
  b.capabilities["fps"] = JSONValue::number(60.0);
  EXPECT_EQ(a, b);
  b.capabilities["fps"] = JSONValue::string("60");
  EXPECT_NE(a, b);
}

TEST(DeviceTest, LocalMacIdIsPrefixAndCompactFingerprint) {
  std::string id = localMacDeviceId("key");
  EXPECT_EQ(id.rfind("local-mac-", 0), 0u);
  EXPECT_EQ(id.size(), std::string("local-mac-").size() + 24);
  // SHA-256("key") begins 2c70e12b7a0646f92279f427c7b38e73.
  EXPECT_EQ(id, "local-mac-2c70e12b7a0646f92279f427");
}

// ---- OwnerStatus, Owner, Controller ----

const GoodRecord kGoodOwnersAndControllers[] = {
    {R"({"ownerExists":true,"bootstrapConfigured":false,"extra":1})",
     R"({"ownerExists":true,"bootstrapConfigured":false})", "owner status"},
};

const BadRecord kBadOwnerStatuses[] = {
    {R"({"ownerExists":true})", "bootstrapConfigured", Kind::keyNotFound, "flag missing"},
    {R"({"ownerExists":"true","bootstrapConfigured":false})", "ownerExists", Kind::typeMismatch, "flag as text"},
    {R"({"ownerExists":1,"bootstrapConfigured":false})", "ownerExists", Kind::typeMismatch, "flag as number"},
    {R"({"ownerExists":null,"bootstrapConfigured":false})", "ownerExists", Kind::valueNotFound, "flag null"},
};

TEST(OwnerStatusTest, CodesBothFlags) {
  for (const auto& c : kGoodOwnersAndControllers) expectReencodes<OwnerStatus>(c);
  for (const auto& c : kBadOwnerStatuses) expectRefused<OwnerStatus>(c);
  EXPECT_EQ(decoded<OwnerStatus>(R"({"ownerExists":false,"bootstrapConfigured":true})"), (OwnerStatus{false, true}));
}

constexpr const char* kFullOwner =
    R"({"id":"o","workosUserId":"user_01","authUserId":"a","email":"me@example.com","displayName":"Me",)"
    R"("createdAt":"t1","updatedAt":"t2"})";

const GoodRecord kGoodOwners[] = {
    {kFullOwner, kFullOwner, "every field"},
    {R"({"id":"o","workosUserId":null,"email":null,"displayName":"","createdAt":"t1","updatedAt":"t2","x":[]})",
     R"({"id":"o","displayName":"","createdAt":"t1","updatedAt":"t2"})", "optionals absent or null; empty name kept"},
};

const BadRecord kBadOwners[] = {
    {R"({"id":"o","createdAt":"t1","updatedAt":"t2"})", "displayName", Kind::keyNotFound, "display name missing"},
    {R"({"id":"o","email":5,"displayName":"Me","createdAt":"t1","updatedAt":"t2"})", "email", Kind::typeMismatch,
     "email a number"},
    {R"({"id":"o","displayName":"Me","createdAt":"t1","updatedAt":null})", "updatedAt", Kind::valueNotFound,
     "updatedAt null"},
};

TEST(OwnerTest, CodesAndRefuses) {
  for (const auto& c : kGoodOwners) expectReencodes<Owner>(c);
  for (const auto& c : kBadOwners) expectRefused<Owner>(c);
  Owner a = decoded<Owner>(kFullOwner);
  Owner b = a;
  b.authUserId.reset();
  EXPECT_NE(a, b);
}

constexpr const char* kFullController =
    R"({"id":"c","ownerId":"o","name":"Phone","platform":"ios","publicKey":"BPk","createdAt":"t1",)"
    R"("lastSeenAt":"t2","revokedAt":"t3"})";

const GoodRecord kGoodControllers[] = {
    {kFullController, kFullController, "every field"},
    {R"({"revokedAt":null,"id":"c","ownerId":"o","name":"Mac","platform":"macos","createdAt":"t1"})",
     R"({"id":"c","ownerId":"o","name":"Mac","platform":"macos","createdAt":"t1"})", "optionals absent"},
};

const BadRecord kBadControllers[] = {
    {R"({"id":"c","ownerId":"o","name":"Mac","createdAt":"t1"})", "platform", Kind::keyNotFound, "platform missing"},
    {R"({"id":"c","ownerId":"o","name":"Mac","platform":"macos","publicKey":{},"createdAt":"t1"})", "publicKey",
     Kind::typeMismatch, "key an object"},
    {R"({"id":"c","ownerId":"o","name":"Mac","platform":"macos","createdAt":"t1","lastSeenAt":false})", "lastSeenAt",
     Kind::typeMismatch, "date a boolean"},
};

TEST(ControllerTest, CodesAndRefuses) {
  for (const auto& c : kGoodControllers) expectReencodes<Controller>(c);
  for (const auto& c : kBadControllers) expectRefused<Controller>(c);
  Controller a = decoded<Controller>(kFullController);
  Controller b = a;
  EXPECT_EQ(a, b);
  b.revokedAt.reset();
  EXPECT_NE(a, b);
}

// ---- responses ----

TEST(DevicesResponseTest, EmptyListIsValidAndOneBadDeviceFailsTheWhole) {
  EXPECT_TRUE(decoded<DevicesResponse>(R"({"devices":[]})").devices.empty());
  std::string two = std::string(R"({"devices":[)") + kFullDevice + "," + kMinimalDevice + "]}";
  EXPECT_EQ(reencoded<DevicesResponse>(two), two);
  EXPECT_EQ(decoded<DevicesResponse>(two).devices[1].id, "d");

  const std::string bad = std::string(R"({"devices":[)") + kFullDevice + R"(,{"id":"d2","ownerId":"o"}]})";
  auto result = json::decode<DevicesResponse>(bad);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().path(), "devices[1].name");
  const BadRecord refused[] = {
      {R"({})", "devices", Kind::keyNotFound, "no list"},
      {R"({"devices":null})", "devices", Kind::valueNotFound, "null list"},
      {R"({"devices":{}})", "devices", Kind::typeMismatch, "object for a list"},
  };
  for (const auto& c : refused) expectRefused<DevicesResponse>(c);
}

constexpr const char* kSnapshot = R"({"id":"local_snapshot_1","deviceId":"d1","runningApps":[{"name":"Finder"}],)"
                                  R"("windows":[{"id":"42","kind":"window"}],"capturedAt":"t"})";

TEST(DeviceDetailResponseTest, SnapshotMayBeAbsentOrNullAndAMalformedOneFailsTheWhole) {
  std::string bare = std::string(R"({"device":)") + kMinimalDevice + "}";
  std::string nullSnapshot = std::string(R"({"device":)") + kMinimalDevice + R"(,"snapshot":null})";
  std::string withSnapshot = std::string(R"({"device":)") + kMinimalDevice + R"(,"snapshot":)" + kSnapshot + "}";
  EXPECT_FALSE(decoded<DeviceDetailResponse>(nullSnapshot).snapshot);
  EXPECT_EQ(reencoded<DeviceDetailResponse>(nullSnapshot), bare);
  EXPECT_EQ(reencoded<DeviceDetailResponse>(withSnapshot), withSnapshot);
  EXPECT_EQ(decoded<DeviceDetailResponse>(withSnapshot).snapshot->windows[0].id, "42");

  std::string badWindow = std::string(R"({"device":)") + kMinimalDevice +
                          R"(,"snapshot":{"id":"s","deviceId":"d","runningApps":[],)"
                          R"("windows":[{"browserTabIndex":1.5}],"capturedAt":"t"}})";
  auto result = json::decode<DeviceDetailResponse>(badWindow);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().path(), "snapshot.windows[0].browserTabIndex");
  auto noDevice = json::decode<DeviceDetailResponse>(std::string(R"({"snapshot":)") + kSnapshot + "}");
  ASSERT_FALSE(noDevice.ok());
  EXPECT_EQ(noDevice.error().path(), "device");
}

TEST(DeviceResponseTest, IdentityProofIsOptionalButBothOfItsTextsAreRequired) {
  std::string bare = std::string(R"({"device":)") + kMinimalDevice + "}";
  EXPECT_FALSE(decoded<DeviceResponse>(bare).identityProof);
  EXPECT_EQ(reencoded<DeviceResponse>(bare), bare);
  std::string withProof =
      std::string(R"({"device":)") + kMinimalDevice + R"(,"identityProof":{"challenge":"c","signature":"s"}})";
  EXPECT_EQ(reencoded<DeviceResponse>(withProof), withProof);
  EXPECT_EQ(decoded<DeviceResponse>(withProof).identityProof, (VantrelLegacyLocalDeviceIdentityProof{"c", "s"}));

  const std::string noSignature =
      std::string(R"({"device":)") + kMinimalDevice + R"(,"identityProof":{"challenge":"c"}})";
  const std::string nullSignature =
      std::string(R"({"device":)") + kMinimalDevice + R"(,"identityProof":{"challenge":"c","signature":null}})";
  const std::string textProof = std::string(R"({"device":)") + kMinimalDevice + R"(,"identityProof":"proof"})";
  const BadRecord refused[] = {
      {noSignature.c_str(), "identityProof.signature", Kind::keyNotFound, "signature missing"},
      {nullSignature.c_str(), "identityProof.signature", Kind::valueNotFound, "signature null"},
      {textProof.c_str(), "identityProof", Kind::typeMismatch, "proof a text"},
  };
  for (const auto& c : refused) expectRefused<DeviceResponse>(c);
}

}  // namespace
}  // namespace vantrel
