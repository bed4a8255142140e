#include <gtest/gtest.h>

#include <string>

#include "core/approval/ControllerApproval.h"
#include "core/approval/KeyFingerprint.h"
#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using enum VantrelTokenKey;
using testing::FaultyTokenStore;
using Approval = VantrelControllerApproval;
using Kind = Approval::CredentialKind;
using DecisionKind = VantrelControllerApprovalDecision::Kind;

VantrelControllerRecord pendingRecord(const std::string& key) {
  return {key, keyFingerprint(key), "2026-01-01T00:00:00.000Z", "10.0.0.2", std::nullopt, std::nullopt};
}

class LedgerTest : public ::testing::Test {
 protected:
  // The latch is process-wide; leave it clear for whatever runs next.
  ~LedgerTest() override {
    if (Approval::unreadableLatchIsSet()) {
      MemoryTokenStore clean;
      EXPECT_TRUE(Approval(clean).revokeAll());
    }
  }

  void seed(const Approval::Buckets& buckets) { ASSERT_TRUE(approval.saveLedger(buckets)); }

  FaultyTokenStore store;
  Approval approval{store};
};

TEST_F(LedgerTest, FingerprintIsTheSharedKeyFingerprint) {
  EXPECT_EQ(Approval::fingerprint(""), "e3:b0:c4:42:98:fc:1c:14:9a:fb:f4:c8");
  EXPECT_EQ(Approval::fingerprint("KEY"), keyFingerprint("KEY"));
}

struct TrimCase {
  std::optional<std::string_view> key;
  std::optional<std::string> trimmed;
  const char* reason;
};
const TrimCase kTrimCases[] = {
    {std::nullopt, std::nullopt, "absent"},
    {"", std::nullopt, "empty"},
    {" \n\t ", std::nullopt, "white space only"},
    {"  KEY\r\n", "KEY", "ASCII spaces and line breaks"},
    {"\xC2\xA0KEY\xE2\x80\xA8", "KEY", "no-break space and line separator"},
    {"K E Y", "K E Y", "inner spaces stay"},
};

TEST_F(LedgerTest, TrimmedPublicKeyDropsOuterWhiteSpace) {
  for (const auto& row : kTrimCases) EXPECT_EQ(Approval::trimmedPublicKey(row.key), row.trimmed) << row.reason;
}

struct KindCase {
  Kind kind;
  const char* raw;
  const char* display;
};
const KindCase kKinds[] = {
    {Kind::localPairingCode, "localPairingCode", "local pairing code"},
    {Kind::directAccessSecret, "directAccessSecret", "direct-access secret"},
    {Kind::accountOwner, "accountOwner", "account"},
    {Kind::legacyPin, "legacyPin", "pre-approval pin"},
};

TEST_F(LedgerTest, CredentialKindsCodeAsTheirRawValues) {
  for (const auto& row : kKinds) {
    EXPECT_EQ(Approval::rawValue(row.kind), row.raw);
    EXPECT_EQ(Approval::displayName(row.kind), row.display);
    EXPECT_EQ(Approval::credentialKindFromRawValue(row.raw), row.kind);
  }
  EXPECT_EQ(Approval::credentialKindFromRawValue("LocalPairingCode"), std::nullopt);
  EXPECT_EQ(Approval::credentialKindFromRawValue("legacyPin "), std::nullopt);
}

TEST_F(LedgerTest, CredentialIdentityIsAnHMACUnderTheInstallationSalt) {
  auto id = approval.credentialIdentity(Kind::localPairingCode, "123456");
  ASSERT_TRUE(id) << id.error().description();

  auto salt = store.peek(credentialIdentitySalt);
  ASSERT_TRUE(salt);
  EXPECT_EQ(salt->size(), 44u);
  EXPECT_EQ(salt->back(), '=');
  auto mac = hmacSHA256(*dataFromBase64(*salt), "localPairingCode:123456");
  EXPECT_EQ(*id, "localPairingCode-" + hexString(mac.data(), 12));

  int writes = store.writes;
  EXPECT_EQ(*approval.credentialIdentity(Kind::localPairingCode, "123456"), *id);
  EXPECT_EQ(store.writes, writes) << "the salt is created once";
  EXPECT_NE(*approval.credentialIdentity(Kind::directAccessSecret, "123456"), "directAccessSecret-" + id->substr(17));
  EXPECT_NE(*approval.credentialIdentity(Kind::localPairingCode, "123456 "), *id) << "secrets are not trimmed";
  EXPECT_EQ(approval.store().read(controllerApprovals)->has_value(), false) << "ids write no ledger";
}

struct StoredSalt {
  std::string text;
  bool kept;
  const char* reason;
};
const StoredSalt kStoredSalts[] = {
    {base64EncodedString(Bytes(32, 7)), true, "32 bytes"},
    {base64EncodedString(Bytes(16, 7)), false, "16 bytes"},
    {base64EncodedString(Bytes(33, 7)), false, "33 bytes"},
    {"", false, "empty text"},
    {"not base64 at all!", false, "not base64"},
    {base64EncodedString(Bytes(32, 7)) + "\n", false, "trailing line break"},
    {base64URLEncodedString(Bytes(32, 0xFB)), false, "base64url, unpadded"},
};

TEST_F(LedgerTest, StoredSaltIsKeptOnlyWhenItDecodesToThirtyTwoBytes) {
  for (const auto& row : kStoredSalts) {
    FaultyTokenStore fresh;
    fresh.put(credentialIdentitySalt, row.text);
    Approval other(fresh);
    auto id = other.credentialIdentity(Kind::directAccessSecret, "s3cret");
    ASSERT_TRUE(id) << row.reason;
    auto stored = *fresh.peek(credentialIdentitySalt);
    EXPECT_EQ(stored == row.text, row.kept) << row.reason;
    auto salt = dataFromBase64(stored);
    ASSERT_TRUE(salt) << row.reason;
    EXPECT_EQ(salt->size(), 32u) << row.reason;
    auto mac = hmacSHA256(*salt, "directAccessSecret:s3cret");
    EXPECT_EQ(*id, "directAccessSecret-" + hexString(mac.data(), 12)) << row.reason;
  }
}

TEST_F(LedgerTest, SaltStoreErrorsAreRaised) {
  store.failReads(credentialIdentitySalt);
  auto unread = approval.credentialIdentity(Kind::accountOwner, "owner-1");
  ASSERT_FALSE(unread);
  EXPECT_NE(unread.error().as<TokenStoreError>(), nullptr);

  store.failReads(credentialIdentitySalt, false);
  store.failWrites(credentialIdentitySalt);
  auto unwritten = approval.credentialIdentity(Kind::accountOwner, "owner-1");
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(*unwritten.error().as<TokenStoreError>(), TokenStoreError::io("write failed"));
}

TEST_F(LedgerTest, RecordsRoundTripWithoutAbsentMembers) {
  const std::string text =
      R"({"buckets":{"b":{"approved":[{"publicKey":"K","fingerprint":"f","firstSeenAt":"t","firstSeenAddress":"a",)"
      R"("approvedAt":"t2","label":"L","extra":1}],"pending":[{"publicKey":"P","fingerprint":"g",)"
      R"("firstSeenAt":"t","firstSeenAddress":"a","approvedAt":null}],"revoked":[]}}})";
  store.put(controllerApprovals, text);
  auto buckets = approval.loadLedger();
  ASSERT_TRUE(buckets) << buckets.error().description();
  const auto& bucket = buckets->at("b");
  EXPECT_EQ(bucket.approved.at(0).label, std::optional<std::string>("L"));
  EXPECT_EQ(bucket.pending.at(0).approvedAt, std::nullopt);

  ASSERT_TRUE(approval.saveLedger(*buckets));
  EXPECT_EQ(*store.peek(controllerApprovals),
            R"({"buckets":{"b":{"approved":[{"publicKey":"K","fingerprint":"f","firstSeenAt":"t",)"
            R"("firstSeenAddress":"a","approvedAt":"t2","label":"L"}],"pending":[{"publicKey":"P","fingerprint":"g",)"
            R"("firstSeenAt":"t","firstSeenAddress":"a"}],"revoked":[]}}})");
}

struct StoredLedger {
  const char* text;
  bool loads;
  const char* reason;
};
const StoredLedger kStoredLedgers[] = {
    {"", true, "empty text is an empty ledger"},
    {R"({"buckets":{}})", true, "no buckets"},
    {"{}", false, "missing buckets"},
    {R"({"buckets":null})", false, "null buckets"},
    {R"({"buckets":{"b":{"approved":[],"pending":[]}}})", false, "bucket without revoked"},
    {R"({"buckets":{"b":{"approved":[{"publicKey":"K"}],"pending":[],"revoked":[]}}})", false, "partial record"},
    {"not json", false, "broken JSON"},
    {"\xFF", false, "not UTF-8"},
};

TEST_F(LedgerTest, ALedgerThatDoesNotDecodeIsUnreadableAndNeverOverwritten) {
  for (const auto& row : kStoredLedgers) {
    store.put(controllerApprovals, row.text);
    EXPECT_EQ(approval.loadLedger().ok(), row.loads) << row.reason;
    if (row.loads) continue;
    EXPECT_EQ(approval.decision("b", "K")->kind(), DecisionKind::ledgerUnreadable) << row.reason;
    EXPECT_TRUE(approval.pendingControllers("b").empty()) << row.reason;
    auto pruned = approval.pruneBuckets({});
    ASSERT_FALSE(pruned) << row.reason;
    EXPECT_NE(pruned.error().as<json::DecodingError>(), nullptr) << row.reason;
    EXPECT_FALSE(approval.admit("b", "K", "addr")->recorded) << row.reason;
    EXPECT_EQ(store.peek(controllerApprovals), std::optional<std::string>(row.text)) << row.reason;
  }
}

TEST_F(LedgerTest, ListsGiveStoredOrderAndEmptyForMissingBuckets) {
  Approval::Bucket bucket;
  bucket.pending = {pendingRecord("P1"), pendingRecord("P2")};
  bucket.approved = {pendingRecord("A1")};
  bucket.revoked = {pendingRecord("R1")};
  seed({{"b", bucket}});
  EXPECT_EQ(approval.pendingControllers("b"), bucket.pending);
  EXPECT_EQ(approval.approvedControllers("b"), bucket.approved);
  EXPECT_EQ(approval.revokedControllers("b"), bucket.revoked);
  EXPECT_TRUE(approval.pendingControllers("other").empty());
}

TEST_F(LedgerTest, PruneKeepsLiveBucketsAndTheLegacyBucket) {
  Approval::Bucket bucket;
  bucket.pending = {pendingRecord("P")};
  seed({{"live", bucket}, {"gone", bucket}, {std::string(Approval::legacyImportedCredentialId), bucket}});

  int writes = store.writes;
  ASSERT_TRUE(approval.pruneBuckets({"live", "gone"}));
  EXPECT_EQ(store.writes, writes) << "nothing removed, nothing written";

  ASSERT_TRUE(approval.pruneBuckets({"live"}));
  auto buckets = approval.loadLedger();
  EXPECT_EQ(buckets->size(), 2u);
  EXPECT_TRUE(buckets->contains("live"));

  ASSERT_TRUE(approval.pruneBuckets({}));
  buckets = approval.loadLedger();
  ASSERT_EQ(buckets->size(), 1u);
  EXPECT_TRUE(buckets->contains("legacyPin-imported"));
}

TEST_F(LedgerTest, RemoveBucketWritesOnlyWhenOneExisted) {
  Approval::Bucket bucket;
  bucket.pending = {pendingRecord("P")};
  seed({{"old-owner", bucket}});
  int writes = store.writes;
  ASSERT_TRUE(approval.removeBucket("never-there"));
  EXPECT_EQ(store.writes, writes);
  ASSERT_TRUE(approval.removeBucket("old-owner"));
  EXPECT_TRUE(approval.loadLedger()->empty());
}

TEST_F(LedgerTest, RevokeAllWipesTheLedgerAndClearsTheMarker) {
  Approval::Bucket bucket;
  bucket.approved = {pendingRecord("K")};
  seed({{"b", bucket}, {"legacyPin-imported", bucket}});
  ASSERT_EQ(approval.decision("b", "K")->kind(), DecisionKind::approved);

  ASSERT_TRUE(approval.revokeAll());
  EXPECT_EQ(store.peek(controllerApprovals), std::optional<std::string>(R"({"buckets":{}})"));
  EXPECT_EQ(store.peek(controllerApprovalLockdown), std::nullopt);
  EXPECT_FALSE(Approval::unreadableLatchIsSet());
  EXPECT_EQ(approval.decision("b", "K")->kind(), DecisionKind::unknown);
}

TEST_F(LedgerTest, RevokeAllSucceedsWhenOnlyTheMarkerCannotBeSet) {
  store.failWrites(controllerApprovalLockdown);
  store.failRemovals(controllerApprovalLockdown);
  ASSERT_TRUE(approval.revokeAll());
  EXPECT_FALSE(Approval::unreadableLatchIsSet());
}

TEST_F(LedgerTest, AFailedWipeLeavesEverythingFailClosedUntilAWipeSucceeds) {
  Approval::Bucket bucket;
  bucket.approved = {pendingRecord("K")};
  seed({{"b", bucket}});
  store.failWrites(controllerApprovals);

  auto wiped = approval.revokeAll();
  ASSERT_FALSE(wiped);
  EXPECT_NE(wiped.error().as<TokenStoreError>(), nullptr);
  EXPECT_TRUE(Approval::unreadableLatchIsSet());
  EXPECT_EQ(store.peek(controllerApprovalLockdown), std::optional<std::string>("1")) << "the marker stays";

  EXPECT_EQ(approval.decision("b", "K")->kind(), DecisionKind::ledgerUnreadable);
  EXPECT_TRUE(approval.approvedControllers("b").empty());
  auto removed = approval.removeBucket("b");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().isLedgerUnreadable());

  // Another process starts with a clear latch, but the marker keeps it closed.
  FaultyTokenStore nextProcessStore;
  nextProcessStore.put(controllerApprovalLockdown, "1");
  EXPECT_EQ(Approval(nextProcessStore).decision("b", "K")->kind(), DecisionKind::ledgerUnreadable);

  store.failWrites(controllerApprovals, false);
  ASSERT_TRUE(approval.revokeAll());
  EXPECT_FALSE(Approval::unreadableLatchIsSet());
  EXPECT_EQ(approval.decision("b", "K")->kind(), DecisionKind::unknown);
}

TEST_F(LedgerTest, AMarkerThatCannotBeDeletedKeepsTheLatchSet) {
  store.failRemovals(controllerApprovalLockdown);
  auto wiped = approval.revokeAll();
  ASSERT_FALSE(wiped);
  EXPECT_NE(wiped.error().as<TokenStoreError>(), nullptr);
  EXPECT_TRUE(Approval::unreadableLatchIsSet());
}

// Marker states: present with any value, or unreadable.
struct MarkerCase {
  std::optional<std::string> value;
  bool readFails;
  bool changeFailsAsUnreadable;  // else with the read error
  const char* reason;
};
const MarkerCase kMarkerCases[] = {
    {"1", false, true, "marker present"},
    {"", false, true, "marker present with empty text"},
    {std::nullopt, true, false, "marker unreadable"},
};

TEST_F(LedgerTest, TheLockdownMarkerTurnsReadsAndChangesAway) {
  Approval::Bucket bucket;
  bucket.approved = {pendingRecord("K")};
  for (const auto& row : kMarkerCases) {
    FaultyTokenStore fresh;
    Approval other(fresh);
    ASSERT_TRUE(other.saveLedger({{"b", bucket}}));
    if (row.value) fresh.put(controllerApprovalLockdown, *row.value);
    fresh.failReads(controllerApprovalLockdown, row.readFails);

    EXPECT_EQ(other.decision("b", "K")->kind(), DecisionKind::ledgerUnreadable) << row.reason;
    EXPECT_TRUE(other.approvedControllers("b").empty()) << row.reason;
    EXPECT_TRUE(other.unreadableReason().has_value()) << row.reason;
    auto removed = other.removeBucket("b");
    ASSERT_FALSE(removed) << row.reason;
    EXPECT_EQ(removed.error().isLedgerUnreadable(), row.changeFailsAsUnreadable) << row.reason;
    EXPECT_EQ(removed.error().as<TokenStoreError>() != nullptr, !row.changeFailsAsUnreadable) << row.reason;
    EXPECT_EQ(other.loadLedger()->size(), 1u) << row.reason;
  }
}

}  // namespace
}  // namespace vantrel
