// Local Pairing Codes live in the token store: codes an older release left
// in the settings in the clear move there on first use and leave the
// settings, and the stored record stays bounded.
#include <gtest/gtest.h>

#include "controller/routes/LocalPairingCodeStore.h"
#include "core/approval/KeyFingerprint.h"
#include "core/identity/DeviceIdentity.h"
#include "core/settings/SettingsStore.h"
#include "core/storage/TokenStore.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel::test {
namespace {

const std::string kHost = std::string(LocalPairingCodeStore::kHostPrefix) + "host-1";
const std::string kPhysical = std::string(LocalPairingCodeStore::kPhysicalPrefix) + "host-1";

TEST(LocalPairingCodeStoreTest, ClearCodesMoveIntoTheTokenStore) {
  MemoryTokenStore tokens;
  MemorySettingsStore defaults;
  (void)defaults.setString(kHost, "12345678");
  (void)defaults.setString(kPhysical, "87654321");
  (void)defaults.setString("vantrel.other", "kept");
  LocalPairingCodeStore store(tokens, defaults);

  EXPECT_EQ(store.value(kHost), "12345678");
  EXPECT_EQ(store.entries(LocalPairingCodeStore::kPhysicalPrefix).size(), 1u);
  EXPECT_FALSE(defaults.getString(kHost));
  EXPECT_FALSE(defaults.getString(kPhysical));
  EXPECT_EQ(defaults.getString("vantrel.other"), "kept");
  auto stored = tokens.read(VantrelTokenKey::localPairingCodes);
  ASSERT_TRUE(stored.ok() && *stored);
  EXPECT_NE((*stored)->find("12345678"), std::string::npos);

  // A new store over the same token store reads them back.
  MemorySettingsStore empty;
  LocalPairingCodeStore again(tokens, empty);
  EXPECT_EQ(again.value(kPhysical), "87654321");
  again.remove(kPhysical);
  EXPECT_FALSE(again.value(kPhysical));
}

TEST(LocalPairingCodeStoreTest, RefusesForeignKeysAndStaysBounded) {
  MemoryTokenStore tokens;
  MemorySettingsStore defaults;
  LocalPairingCodeStore store(tokens, defaults);
  EXPECT_FALSE(store.setValue("vantrel.somethingElse", "12345678"));
  EXPECT_FALSE(store.setValue(kHost, std::string(LocalPairingCodeStore::kMaximumValueBytes + 1, '1')));
  for (std::size_t i = 0; i <= LocalPairingCodeStore::kMaximumEntries; ++i) {
    ASSERT_TRUE(store.setValue(std::string(LocalPairingCodeStore::kHostPrefix) + std::to_string(1000 + i), "12345678"));
  }
  EXPECT_EQ(store.entries("").size(), LocalPairingCodeStore::kMaximumEntries);
  EXPECT_EQ(store.value(std::string(LocalPairingCodeStore::kHostPrefix) +
                        std::to_string(1000 + LocalPairingCodeStore::kMaximumEntries)),
            "12345678");
}

// The only code this controller holds is never offered to another host:
// that host would learn it.
TEST(LocalPairingCodeStoreTest, ACodeIsOfferedOnlyToItsOwnHost) {
  ControllerHarness h;
  auto& model = h.make();
  auto mac = [](const DeviceIdentity& identity) {
    LocalNetworkMac m;
    m.device.publicKey = identity.publicKeyBase64URL();
    m.device.id = "local-" + compactKeyFingerprint(*m.device.publicKey);
    m.baseURL = "http://127.0.0.1:1";
    return m;
  };
  const LocalNetworkMac stored = mac(DeviceIdentity::generate());
  const LocalNetworkMac other = mac(DeviceIdentity::generate());
  (void)h.pairing.setString(std::string(VantrelAppModel::kLocalPairingCodePrefix) + stored.device.id, "12345678");

  auto own = model.legacyLocalPairingCredential(stored);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, "12345678");
  auto foreign = model.legacyLocalPairingCredential(other);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign);
  auto token = model.localPairingRequestToken(other, std::nullopt);
  ASSERT_FALSE(token);
  ASSERT_TRUE(token.error().as<VantrelRouteError>());
  EXPECT_EQ(token.error().as<VantrelRouteError>()->kind(), VantrelRouteError::Kind::missingLocalPairingCode);
}

}  // namespace
}  // namespace vantrel::test
