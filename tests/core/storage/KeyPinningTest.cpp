#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/approval/KeyFingerprint.h"
#include "core/approval/KeyPinning.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using enum VantrelTokenKey;
using testing::FaultyTokenStore;

class KeyPinningTest : public ::testing::Test {
 protected:
  FaultyTokenStore store;
  VantrelKeyPinning pins{store};
};

TEST_F(KeyPinningTest, FirstUsePinsTheTrimmedKeyAndLaterUseMatches) {
  auto first = pins.pinControllerPublicKey("ctrl-1", "  KEY-A\n");
  ASSERT_TRUE(first) << first.error().description();
  EXPECT_EQ(*first, VantrelKeyPinningResult::newlyTrusted(keyFingerprint("KEY-A")));
  EXPECT_EQ(store.peek(pinnedControllerPublicKeys), R"({"ctrl-1":"KEY-A"})");

  int writes = store.writes;
  auto again = pins.pinControllerPublicKey("ctrl-1", "KEY-A");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, VantrelKeyPinningResult::alreadyTrusted(keyFingerprint("KEY-A")));
  EXPECT_EQ(store.writes, writes) << "a matching key writes nothing";
}

TEST_F(KeyPinningTest, AnotherKeyForThePeerIsRefusedAndThePinKept) {
  ASSERT_TRUE(pins.pinControllerPublicKey("ctrl-1", "KEY-A"));
  auto changed = pins.pinControllerPublicKey("ctrl-1", "KEY-B");
  ASSERT_FALSE(changed);
  const auto* error = changed.error().as<VantrelKeyPinningError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error,
            VantrelKeyPinningError::publicKeyChanged("ctrl-1", keyFingerprint("KEY-A"), keyFingerprint("KEY-B")));
  EXPECT_EQ(error->description(),
            "Peer ctrl-1 public key changed from " + keyFingerprint("KEY-A") + " to " + keyFingerprint("KEY-B") + ".");
  EXPECT_EQ(store.peek(pinnedControllerPublicKeys), R"({"ctrl-1":"KEY-A"})");
}

struct BlankKey {
  std::optional<std::string_view> key;
  const char* reason;
};
const BlankKey kBlankKeys[] = {
    {std::nullopt, "absent"},
    {"", "empty"},
    {"   ", "spaces only"},
    {" \t\r\n", "white space and line breaks"},
    {"\xC2\xA0\xE2\x80\xA8", "no-break space and line separator"},
};

TEST_F(KeyPinningTest, BlankKeysFailWithMissingPublicKeyBeforeAnythingIsRead) {
  store.failReads(pinnedDevicePublicKeys);
  for (const auto& row : kBlankKeys) {
    auto pinned = pins.pinDevicePublicKey("host-9", row.key);
    ASSERT_FALSE(pinned) << row.reason;
    ASSERT_NE(pinned.error().as<VantrelKeyPinningError>(), nullptr) << row.reason;
    EXPECT_EQ(pinned.error().description(), "Peer host-9 did not provide a public key.") << row.reason;
    auto matched = pins.matchesPinnedDeviceKey("host-9", row.key);
    ASSERT_FALSE(matched) << row.reason;
    EXPECT_EQ(*matched.error().as<VantrelKeyPinningError>(), VantrelKeyPinningError::missingPublicKey("host-9"));
  }
}

TEST_F(KeyPinningTest, MatchesPinnedDeviceKeyNeverPins) {
  auto unpinned = pins.matchesPinnedDeviceKey("host-1", "KEY-A");
  ASSERT_TRUE(unpinned);
  EXPECT_FALSE(*unpinned);
  EXPECT_EQ(store.writes, 0);

  ASSERT_TRUE(pins.pinDevicePublicKey("host-1", "KEY-A"));
  EXPECT_TRUE(*pins.matchesPinnedDeviceKey("host-1", " KEY-A "));
  auto other = pins.matchesPinnedDeviceKey("host-1", "KEY-B");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().as<VantrelKeyPinningError>()->kind(), VantrelKeyPinningError::Kind::publicKeyChanged);

  EXPECT_EQ(*pins.pinnedDeviceKey("host-1"), std::optional<std::string>("KEY-A"));
  EXPECT_EQ(*pins.pinnedDeviceKey("host-2"), std::nullopt);
  EXPECT_EQ(*pins.pinnedDeviceKeys(), std::set<std::string>{"host-1"});
}

TEST_F(KeyPinningTest, DeviceAndControllerPinsAreIndependent) {
  ASSERT_TRUE(pins.pinDevicePublicKey("x", "DEVICE-KEY"));
  auto controller = pins.pinControllerPublicKey("x", "CONTROLLER-KEY");
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->kind, VantrelKeyPinningResult::Kind::newlyTrusted);
}

TEST_F(KeyPinningTest, PeerIdIsUsedUnchanged) {
  ASSERT_TRUE(pins.pinControllerPublicKey("", "KEY-EMPTY-ID"));
  ASSERT_TRUE(pins.pinControllerPublicKey(" a ", "KEY-SPACED-ID"));
  auto loaded = pins.loadPins(pinnedControllerPublicKeys);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (VantrelKeyPinning::Pins{{"", "KEY-EMPTY-ID"}, {" a ", "KEY-SPACED-ID"}}));
}

struct StoredPins {
  const char* text;
  bool loads;
  const char* reason;
};
const StoredPins kStoredPins[] = {
    {"", true, "empty text is no pins"},
    {"{}", true, "empty object"},
    {R"({"a":"K"})", true, "one pin"},
    {"[]", false, "an array is not a map"},
    {R"({"a":1})", false, "a value that is not text"},
    {R"({"a":null})", false, "a null value"},
    {"{", false, "broken JSON"},
    {"\xFF\xFE", false, "not UTF-8"},
};

TEST_F(KeyPinningTest, StoredFormsThatDoNotLoadRefuseEveryPeer) {
  for (const auto& row : kStoredPins) {
    store.put(pinnedControllerPublicKeys, row.text);
    EXPECT_EQ(pins.loadPins(pinnedControllerPublicKeys).ok(), row.loads) << row.reason;
    auto pinned = pins.pinControllerPublicKey("new-peer", "KEY-N");
    EXPECT_EQ(pinned.ok(), row.loads) << row.reason;
    if (!row.loads) {
      EXPECT_NE(pinned.error().as<json::DecodingError>(), nullptr) << row.reason;
      EXPECT_EQ(store.peek(pinnedControllerPublicKeys), std::optional<std::string>(row.text)) << "left as it was";
    }
  }
}

TEST_F(KeyPinningTest, StoreErrorsAreRaisedUnchanged) {
  store.failReads(pinnedControllerPublicKeys);
  auto unread = pins.pinControllerPublicKey("p", "K");
  ASSERT_FALSE(unread);
  EXPECT_EQ(*unread.error().as<TokenStoreError>(), TokenStoreError::io("read failed"));

  store.failReads(pinnedControllerPublicKeys, false);
  store.failWrites(pinnedControllerPublicKeys);
  auto unsaved = pins.pinControllerPublicKey("p", "K");
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(*unsaved.error().as<TokenStoreError>(), TokenStoreError::io("write failed"));
  EXPECT_EQ(store.peek(pinnedControllerPublicKeys), std::nullopt);
}

TEST_F(KeyPinningTest, ConcurrentPinsOfDifferentPeersAreAllKept) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread uses its own value over the same store, as separate callers do.
      VantrelKeyPinning own(store);
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = "peer-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(own.pinControllerPublicKey(id, "KEY-" + id));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto loaded = pins.loadPins(pinnedControllerPublicKeys);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace vantrel
