#include <gtest/gtest.h>

#include <string>

#include "core/encoding/Base64.h"
#include "core/model/DirectAccess.h"
#include "tests/core/model/RecordCodingSupport.h"

namespace vantrel {
namespace {

using namespace recordtest;

constexpr const char* kAccessDevice =
    R"({"id":"local-mac-e3b0","ownerId":"local","name":"Studio","platform":"macos","capabilities":{},)"
    R"("status":"online","createdAt":"t","updatedAt":"t"})";

constexpr const char* kSecurity =
    R"({"localPairingRestrictedToLocalPeers":true,"localDeviceMetadataRestrictedToLocalPeers":true,)"
    R"("directAccessUsesSeparateSecret":true,"requiresPinnedDeviceKey":true,"controllerKeyTrustedOnFirstUse":false,)"
    R"("requiresOwnerApprovedControllerKey":true,"plainHTTPRejectedByController":true,)"
    R"("publicDirectAccessRequiresHTTPSProxy":true,"failedAuthRateLimited":true})";

// Fields 1 to 11 of a readiness report.
std::string readinessHead() {
  return std::string(R"({"device":)") + kAccessDevice +
         R"(,"generatedAt":"2025-03-14T09:26:53.589Z","localAgentPort":57852,"recommendedExternalPort":443,)"
         R"("requiresHTTPS":true,"directAccessTokenAvailable":true,"globalIPv6Addresses":["2001:db8::5"],)"
         R"("localIPv4Addresses":["192.168.1.20"],"uniqueLocalIPv6Addresses":[],"linkLocalIPv6Addresses":[],)"
         R"("stunURLs":["stun:stun.example:3478"])";
}

std::string readiness(const std::string& middle, const std::string& security = kSecurity) {
  return readinessHead() + middle + R"(,"security":)" + security + "}";
}

// ---- readiness report ----

TEST(DirectReadinessTest, AbsentMeshAndTunnelTakeTheirFallbacks) {
  for (const char* middle : {"", R"(,"privateMesh":null,"integratedWireGuard":null)"}) {
    auto report = json::decode<DirectReadinessResponse>(readiness(middle));
    ASSERT_TRUE(report.ok()) << report.error().what();
    EXPECT_EQ(report->privateMesh, PrivateMeshReadiness::notDetected());
    EXPECT_EQ(report->integratedWireGuard, IntegratedWireGuardReadiness::current(57852));
    std::string again = *json::encode(*report);
    EXPECT_NE(again.find(R"("privateMesh":{"tailscaleInterfaceDetected":false,"tailscaleIPv4Addresses":[],)"
                         R"("tailscaleIPv6Addresses":[],"suggestedServeCommand":"",)"
                         R"("setupSummary":"No private mesh interface was detected on this Mac."})"),
              std::string::npos)
        << again;
    EXPECT_NE(again.find(R"("integratedWireGuard":{"macIntegratedHostAvailable":false,"localAgentPort":57852,)"),
              std::string::npos)
        << again;
    EXPECT_EQ(*json::decode<DirectReadinessResponse>(again), *report);
  }
}

TEST(DirectReadinessTest, PresentPartsAreKept) {
  std::string middle =
      R"(,"privateMesh":{"tailscaleInterfaceDetected":true,"tailscaleIPv4Addresses":["100.64.0.7"],)"
      R"("tailscaleIPv6Addresses":[],"suggestedServeCommand":"tailscale serve 57852","setupSummary":"Ready",)"
      R"("tailscaleDNSName":"studio.mesh.example","tailscaleServePublishesAgent":false},)"
      R"("integratedWireGuard":{"macIntegratedHostAvailable":true,"localAgentPort":1,"routePolicy":"p",)"
      R"("setupSummary":"s"})";
  std::string text = readiness(middle);
  EXPECT_EQ(reencoded<DirectReadinessResponse>(text), text);
}

TEST(DirectReadinessTest, SecurityFallbacksAndRequiredStatements) {
  auto defaults = decoded<DirectReadinessSecurity>(
      R"({"localPairingRestrictedToLocalPeers":true,"localDeviceMetadataRestrictedToLocalPeers":true,)"
      R"("directAccessUsesSeparateSecret":true,"requiresPinnedDeviceKey":true,"plainHTTPRejectedByController":true,)"
      R"("publicDirectAccessRequiresHTTPSProxy":true,"failedAuthRateLimited":true})");
  EXPECT_TRUE(defaults.controllerKeyTrustedOnFirstUse);
  EXPECT_FALSE(defaults.requiresOwnerApprovedControllerKey);

  auto kept = decoded<DirectReadinessSecurity>(kSecurity);
  EXPECT_FALSE(kept.controllerKeyTrustedOnFirstUse);
  EXPECT_TRUE(kept.requiresOwnerApprovedControllerKey);
  EXPECT_EQ(*json::encode(kept), kSecurity);

  std::string withoutRateLimit = kSecurity;
  withoutRateLimit.replace(withoutRateLimit.find(R"(,"failedAuthRateLimited":true)"),
                           std::string(R"(,"failedAuthRateLimited":true)").size(), "");
  std::string report = readiness("", withoutRateLimit);
  expectRefused<DirectReadinessResponse>(
      {report.c_str(), "security.failedAuthRateLimited", Kind::keyNotFound, "a required statement missing"});
}

const BadRecord kBadReadiness[] = {
    {R"({"device":{},"generatedAt":"g"})", "device.id", Kind::keyNotFound, "device incomplete"},
};

TEST(DirectReadinessTest, RefusesBadReports) {
  for (const auto& c : kBadReadiness) expectRefused<DirectReadinessResponse>(c);
  std::string noSecurity = readinessHead() + "}";
  expectRefused<DirectReadinessResponse>({noSecurity.c_str(), "security", Kind::keyNotFound, "security missing"});
  std::string badMesh = readiness(R"(,"privateMesh":{"tailscaleInterfaceDetected":true})");
  expectRefused<DirectReadinessResponse>(
      {badMesh.c_str(), "privateMesh.tailscaleIPv4Addresses", Kind::keyNotFound, "mesh incomplete"});
  std::string badList = readinessHead();
  badList.replace(badList.find(R"(["192.168.1.20"])"), 16, R"(["192.168.1.20",7])");
  badList += std::string(R"(,"security":)") + kSecurity + "}";
  expectRefused<DirectReadinessResponse>(
      {badList.c_str(), "localIPv4Addresses[1]", Kind::typeMismatch, "a number among the addresses"});
}

TEST(DirectReadinessTest, MakeFillsTheTunnelFallback) {
  Device device = decoded<Device>(kAccessDevice);
  auto report = DirectReadinessResponse::make(device, "g", 60000, 443, true, false, {}, {}, {}, {}, {},
                                              PrivateMeshReadiness::notDetected(), std::nullopt, {});
  EXPECT_EQ(report.integratedWireGuard, IntegratedWireGuardReadiness::current(60000));
}

// ---- other records ----

TEST(DirectAccessRecordsTest, GoodAndBad) {
  std::string config = std::string(R"({"device":)") + kAccessDevice +
                       R"(,"tokenSecret":"s3cret","listenPort":57852,"requiresHTTPS":true,)"
                       R"("recommendedExternalPort":443,"route":"direct-internet"})";
  EXPECT_EQ(reencoded<DirectAccessConfigResponse>(config), config);
  expectRefused<DirectAccessConfigResponse>({R"({"tokenSecret":"s"})", "device", Kind::keyNotFound, "device missing"});

  std::string revocation = std::string(R"({"device":)") + kAccessDevice +
                           R"(,"revokedAt":"r","endedSessionIds":[],"directAccessTokenAvailable":false})";
  EXPECT_EQ(reencoded<DirectAccessRevocationResponse>(revocation), revocation);
  std::string noIds =
      std::string(R"({"device":)") + kAccessDevice + R"(,"revokedAt":"r","directAccessTokenAvailable":false})";
  expectRefused<DirectAccessRevocationResponse>({noIds.c_str(), "endedSessionIds", Kind::keyNotFound, "ids missing"});

  expectRefused<EncryptedDirectAccessConfigResponse>({"{}", "encryptedConfig", Kind::keyNotFound, "missing"});
  expectRefused<EncryptedDirectReadinessResponse>(
      {R"({"encryptedReadiness":null})", "encryptedReadiness", Kind::valueNotFound, "null"});
  EXPECT_EQ(decoded<EncryptedDirectAccessConfigResponse>(R"({"encryptedConfig":""})").encryptedConfig, "");
}

// ---- DNS names ----

struct NameCase {
  const char* given;
  const char* normalized;  // nullptr: refused
  const char* reason;
};

const std::string k63 = std::string(63, 'a');
const std::string k253 = k63 + "." + k63 + "." + k63 + "." + std::string(61, 'b');  // 63*3 + 61 + 3 dots

const NameCase kNames[] = {
    {" Mac-Mini.Mesh.Example. ", "mac-mini.mesh.example", "trimmed, lower-cased, one trailing dot dropped"},
    {"\tstudio.tail1234.ts.net\n", "studio.tail1234.ts.net", "tabs and line breaks trimmed"},
    {"123.456", "123.456", "all-digit labels"},
    {"\xE2\x84\xAA"
     "elvin.example",
     "kelvin.example", "Kelvin sign lower-cases to k"},
    {"localhost", nullptr, "one label"},
    {"mesh.example..", nullptr, "empty last label after one dot is dropped"},
    {"-host.example", nullptr, "label begins with a hyphen"},
    {"host-.example", nullptr, "label ends with a hyphen"},
    {"host..example", nullptr, "two dots in a row"},
    {".host.example", nullptr, "leading dot"},
    {"my_host.example", nullptr, "underscore"},
    {"h\xC3\xB6st.example", nullptr, "non-ASCII letter"},
    {"my host.example", nullptr, "blank inside"},
    {"", nullptr, "empty"},
    {"  \n", nullptr, "blank"},
};

TEST(NormalizedDNSHostNameTest, Table) {
  for (const auto& c : kNames) {
    auto result = normalizedDNSHostName(std::string_view(c.given));
    if (c.normalized) {
      EXPECT_EQ(result, c.normalized) << c.reason;
    } else {
      EXPECT_FALSE(result) << c.reason << ": " << *result;
    }
  }
  EXPECT_FALSE(normalizedDNSHostName(std::nullopt));
}

TEST(NormalizedDNSHostNameTest, LengthLimits) {
  ASSERT_EQ(k253.size(), 253u);
  EXPECT_EQ(normalizedDNSHostName(std::string_view(k253)), k253);
  EXPECT_EQ(normalizedDNSHostName(std::string_view(k253 + ".")), k253);
  EXPECT_FALSE(normalizedDNSHostName(std::string_view(k253 + "b")));
  EXPECT_EQ(normalizedDNSHostName(std::string_view(k63 + ".example")), k63 + ".example");
  EXPECT_FALSE(normalizedDNSHostName(std::string_view(k63 + "a.example")));
}

TEST(PrivateMeshReadinessTest, NameIsNormalizedOnDecodingAndBuilding) {
  const char* upper = R"({"tailscaleInterfaceDetected":true,"tailscaleIPv4Addresses":[],"tailscaleIPv6Addresses":[],)"
                      R"("suggestedServeCommand":"","setupSummary":"s","tailscaleDNSName":"Host.Mesh.Example"})";
  auto mesh = *json::decode<PrivateMeshReadiness>(upper);
  EXPECT_EQ(mesh.tailscaleDNSName(), "host.mesh.example");
  EXPECT_EQ(mesh.suggestedRouteURL(), "https://host.mesh.example");
  EXPECT_NE(json::encode(mesh)->find(R"("tailscaleDNSName":"host.mesh.example")"), std::string::npos);
  EXPECT_FALSE(mesh.tailscaleServePublishesAgent());

  const char* blank = R"({"tailscaleInterfaceDetected":true,"tailscaleIPv4Addresses":[],"tailscaleIPv6Addresses":[],)"
                      R"("suggestedServeCommand":"","setupSummary":"s","tailscaleDNSName":"my host.example"})";
  auto dropped = *json::decode<PrivateMeshReadiness>(blank);
  EXPECT_FALSE(dropped.tailscaleDNSName());
  EXPECT_FALSE(dropped.suggestedRouteURL());
  EXPECT_EQ(json::encode(dropped)->find("tailscaleDNSName"), std::string::npos);

  PrivateMeshReadiness built(true, {}, {}, "", "s", "Studio.Example.", true);
  EXPECT_EQ(built.tailscaleDNSName(), "studio.example");
  EXPECT_EQ(PrivateMeshReadiness(true, {}, {}, "", "s", "nope", true).tailscaleDNSName(), std::nullopt);
  EXPECT_EQ(&PrivateMeshReadiness::notDetected(), &PrivateMeshReadiness::notDetected());
}

// ---- sealed forms ----

class DirectAccessSealingTest : public ::testing::Test {
 protected:
  DirectAccessSealingTest()
      : host_(DeviceIdentity::generate()),
        controller_(DeviceIdentity::generate()),
        config_{decoded<Device>(kAccessDevice), "s3cret", 57852, true, 443, std::string(kDirectInternetRoute)} {}

  DeviceIdentity host_;
  DeviceIdentity controller_;
  DirectAccessConfigResponse config_;
};

TEST_F(DirectAccessSealingTest, ControllerOpensWhatTheHostSealed) {
  auto sealed = sealDirectAccessConfig(config_, host_, controller_.publicKeyBase64URL(), "proof_123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().description();
  EXPECT_EQ(sealed->encryptedConfig.find_first_of("+/="), std::string::npos) << "unpadded base64url";
  EXPECT_EQ(sealed->encryptedConfig.find("s3cret"), std::string::npos);

  auto opened = openDirectAccessConfig(*sealed, controller_, host_.publicKeyBase64URL(), "proof_123");
  ASSERT_TRUE(opened.ok()) << opened.error().description();
  EXPECT_EQ(*opened, config_);

  // The sealed bytes are the plain JSON under the direct-access purpose.
  auto raw = VantrelSessionCrypto::openLocalDirectAccess(*dataFromBase64URL(sealed->encryptedConfig), controller_,
                                                         host_.publicKeyBase64URL(), "proof_123");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(stringFromBytes(*raw), *json::encode(config_));
}

TEST_F(DirectAccessSealingTest, ReadinessOpensWithItsFallbacks) {
  auto report = *json::decode<DirectReadinessResponse>(readiness(""));
  auto sealed = sealDirectReadiness(report, host_, controller_.publicKeyBase64URL(), "proof_9");
  ASSERT_TRUE(sealed.ok());
  auto opened = openDirectReadiness(*sealed, controller_, host_.publicKeyBase64URL(), "proof_9");
  ASSERT_TRUE(opened.ok()) << opened.error().description();
  EXPECT_EQ(*opened, report);

  // A readiness report sealed by hand without its optional parts opens with the fallbacks.
  auto bare = VantrelSessionCrypto::sealLocalDirectReadiness(bytesFromString(readiness("")), host_,
                                                             controller_.publicKeyBase64URL(), "proof_9");
  auto fromBare =
      openDirectReadiness({base64URLEncodedString(*bare)}, controller_, host_.publicKeyBase64URL(), "proof_9");
  ASSERT_TRUE(fromBare.ok());
  EXPECT_EQ(fromBare->integratedWireGuard.localAgentPort, 57852);
}

TEST_F(DirectAccessSealingTest, WrongSaltPurposeKeyOrTextFailsToOpen) {
  auto sealed = *sealDirectAccessConfig(config_, host_, controller_.publicKeyBase64URL(), "challenge-A");
  using Kind = DirectAccessSealingError::Kind;
  auto wrongSalt = openDirectAccessConfig(sealed, controller_, host_.publicKeyBase64URL(), "challenge-B");
  ASSERT_FALSE(wrongSalt.ok());
  EXPECT_EQ(wrongSalt.error().kind(), Kind::crypto);

  auto wrongPurpose =
      openDirectReadiness({sealed.encryptedConfig}, controller_, host_.publicKeyBase64URL(), "challenge-A");
  ASSERT_FALSE(wrongPurpose.ok());
  EXPECT_EQ(wrongPurpose.error().kind(), Kind::crypto);

  auto stranger = DeviceIdentity::generate();
  EXPECT_FALSE(openDirectAccessConfig(sealed, stranger, host_.publicKeyBase64URL(), "challenge-A").ok());

  auto empty = openDirectAccessConfig({""}, controller_, host_.publicKeyBase64URL(), "challenge-A");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), Kind::crypto);
  auto notText = openDirectAccessConfig({"a"}, controller_, host_.publicKeyBase64URL(), "challenge-A");
  ASSERT_FALSE(notText.ok());
  EXPECT_EQ(notText.error().kind(), Kind::notBase64URL);

  // Sealed content that is not the record.
  auto other = VantrelSessionCrypto::sealLocalDirectAccess(bytesFromString(R"({"device":1})"), host_,
                                                           controller_.publicKeyBase64URL(), "challenge-A");
  auto undecodable =
      openDirectAccessConfig({base64URLEncodedString(*other)}, controller_, host_.publicKeyBase64URL(), "challenge-A");
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().kind(), Kind::decoding);
}

TEST_F(DirectAccessSealingTest, ReplyBodyIsPlainWithoutAPairingChallenge) {
  // As the wire format fixes it: no challenge, no sealing; the secret travels in the clear.
  auto plain = localDirectAccessReplyBody(config_, host_, controller_.publicKeyBase64URL(), std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, *json::encode(config_));

  auto sealedBody = localDirectAccessReplyBody(config_, host_, controller_.publicKeyBase64URL(), "challenge-A");
  ASSERT_TRUE(sealedBody.ok());
  auto envelope = decoded<EncryptedDirectAccessConfigResponse>(*sealedBody);
  EXPECT_EQ(*openDirectAccessConfig(envelope, controller_, host_.publicKeyBase64URL(), "challenge-A"), config_);
}

}  // namespace
}  // namespace vantrel
