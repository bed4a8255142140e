#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/storage/TokenStore.h"

namespace vantrel {
namespace {

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// P-256 domain parameters (SEC 2 / FIPS 186-4 D.1.2.3).
const Bytes kOrder = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
const Bytes kOrderMinusOne = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550");
const Bytes kOrderPlusOne = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552");
const Bytes kGx = fromHex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
const Bytes kGy = fromHex("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
// p - Gy: the y of -G, which is the public key of n - 1.
const Bytes kNegGy = fromHex("b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a");

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes scalarOne() {
  Bytes one(32, 0);
  one.back() = 1;
  return one;
}

TEST(DeviceIdentityTest, PublicKeyIsDerivedFromTheScalar) {
  auto one = DeviceIdentity::fromRawPrivateKey(scalarOne());
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->rawPublicKey(), concat(kGx, kGy)) << "1 * G is the generator";

  auto last = DeviceIdentity::fromRawPrivateKey(kOrderMinusOne);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->rawPublicKey(), concat(kGx, kNegGy)) << "(n - 1) * G is -G";
}

struct BadScalar {
  Bytes scalar;
  const char* reason;
};

const BadScalar kBadScalars[] = {
    {Bytes(32, 0), "zero"},
    {kOrder, "equal to the order"},
    {kOrderPlusOne, "above the order"},
    {Bytes(32, 0xff), "far above the order"},
    {Bytes(31, 0x11), "31 bytes"},
    {concat(Bytes{0}, scalarOne()), "33 bytes with a leading zero"},
    {Bytes{1, 2, 3}, "three bytes"},
    {Bytes{}, "empty"},
};

TEST(DeviceIdentityTest, RefusesScalarsOutsideTheGroup) {
  for (const auto& bad : kBadScalars) EXPECT_FALSE(DeviceIdentity::fromRawPrivateKey(bad.scalar)) << bad.reason;
}

TEST(DeviceIdentityTest, PublicKeyTextIs86URLCharacters) {
  for (int i = 0; i < 20; ++i) {
    auto identity = DeviceIdentity::generate();
    std::string text = identity.publicKeyBase64URL();
    EXPECT_EQ(text.size(), 86u);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    EXPECT_EQ(dataFromBase64URL(text), identity.rawPublicKey());
  }
}

TEST(DeviceIdentityTest, SignaturesVerifyOnlyForTheirKeyAndMessage) {
  auto identity = DeviceIdentity::generate();
  auto other = DeviceIdentity::generate();
  Bytes message = bytesFromString("proof:42");
  auto signature = identity.sign(message);
  ASSERT_TRUE(signature.ok());
  EXPECT_EQ((*signature)[0], 0x30) << "DER sequence";
  EXPECT_TRUE(verifyP256Signature(identity.rawPublicKey(), message, *signature));
  EXPECT_FALSE(verifyP256Signature(identity.rawPublicKey(), bytesFromString("proof:43"), *signature));
  EXPECT_FALSE(verifyP256Signature(other.rawPublicKey(), message, *signature));
  EXPECT_FALSE(verifyP256Signature(identity.rawPublicKey(), message, Bytes{0x30, 0x00}));
  EXPECT_FALSE(verifyP256Signature(Bytes(64, 0), message, *signature)) << "not a point";
}

// A store that counts writes and can fail or stall on demand.
class ScriptedStore : public TokenStore {
 public:
  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override {
    if (failReads) return Unexpected{TokenStoreError::unexpectedStatus(-25308)};
    // Widens the window between read and write, where unserialised owners collide.
    if (readDelay.count() > 0) std::this_thread::sleep_for(readDelay);
    return inner.read(key);
  }
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override {
    ++writes;
    if (failWrites) return Unexpected{TokenStoreError::io("disk full", 28)};
    return inner.write(value, key);
  }
  Status<TokenStoreError> remove(VantrelTokenKey key) override { return inner.remove(key); }

  MemoryTokenStore inner;
  std::atomic<int> writes{0};
  bool failReads = false;
  bool failWrites = false;
  std::chrono::milliseconds readDelay{0};
};

std::optional<std::string> storedKey(ScriptedStore& store) {
  return store.inner.read(VantrelTokenKey::devicePrivateKey).value();
}

TEST(DeviceIdentityLoadTest, CreatesOnceAndReloadsWithoutWriting) {
  ScriptedStore store;
  auto created = DeviceIdentity::loadOrCreate(store);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(store.writes, 1);
  auto stored = storedKey(store);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), 43u);
  EXPECT_EQ(stored->find('='), std::string::npos);
  EXPECT_EQ(dataFromBase64URL(*stored), created->rawPrivateKey());

  auto loaded = DeviceIdentity::loadOrCreate(store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->publicKeyBase64URL(), created->publicKeyBase64URL());
  EXPECT_EQ(store.writes, 1) << "a usable key is never rewritten";
}

TEST(DeviceIdentityLoadTest, AcceptsStandardBase64WithPadding) {
  // Find a key whose standard text shows both "+" and "/", so the URL mapping matters.
  std::optional<DeviceIdentity> identity;
  std::string standard;
  for (int i = 0; i < 1000 && !identity; ++i) {
    auto candidate = DeviceIdentity::generate();
    standard = base64EncodedString(candidate.rawPrivateKey());
    if (standard.find('+') != std::string::npos && standard.find('/') != std::string::npos) identity = candidate;
  }
  ASSERT_TRUE(identity.has_value());
  ASSERT_EQ(standard.back(), '=');

  ScriptedStore store;
  ASSERT_TRUE(store.inner.write(standard, VantrelTokenKey::devicePrivateKey).ok());
  auto loaded = DeviceIdentity::loadOrCreate(store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, *identity);
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(storedKey(store), standard);
}

struct UnusableStoredValue {
  std::string text;
  const char* reason;
};

const UnusableStoredValue kUnusableValues[] = {
    {"AQID", "three bytes"},
    {"not a key!", "not base64"},
    {"", "empty text"},
    {base64URLEncodedString(Bytes(32, 0)), "scalar zero"},
    {base64URLEncodedString(kOrder), "scalar equal to the order"},
    {base64URLEncodedString(kOrderPlusOne), "scalar above the order"},
    {base64URLEncodedString(Bytes(32, 0xff)), "scalar 2^256 - 1"},
    {base64URLEncodedString(Bytes(31, 7)), "31 bytes"},
};

TEST(DeviceIdentityLoadTest, ReplacesUnusableStoredValues) {
  for (const auto& bad : kUnusableValues) {
    SCOPED_TRACE(bad.reason);
    ScriptedStore store;
    ASSERT_TRUE(store.inner.write(bad.text, VantrelTokenKey::devicePrivateKey).ok());
    auto loaded = DeviceIdentity::loadOrCreate(store);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(store.writes, 1);
    auto stored = storedKey(store);
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(*stored, bad.text);
    EXPECT_EQ(dataFromBase64URL(*stored), loaded->rawPrivateKey());
  }
}

TEST(DeviceIdentityLoadTest, StoreErrorsReachTheCaller) {
  ScriptedStore failingWrite;
  failingWrite.failWrites = true;
  auto unsaved = DeviceIdentity::loadOrCreate(failingWrite);
  ASSERT_FALSE(unsaved.ok()) << "a key that was not saved must not be handed out";
  EXPECT_EQ(unsaved.error(), TokenStoreError::io("disk full", 28));

  ScriptedStore failingRead;
  failingRead.failReads = true;
  auto unread = DeviceIdentity::loadOrCreate(failingRead);
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error(), TokenStoreError::unexpectedStatus(-25308));
  EXPECT_EQ(failingRead.writes, 0) << "nothing is written after a failed read";
}

TEST(DeviceIdentityLoadTest, ConcurrentOwnersOnAnEmptyStoreShareOneIdentity) {
  ScriptedStore store;
  store.readDelay = std::chrono::milliseconds(20);
  constexpr int kOwners = 6;
  std::vector<std::string> keys(kOwners);
  std::atomic<int> ready{0};
  std::vector<std::thread> owners;
  for (int i = 0; i < kOwners; ++i) {
    owners.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kOwners) std::this_thread::yield();
      auto identity = DeviceIdentity::loadOrCreate(store);
      ASSERT_TRUE(identity.ok());
      keys[i] = identity->publicKeyBase64URL();
    });
  }
  for (auto& owner : owners) owner.join();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  EXPECT_EQ(store.writes, 1);
  auto stored = DeviceIdentity::fromRawPrivateKey(dataFromBase64URL(storedKey(store).value()).value());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->publicKeyBase64URL(), keys[0]) << "every owner holds the stored key";
}

}  // namespace
}  // namespace vantrel
