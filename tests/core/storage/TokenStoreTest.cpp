#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/storage/TokenStore.h"

namespace vantrel {
namespace {

using enum VantrelTokenKey;

struct KeyName {
  VantrelTokenKey key;
  const char* name;
};

// The persistent names: keychain accounts and file names depend on them.
const KeyName kKeyNames[] = {
    {ownerToken, "ownerToken"},
    {controllerToken, "controllerToken"},
    {authSessionToken, "authSessionToken"},
    {agentToken, "agentToken"},
    {devicePrivateKey, "devicePrivateKey"},
    {pinnedDevicePublicKeys, "pinnedDevicePublicKeys"},
    {pinnedControllerPublicKeys, "pinnedControllerPublicKeys"},
    {enrolledControllerPublicKeys, "enrolledControllerPublicKeys"},
    {enrolledLocalDeviceKeys, "enrolledLocalDeviceKeys"},
    {localPairingCode, "localPairingCode"},
    {directAccessSecret, "directAccessSecret"},
    {accountOwnerId, "accountOwnerId"},
    {nativeAccountSessionTransition, "nativeAccountSessionTransition"},
    {firstSessionReportedOwnerId, "firstSessionReportedOwnerId"},
    {nativeAccountInstallationId, "nativeAccountInstallationId"},
    {nativeAccountPendingLogin, "nativeAccountPendingLogin"},
    {controllerApprovals, "controllerApprovals"},
    {controllerApprovalLockdown, "controllerApprovalLockdown"},
    {credentialIdentitySalt, "credentialIdentitySalt"},
    {localAuthorizationV2ControllerId, "localAuthorizationV2ControllerId"},
    {localAuthorizationV2ProtocolFloor, "localAuthorizationV2ProtocolFloor"},
    {localAuthorizationV2State, "localAuthorizationV2State"},
    {localAuthorizationV2LegacyFences, "localAuthorizationV2LegacyFences"},
    {localAuthorizationV2LegacyFenceOverflow, "localAuthorizationV2LegacyFenceOverflow"},
    {consumedLocalPairingRequestNonces, "consumedLocalPairingRequestNonces"},
    {localFirstContactSeenHosts, "localFirstContactSeenHosts"},
    {directRouteTokenSecrets, "directRouteTokenSecrets"},
    {localPairingCodes, "localPairingCodes"},
};

TEST(TokenKeyTest, EveryKeyHasItsRawNameBothWays) {
  static_assert(std::size(kKeyNames) == 28);
  for (const auto& entry : kKeyNames) {
    EXPECT_EQ(rawName(entry.key), entry.name);
    EXPECT_EQ(tokenKeyFromRawName(entry.name), entry.key) << entry.name;
  }
}

struct BadName {
  const char* text;
  const char* reason;
};

const BadName kBadNames[] = {
    {"OwnerToken", "capital first letter"},
    {" ownerToken", "leading space"},
    {"ownerToken ", "trailing space"},
    {"ownertoken", "all lower case"},
    {"ownerToken.txt", "file name, not raw name"},
    {"ownerTokenV2", "version suffix"},
    {"", "empty"},
};

TEST(TokenKeyTest, AnyOtherSpellingIsAbsent) {
  for (const auto& bad : kBadNames) EXPECT_FALSE(tokenKeyFromRawName(bad.text).has_value()) << bad.reason;
}

TEST(TokenStoreErrorTest, DescriptionsAreTheUserFacingTexts) {
  EXPECT_EQ(TokenStoreError::unexpectedStatus(-25299).description(), "Keychain operation failed with status -25299.");
  EXPECT_EQ(TokenStoreError::unexpectedStatus(7).description(), "Keychain operation failed with status 7.");
  EXPECT_EQ(TokenStoreError::invalidData().description(), "The stored keychain value is not valid UTF-8.");
  EXPECT_EQ(TokenStoreError::unexpectedStatus(-25299).status(), -25299);
  EXPECT_EQ(TokenStoreError::io("disk full", 28).description(), "disk full");
  EXPECT_FALSE(TokenStoreError::unexpectedStatus(1) == TokenStoreError::unexpectedStatus(2));
}

TEST(MemoryTokenStoreTest, ReadWriteDeleteRoundTrip) {
  MemoryTokenStore store;
  auto first = store.read(agentToken);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());

  ASSERT_TRUE(store.write("abc", agentToken).ok());
  EXPECT_EQ(store.read(agentToken).value(), "abc");
  EXPECT_FALSE(store.read(controllerToken)->has_value()) << "keys do not share values";

  ASSERT_TRUE(store.write("replaced", agentToken).ok());
  EXPECT_EQ(store.read(agentToken).value(), "replaced");

  ASSERT_TRUE(store.remove(agentToken).ok());
  EXPECT_FALSE(store.read(agentToken)->has_value());
  EXPECT_TRUE(store.remove(agentToken).ok()) << "deleting a missing entry succeeds";
}

TEST(MemoryTokenStoreTest, KeepsValuesExactlyIncludingEmptyAndWhiteSpace) {
  MemoryTokenStore store;
  ASSERT_TRUE(store.write("", localPairingCode).ok());
  auto empty = store.read(localPairingCode);
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->has_value()) << "empty text is a value, not absence";
  EXPECT_EQ(**empty, "");

  ASSERT_TRUE(store.write("  token\n", authSessionToken).ok());
  EXPECT_EQ(store.read(authSessionToken).value(), "  token\n");
}

TEST(MemoryTokenStoreTest, ConcurrentWritersLeaveOneWholeValue) {
  MemoryTokenStore store;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&store, t] {
      std::string value(1000, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(store.write(value, controllerApprovals).ok());
        auto read = store.read(controllerApprovals);
        ASSERT_TRUE(read.ok() && read->has_value());
        EXPECT_EQ((*read)->find_first_not_of((**read)[0]), std::string::npos) << "torn value";
      }
    });
  }
  for (auto& w : writers) w.join();
}

}  // namespace
}  // namespace vantrel
