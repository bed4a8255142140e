// The peer of a sealed exchange: the selected host's key, checked against the
// trusted record, and this controller's identity, each failure named.
#include <gtest/gtest.h>

#include "controller/model/SelectedHostKeys.h"

namespace vantrel {
namespace {

struct FakeKeys final : SelectedHostKeys {
  std::optional<Device> device;
  bool trusted = true;
  bool hasIdentity = true;
  DeviceIdentity identity = DeviceIdentity::generate();

  std::optional<Device> selectedHostDevice() const override { return device; }
  ModelStatus checkTrustedDeviceKey(const Device&) override {
    if (trusted) return {};
    return Unexpected{ModelError::described("not the trusted key")};
  }
  ModelResult<DeviceIdentity> controllerDeviceIdentity() override {
    if (hasIdentity) return identity;
    return Unexpected{ModelError::described("no identity")};
  }
};

Device hostWithKey(std::optional<std::string> key) {
  Device device;
  device.id = "host";
  device.publicKey = std::move(key);
  return device;
}

TEST(SelectedHostKeysTest, EachMissingPieceFailsWithItsOwnWords) {
  struct Case {
    const char* name;
    std::optional<Device> device;
    bool trusted;
    bool hasIdentity;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases{
      {"no host selected", std::nullopt, true, true, "missing key"},
      {"a host without a key", hostWithKey(std::nullopt), true, true, "missing key"},
      {"a key that is not the trusted one", hostWithKey("host-key"), false, true, "not the trusted key"},
      {"no identity of this controller", hostWithKey("host-key"), true, false, "no identity"},
      {"all there", hostWithKey("host-key"), true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKeys keys;
    keys.device = c.device;
    keys.trusted = c.trusted;
    keys.hasIdentity = c.hasIdentity;
    auto peer = sealingPeer(keys, "missing key");
    if (c.failure) {
      ASSERT_FALSE(peer);
      EXPECT_EQ(peer.error().localizedDescription(), *c.failure);
    } else {
      ASSERT_TRUE(peer);
      EXPECT_EQ(peer->hostPublicKey, "host-key");
      EXPECT_EQ(peer->identity.publicKeyBase64URL(), keys.identity.publicKeyBase64URL());
    }
  }
}

}  // namespace
}  // namespace vantrel
