#include <gtest/gtest.h>

#include "core/approval/KeyFingerprint.h"
#include "core/encoding/Base64.h"
#include "core/model/LegacyIdentityProof.h"
#include "tests/agent/local/LocalDeviceFixture.h"

namespace vantrel {
namespace {

using test::jsonMember;
using test::jsonString;
using test::LocalDeviceFixture;
using test::localRequest;
using test::permissionsOf;

// A canonical challenge: 32 bytes as unpadded base64url (43 characters).
const std::string kChallenge = base64URLEncodedString(Bytes(32, 0xA7));

LocalHTTPRequest deviceProbe(std::optional<std::string> challenge) {
  auto request = localRequest("GET", "/v1/local/device", "127.0.0.1:50000");
  if (challenge) request.query["challenge"] = *challenge;
  return request;
}

struct PermissionCase {
  const char* name;
  PermissionState permissions;
  bool localNetwork;  // the capability that follows the permission state
};

const PermissionCase kPermissionCases[] = {
    {"all granted", permissionsOf(true, true, true), true},
    {"nothing granted", permissionsOf(false, false, false), false},
    {"screen only", permissionsOf(true, false, true), true},
    {"accessibility only", permissionsOf(false, true, false), false},
};

TEST(LocalDeviceRecordTest, FieldsFollowIdentityHostAndPermissionState) {
  for (const auto& c : kPermissionCases) {
    SCOPED_TRACE(c.name);
    LocalDeviceFixture f;
    f.bundle = {{"CFBundleShortVersionString", JSONValue::string(" 1.4.2 ")},
                {"CFBundleVersion", JSONValue::string("311")}};
    auto record = localDeviceRecord(f.services, c.permissions);
    ASSERT_TRUE(record.ok());
    std::string key = f.identity.load()->publicKeyBase64URL();

    EXPECT_EQ(record->id, "local-mac-" + compactKeyFingerprint(key));
    EXPECT_EQ(record->publicKey, key);
    EXPECT_EQ(record->ownerId, "local-owner");
    EXPECT_EQ(record->name, "Studio Workstation");
    EXPECT_EQ(record->hostname, "studio.local");
    EXPECT_EQ(record->platform, "macos");
    EXPECT_EQ(record->agentVersion, "1.4.2");
    EXPECT_EQ(record->osVersion, "macOS 6.1.0");
    EXPECT_EQ(record->status, "online");
    EXPECT_EQ(record->createdAt, "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(record->updatedAt, record->createdAt);
    EXPECT_EQ(record->lastSeenAt, record->createdAt);
    EXPECT_FALSE(record->revokedAt.has_value());

    JSONObject expected = f.capabilities(c.permissions);
    expected["agentBuild"] = JSONValue::string("311");
    EXPECT_EQ(record->capabilities, expected);
    EXPECT_EQ(record->capabilities.at("localNetworkConfigured").asBool(), c.localNetwork);
  }
}

TEST(LocalDeviceRecordTest, FallsBackForNamesVersionsAndOwner) {
  LocalDeviceFixture f;
  f.localizedName.reset();
  f.store.put(VantrelTokenKey::accountOwnerId, "  usr_42\n");
  // The report's own "agentBuild" is replaced, not kept.
  f.capabilities = [](const PermissionState&) { return JSONObject{{"agentBuild", JSONValue::string("stale")}}; };
  auto record = localDeviceRecord(f.services, f.permissions);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->name, "studio.local");
  EXPECT_EQ(record->ownerId, "usr_42");
  EXPECT_EQ(record->agentVersion, "0.0.0");
  EXPECT_EQ(record->capabilities, (JSONObject{{"agentBuild", JSONValue::string("0")}}));

  f.store.put(VantrelTokenKey::accountOwnerId, "   ");
  EXPECT_EQ(localDeviceRecord(f.services, f.permissions)->ownerId, "local-owner");
}

TEST(LocalDeviceRecordTest, IdentityIsCreatedOnceAndKeptButFailuresAreNot) {
  LocalDeviceFixture f;
  f.store.failReads(VantrelTokenKey::devicePrivateKey);
  auto failed = localDeviceRecord(f.services, f.permissions);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(f.failure(localDeviceRouteHandler(f.services), deviceProbe(std::nullopt))->statusCode(), 500);

  f.store.failReads(VantrelTokenKey::devicePrivateKey, false);
  auto first = localDeviceRecord(f.services, f.permissions);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(f.store.peek(VantrelTokenKey::devicePrivateKey).has_value());

  // Once loaded, the identity no longer depends on the store.
  f.store.failReads(VantrelTokenKey::devicePrivateKey);
  auto again = localDeviceRecord(f.services, f.permissions);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, first->id);
}

TEST(LocalDeviceRouteTest, NoChallengeAnswersWithoutProof) {
  LocalDeviceFixture f;
  auto body = f.call(localDeviceRouteHandler(f.services), deviceProbe(std::nullopt));
  EXPECT_TRUE(body.contains("device"));
  EXPECT_FALSE(body.contains("identityProof"));
  EXPECT_EQ(jsonString(jsonMember(jsonMember(body, "device"), "platform")), "macos");
}

// What a controller checks: the proof verifies for the challenge it sent and
// the record it got, with the record's own key.
TEST(LocalDeviceRouteTest, ProofVerifiesWithTheHostKeyAndOnlyForWhatWasSigned) {
  LocalDeviceFixture f;
  auto handler = localDeviceRouteHandler(f.services);
  for (int round = 0; round < 2; ++round) {  // no replay memory: the same challenge works twice
    auto reply = json::decode<DeviceResponse>(f.callText(handler, deviceProbe(kChallenge)));
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(reply->identityProof.has_value());
    EXPECT_EQ(reply->identityProof->challenge, kChallenge);
    EXPECT_TRUE(verifyLegacyIdentityProof(reply->identityProof, kChallenge, reply->device));

    auto signature = dataFromBase64URL(reply->identityProof->signature);
    ASSERT_TRUE(signature.has_value());
    Bytes transcript = legacyIdentityProofTranscript(kChallenge, reply->device.id, reply->device.publicKey);
    EXPECT_TRUE(verifyP256Signature(f.identity.load()->rawPublicKey(), transcript, *signature));

    std::string otherChallenge = base64URLEncodedString(Bytes(32, 0x11));
    EXPECT_FALSE(verifyLegacyIdentityProof(reply->identityProof, otherChallenge, reply->device));
    Device otherId = reply->device;
    otherId.id.back() = otherId.id.back() == '0' ? '1' : '0';
    EXPECT_FALSE(verifyLegacyIdentityProof(reply->identityProof, kChallenge, otherId));
    Device otherKey = reply->device;
    otherKey.publicKey = DeviceIdentity::generate().publicKeyBase64URL();
    otherKey.id = "local-mac-" + compactKeyFingerprint(*otherKey.publicKey);
    EXPECT_FALSE(verifyLegacyIdentityProof(reply->identityProof, kChallenge, otherKey));
  }
}

struct BadChallenge {
  std::string challenge;
  const char* why;
};

const BadChallenge kBadChallenges[] = {
    {"", "present but empty"},
    {kChallenge + "A", "44 characters"},
    {base64URLEncodedString(Bytes(32, 0xA7)).substr(0, 42) + "=", "padded"},
    {base64URLEncodedString(Bytes(31, 0x01)), "31 bytes"},
    {base64URLEncodedString(Bytes(33, 0x01)), "33 bytes"},
    {base64EncodedString(Bytes(32, 0xFB)).substr(0, 43), "standard alphabet with + or /"},
    {std::string(42, 'A') + "B", "last character carries stray bits"},
};

TEST(LocalDeviceRouteTest, NonCanonicalChallengeIsBadRequest) {
  LocalDeviceFixture f;
  auto handler = localDeviceRouteHandler(f.services);
  for (const auto& c : kBadChallenges) {
    auto error = f.failure(handler, deviceProbe(c.challenge));
    ASSERT_TRUE(error.has_value()) << c.why;
    EXPECT_EQ(error->statusCode(), 400) << c.why;
    EXPECT_EQ(error->code(), "invalid_local_device_challenge") << c.why;
  }
}

TEST(LocalDeviceRouteTest, DeviceMetadataOnlyForDirectLocalPeers) {
  LocalDeviceFixture f;
  LocalRouteDispatcher dispatcher;
  installLocalDeviceRoutes(dispatcher, f.services);
  auto request = deviceProbe(std::nullopt);
  request.target = request.path = "/v1/local/diagnostics";
  request.headers["x-forwarded-for"] = "203.0.113.9";
  try {
    test::runAsync(dispatcher.routeRequest(request));
    ADD_FAILURE() << "a forwarded request was answered";
  } catch (const LocalHTTPError& error) {
    EXPECT_EQ(error.code(), "local_device_metadata_not_allowed_from_public_peer");
  }
  request.headers.clear();
  EXPECT_EQ(test::runAsync(dispatcher.routeRequest(request)).statusCode, 200);
}

TEST(ControllerDevicesRouteTest, AnswersThisHostAfterAuthorization) {
  LocalDeviceFixture f;
  AppInfo focused;
  focused.name = "Terminal";
  f.heartbeatValue.focusedApp = focused;
  f.heartbeatValue.runningApps = {focused};
  WindowInfo window;
  window.title = "shell";
  f.heartbeatValue.windows = {window};

  auto list = f.call(controllerDevicesRouteHandler(f.services), localRequest("GET", "/v1/controllers/devices"));
  const JSONArray* devices = jsonMember(list, "devices").asArray();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  std::string hostId = jsonString(jsonMember(devices->front(), "id"));
  EXPECT_TRUE(hostId.starts_with("local-mac-"));

  auto detailHandler = controllerDeviceRouteHandler(f.services);
  auto first = f.call(detailHandler, localRequest("GET", "/v1/controllers/devices/anything"));
  auto second = f.call(detailHandler, localRequest("GET", "/v1/controllers/devices/" + hostId));
  for (const auto& detail : {first, second}) {
    const JSONValue& snapshot = jsonMember(detail, "snapshot");
    EXPECT_EQ(jsonString(jsonMember(jsonMember(detail, "device"), "id")), hostId);
    EXPECT_EQ(jsonString(jsonMember(snapshot, "deviceId")), hostId);
    EXPECT_TRUE(jsonString(jsonMember(snapshot, "id")).starts_with("local_snapshot_"));
    EXPECT_EQ(jsonString(jsonMember(jsonMember(snapshot, "focusedApp"), "name")), "Terminal");
    ASSERT_TRUE(jsonMember(snapshot, "runningApps").asArray());
    EXPECT_EQ(jsonMember(snapshot, "runningApps").asArray()->size(), 1u);
    EXPECT_EQ(jsonString(jsonMember(test::jsonElement(jsonMember(snapshot, "windows"), 0), "title")), "shell");
    EXPECT_EQ(jsonString(jsonMember(snapshot, "capturedAt")), "2026-01-01T00:00:00.000Z");
  }
  EXPECT_NE(jsonString(jsonMember(jsonMember(first, "snapshot"), "id")),
            jsonString(jsonMember(jsonMember(second, "snapshot"), "id")));
  EXPECT_EQ(f.authorizations, 3);

  f.authRefusal = LocalHTTPError::unauthorized("invalid_local_pairing_token");
  for (auto handler : {controllerDevicesRouteHandler(f.services), detailHandler}) {
    auto error = f.failure(handler, localRequest("GET", "/v1/controllers/devices"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->statusCode(), 401);
    EXPECT_EQ(error->code(), "invalid_local_pairing_token");
  }
}

}  // namespace
}  // namespace vantrel
