#include "agent/account/NativeAccountTransitionStorage.h"

#include <gtest/gtest.h>

#include "core/concurrency/ManualClock.h"

namespace vantrel {
namespace {

using Record = PersistedNativeAccountSessionTransition;
using Phase = Record::Phase;

bool isRefusal(const NativeAccountTransitionError& error) {
  auto* local = std::get_if<VantrelLocalAuthorizationError>(&error);
  return local && *local == VantrelLocalAuthorizationError::authorizationFailed;
}

class NativeAccountTransitionStorageTest : public ::testing::Test {
 protected:
  void store(VantrelTokenKey key, const std::string& value) { ASSERT_TRUE(tokens_.write(value, key)); }
  std::optional<std::string> stored(VantrelTokenKey key) { return tokens_.read(key).value(); }

  MemoryTokenStore tokens_;
  ManualClock clock_;
  NativeAccountTransitionStorage storage_{tokens_, clock_};
};

TEST_F(NativeAccountTransitionStorageTest, RecordsRoundTripWithoutNulls) {
  Record record{1, "T-1", Phase::committing, "owner-a", "token-a", "owner-b", std::nullopt};
  ASSERT_TRUE(storage_.save(record));
  auto text = stored(VantrelTokenKey::nativeAccountSessionTransition);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("null"), std::string::npos);
  EXPECT_NE(text->find("\"phase\":\"committing\""), std::string::npos);
  auto loaded = storage_.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(**loaded, record);
}

// What start-up recovery finds, by what the store holds.
TEST_F(NativeAccountTransitionStorageTest, UnreadableRecordsAreRefused) {
  const char* unreadable[] = {
      R"({"version":2,"id":"T","phase":"prepared"})",
      R"({"version":1,"id":"T","phase":"finishing"})",
      R"({"version":1,"phase":"prepared"})",
      R"(not json)",
  };
  for (const char* text : unreadable) {
    store(VantrelTokenKey::nativeAccountSessionTransition, text);
    auto loaded = storage_.load();
    ASSERT_FALSE(loaded) << text;
    EXPECT_TRUE(isRefusal(loaded.error())) << text;
  }
}

TEST_F(NativeAccountTransitionStorageTest, FinishedTransitionIsDeletedOnlyWhenTheAccountMatchesExactly) {
  Record reconciled{1, "T-2", Phase::authorizationReconciled, std::nullopt, std::nullopt, "owner-b", "token-b"};
  ASSERT_TRUE(storage_.save(reconciled));
  store(VantrelTokenKey::accountOwnerId, " owner-b ");
  store(VantrelTokenKey::authSessionToken, "token-b");
  auto kept = storage_.load();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->has_value());  // whitespace makes it another account

  store(VantrelTokenKey::accountOwnerId, "owner-b");
  auto finished = storage_.load();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->has_value());
  EXPECT_FALSE(stored(VantrelTokenKey::nativeAccountSessionTransition));

  // A finished sign-out: no incoming account and no account stored.
  ASSERT_TRUE(tokens_.remove(VantrelTokenKey::accountOwnerId));
  ASSERT_TRUE(tokens_.remove(VantrelTokenKey::authSessionToken));
  ASSERT_TRUE(storage_.save({1, "T-3", Phase::authorizationReconciled}));
  auto signedOut = storage_.load();
  ASSERT_TRUE(signedOut);
  EXPECT_FALSE(signedOut->has_value());
}

TEST_F(NativeAccountTransitionStorageTest, AdvancingRecordsThePreviousAccount) {
  Record preparing{1, "T-4", Phase::preparing};
  store(VantrelTokenKey::accountOwnerId, "owner-a");
  auto halfAccount = storage_.advanceFromPreparing(preparing);
  ASSERT_FALSE(halfAccount);
  EXPECT_TRUE(isRefusal(halfAccount.error()));
  EXPECT_FALSE(stored(VantrelTokenKey::nativeAccountSessionTransition));  // nothing written

  store(VantrelTokenKey::authSessionToken, "token-a\n");
  auto prepared = storage_.advanceFromPreparing(preparing);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->phase, Phase::prepared);
  EXPECT_EQ(prepared->previousOwnerId, "owner-a");
  EXPECT_EQ(prepared->previousAccessToken, "token-a");
  // Already prepared: returned unchanged.
  EXPECT_EQ(storage_.advanceFromPreparing(*prepared).value(), *prepared);

  // Only a previous owner id: unchanged, without reading the account.
  Record partial{1, "T-5", Phase::prepared, "someone", std::nullopt};
  ASSERT_TRUE(tokens_.remove(VantrelTokenKey::authSessionToken));
  EXPECT_EQ(storage_.refreshPreviousCredentials(partial).value(), partial);
}

TEST_F(NativeAccountTransitionStorageTest, DiscardRestoresThePreviousAccount) {
  store(VantrelTokenKey::accountOwnerId, "owner-b");
  store(VantrelTokenKey::authSessionToken, "token-b");
  Record record{1, "T-6", Phase::committing, "owner-a", "token-a", "owner-b", "token-b"};
  ASSERT_TRUE(storage_.save(record));
  ASSERT_TRUE(storage_.discard(record));
  EXPECT_EQ(stored(VantrelTokenKey::accountOwnerId), "owner-a");
  EXPECT_EQ(stored(VantrelTokenKey::authSessionToken), "token-a");
  EXPECT_FALSE(stored(VantrelTokenKey::nativeAccountSessionTransition));

  Record fresh{1, "T-7", Phase::prepared};
  ASSERT_TRUE(storage_.save(fresh));
  ASSERT_TRUE(storage_.discard(fresh));
  EXPECT_FALSE(stored(VantrelTokenKey::accountOwnerId));
  EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
}

TEST_F(NativeAccountTransitionStorageTest, SignOutClearsAndReturnsTheOwner) {
  store(VantrelTokenKey::accountOwnerId, " owner-a ");
  store(VantrelTokenKey::authSessionToken, "token-a");
  auto owner = storage_.clearForSignOut();
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, "owner-a");
  EXPECT_FALSE(stored(VantrelTokenKey::accountOwnerId));
  EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
  ASSERT_TRUE(storage_.storeIncomingCredentials("owner-c", "token-c"));
  EXPECT_EQ(stored(VantrelTokenKey::accountOwnerId), "owner-c");
}

TEST_F(NativeAccountTransitionStorageTest, ReconcileKeepsOnlyTheLiveCredentialBuckets) {
  VantrelControllerApproval approval(tokens_, clock_);
  using Kind = VantrelControllerApproval::CredentialKind;
  auto ownerA = approval.credentialIdentity(Kind::accountOwner, "owner-a").value();
  auto ownerB = approval.credentialIdentity(Kind::accountOwner, "owner-b").value();
  VantrelControllerApproval::Buckets buckets;
  buckets[ownerA];
  buckets[ownerB];
  ASSERT_TRUE(approval.saveLedger(buckets));

  ASSERT_TRUE(storage_.reconcileAccountOwnerApprovals(std::string("owner-a")));
  auto ledger = approval.loadLedger().value();
  EXPECT_TRUE(ledger.contains(ownerA));
  EXPECT_FALSE(ledger.contains(ownerB));

  ASSERT_TRUE(storage_.removeAccountOwnerApprovals({"owner-a"}));
  EXPECT_FALSE(approval.loadLedger().value().contains(ownerA));
}

}  // namespace
}  // namespace vantrel
