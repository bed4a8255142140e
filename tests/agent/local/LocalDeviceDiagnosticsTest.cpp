#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/encoding/Base64.h"
#include "tests/agent/local/LocalDeviceFixture.h"

namespace vantrel {
namespace {

using test::jsonMember;
using test::jsonString;
using test::LocalDeviceFixture;
using test::localRequest;
using test::permissionsOf;

JSONObject capabilitiesWith(bool directAccess, bool presentation, bool localNetwork = true) {
  return {{"localAccountDirectAccess", JSONValue::boolean(directAccess)},
          {"desktopControllerPresentation", JSONValue::boolean(presentation)},
          {"localNetworkConfigured", JSONValue::boolean(localNetwork)}};
}

MacAccountSessionStorageStatus storageWith(bool active, bool legacy = false) {
  MacAccountSessionStorageStatus s;
  s.activeStoreSessionPresent = active;
  s.legacyFileSessionPresent = legacy;
  return s;
}

struct DiagnosticsCase {
  const char* name;
  PermissionState permissions;
  JSONObject capabilities;
  MacAccountSessionStorageStatus storage;
  std::optional<std::string> healthAction;
  const char* status;
  std::vector<std::string> actions;
};

const DiagnosticsCase kDiagnosticsCases[] = {
    {"ready host, signed in",
     permissionsOf(true, true),
     capabilitiesWith(true, true),
     storageWith(true),
     std::nullopt,
     "ok",
     {}},
    {"ready host, signed out: account codes leave the status ok",
     permissionsOf(true, true),
     capabilitiesWith(true, true),
     storageWith(false),
     std::nullopt,
     "ok",
     {"sign-in-mac-account"}},
    {"accessibility missing",
     permissionsOf(true, false),
     capabilitiesWith(true, true),
     storageWith(true),
     std::nullopt,
     "degraded",
     {"grant-macos-permissions"}},
    {"both capabilities missing: one reinstall code",
     permissionsOf(true, true),
     JSONObject{},
     storageWith(true),
     std::nullopt,
     "degraded",
     {"reinstall-or-relaunch-current-mac-agent"}},
    {"capability that is not a boolean counts as missing",
     permissionsOf(true, true),
     JSONObject{{"localAccountDirectAccess", JSONValue::string("true")},
                {"desktopControllerPresentation", JSONValue::boolean(true)}},
     storageWith(true),
     std::nullopt,
     "degraded",
     {"reinstall-or-relaunch-current-mac-agent"}},
    {"session only in a legacy file store",
     permissionsOf(true, true),
     capabilitiesWith(true, true),
     storageWith(false, true),
     std::nullopt,
     "ok",
     {"repair-mac-account-session-storage", "sign-in-mac-account"}},
    {"health action replaces sign-in",
     permissionsOf(false, false),
     capabilitiesWith(false, true),
     storageWith(false),
     std::string("refresh-mac-account-session"),
     "degraded",
     {"grant-macos-permissions", "reinstall-or-relaunch-current-mac-agent", "refresh-mac-account-session"}},
    {"health action equal to a host code is not repeated",
     permissionsOf(false, true),
     capabilitiesWith(true, true),
     storageWith(true),
     std::string("grant-macos-permissions"),
     "degraded",
     {"grant-macos-permissions"}},
    {"signed-in health action is added",
     permissionsOf(true, true),
     capabilitiesWith(true, true),
     storageWith(true),
     std::string("reauthorize-mac-account"),
     "ok",
     {"reauthorize-mac-account"}},
};

TEST(LocalDiagnosticsReportTest, StatusAndRecommendedActions) {
  for (const auto& c : kDiagnosticsCases) {
    SCOPED_TRACE(c.name);
    LocalDeviceFixture f;
    f.capabilities = [&c](const PermissionState&) { return c.capabilities; };
    f.storage = c.storage;
    f.health.recommendedAction = c.healthAction;
    auto report = test::runAsync(localDiagnostics(f.services, c.permissions));
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->status, c.status);
    EXPECT_EQ(report->recommendedActions, c.actions);
    EXPECT_EQ(report->checks.accountSessionPresent, c.storage.activeStoreSessionPresent);
    EXPECT_EQ(report->accountStorage, c.storage);
  }
}

struct ChecksCase {
  const char* name;
  PermissionState permissions;
  bool ready, screen, accessibility, semantic;
  std::vector<std::string> missing;
};

const ChecksCase kChecksCases[] = {
    {"all granted", permissionsOf(true, true), true, true, true, true, {}},
    {"accessibility missing", permissionsOf(true, false), false, true, false, false, {"Accessibility"}},
    {"screen capture missing", permissionsOf(false, true), false, false, true, true, {"Screen & System Audio"}},
    {"both missing",
     permissionsOf(false, false),
     false,
     false,
     false,
     false,
     {"Screen & System Audio", "Accessibility"}},
};

TEST(LocalDiagnosticsReportTest, ChecksFollowPermissions) {
  for (const auto& c : kChecksCases) {
    SCOPED_TRACE(c.name);
    LocalDeviceFixture f;
    auto report = test::runAsync(localDiagnostics(f.services, c.permissions));
    ASSERT_TRUE(report.ok());
    const auto& checks = report->checks;
    EXPECT_EQ(checks.requiredPermissionsReady, c.ready);
    EXPECT_EQ(checks.screenControl, c.ready);
    EXPECT_EQ(checks.screenCapture, c.screen);
    EXPECT_EQ(checks.accessibility, c.accessibility);
    EXPECT_EQ(checks.semanticControl, c.semantic);
    EXPECT_EQ(checks.missingHostPermissions, c.missing);
    if (!c.ready) {
      EXPECT_EQ(report->recommendedActions.front(), "grant-macos-permissions");
    }
  }
}

TEST(LocalDiagnosticsReportTest, OwnerAndCapabilityChecks) {
  LocalDeviceFixture f;
  f.capabilities = [](const PermissionState&) { return capabilitiesWith(true, false, false); };
  f.store.put(VantrelTokenKey::accountOwnerId, " \t");
  auto blank = test::runAsync(localDiagnostics(f.services, f.permissions));
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(blank->checks.accountOwnerPresent);
  EXPECT_EQ(blank->device.ownerId, "local-owner");
  EXPECT_TRUE(blank->checks.localAccountDirectAccess);
  EXPECT_FALSE(blank->checks.desktopControllerPresentation);
  EXPECT_FALSE(blank->checks.localNetworkConfigured);

  f.store.put(VantrelTokenKey::accountOwnerId, "usr_7");
  EXPECT_TRUE(test::runAsync(localDiagnostics(f.services, f.permissions))->checks.accountOwnerPresent);
}

TEST(LocalDiagnosticsReportTest, IdentityFailureMakesNoReport) {
  LocalDeviceFixture f;
  f.store.failReads(VantrelTokenKey::devicePrivateKey);
  EXPECT_FALSE(test::runAsync(localDiagnostics(f.services, f.permissions)).ok());
  auto error = f.failure(localDiagnosticsRouteHandler(f.services), localRequest("GET", "/v1/local/diagnostics"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->statusCode(), 500);
}

// The member names of an object; none for any other value.
std::set<std::string> keysOf(const JSONObject& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object) keys.insert(key);
  return keys;
}
std::set<std::string> keysOf(const JSONValue& value) {
  return value.asObject() ? keysOf(*value.asObject()) : std::set<std::string>{};
}

struct KeySet {
  const char* where;
  std::set<std::string> keys;
};

// The wire keys controllers and the web console read; every one always there.
const KeySet kDiagnosticsKeys[] = {
    {"",
     {"service", "status", "device", "checks", "accountStorage", "accountSessionHealth", "userActions",
      "recommendedActions"}},
    {"checks",
     {"requiredPermissionsReady", "screenCapture", "accessibility", "screenControl", "semanticControl",
      "localNetworkConfigured", "localAccountDirectAccess", "desktopControllerPresentation", "accountSessionPresent",
      "accountOwnerPresent", "missingHostPermissions"}},
    {"accountStorage",
     {"activeStoreSessionPresent", "keychainSessionPresent", "primaryFileSessionPresent", "defaultFileSessionPresent",
      "legacyFileSessionPresent"}},
    {"accountSessionHealth", {"status", "userPresent"}},
    {"userActions", {}},
};

TEST(LocalDiagnosticsRouteTest, ReplyKeysAreExactlyTheWireKeys) {
  LocalDeviceFixture f;
  auto body = f.call(localDiagnosticsRouteHandler(f.services), localRequest("GET", "/v1/local/diagnostics"));
  EXPECT_EQ(test::jsonText(body, "service"), "vantrel-mac-agent");
  for (const auto& set : kDiagnosticsKeys) {
    EXPECT_EQ(std::string_view(set.where).empty() ? keysOf(body) : keysOf(jsonMember(body, set.where)), set.keys)
        << set.where;
  }
  EXPECT_TRUE(jsonMember(body, "recommendedActions").asArray());
  EXPECT_TRUE(jsonMember(jsonMember(body, "checks"), "missingHostPermissions").asArray());
}

TEST(LocalDiagnosticsRouteTest, OptionalFieldsAppearOnlyWhenKnown) {
  LocalDeviceFixture f;
  f.health.accountAPIStatusCode = 401;
  f.health.accountAPIError = "invalid_session";
  f.health.ownerPresent = true;
  f.health.recommendedAction = "sign-in-mac-account";
  f.userActions.update = LocalUserActionDiagnostic{"manual_download_opened", std::nullopt, "2026-01-01T00:00:00.000Z"};
  auto body = f.call(localDiagnosticsRouteHandler(f.services), localRequest("GET", "/v1/local/diagnostics"));
  EXPECT_EQ(keysOf(jsonMember(body, "accountSessionHealth")),
            (std::set<std::string>{"status", "accountAPIStatusCode", "accountAPIError", "userPresent", "ownerPresent",
                                   "recommendedAction"}));
  EXPECT_EQ(jsonMember(jsonMember(body, "accountSessionHealth"), "accountAPIStatusCode").asNumber(), 401);
  EXPECT_EQ(keysOf(jsonMember(body, "userActions")), std::set<std::string>{"update"});
  EXPECT_EQ(keysOf(jsonMember(jsonMember(body, "userActions"), "update")),
            (std::set<std::string>{"phase", "updatedAt"}));
}

TEST(LocalDiagnosticsRouteTest, SecretsNeverAppear) {
  LocalDeviceFixture f;
  const std::string secrets[] = {"session-token-5b0e9c", "482913", "direct-secret-91f0aa", "owner-salt-77"};
  f.store.put(VantrelTokenKey::authSessionToken, secrets[0]);
  f.store.put(VantrelTokenKey::localPairingCode, secrets[1]);
  f.store.put(VantrelTokenKey::directAccessSecret, secrets[2]);
  f.store.put(VantrelTokenKey::credentialIdentitySalt, secrets[3]);
  f.storage = storageWith(true);
  auto body = f.callText(localDiagnosticsRouteHandler(f.services), localRequest("GET", "/v1/local/diagnostics"));
  std::string privateKey = base64URLEncodedString(f.identity.load()->rawPrivateKey());
  EXPECT_EQ(body.find(privateKey), std::string::npos);
  for (const auto& secret : secrets) EXPECT_EQ(body.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace vantrel
