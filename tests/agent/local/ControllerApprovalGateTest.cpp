#include "agent/local/ControllerApprovalGate.h"

#include <gtest/gtest.h>

#include "core/approval/KeyFingerprint.h"
#include "core/encoding/Base64.h"
#include "core/util/Text.h"
#include "tests/agent/local/AuthorizationTestFixture.h"

namespace vantrel {
namespace {

using testing::AuthorizationFixture;
using testing::refusedWith;
using CredentialKind = VantrelControllerApproval::CredentialKind;

class ControllerApprovalGateTest : public AuthorizationFixture {
 protected:
  Result<LocalControllerAuth, LocalHTTPError> pair(const std::string& key) {
    return authorize(request(kLanPeer, "Bearer local.v1.12345678." + key));
  }
};

TEST_F(ControllerApprovalGateTest, NewKeyWaitsForTheOwnerWithOneEventAndOneNotice) {
  EXPECT_TRUE(refusedWith(pair(keyNamed("new-key")), 403, "controller_key_awaiting_owner_approval"));
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].outcome, "controller_key_pending_approval");
  EXPECT_EQ(audit[0].detail, "Controller key " + keyFingerprint(keyNamed("new-key")) +
                                 " is waiting for owner approval on this local pairing code.");
  EXPECT_EQ(audit[0].controllerId, "local-controller-" + compactKeyFingerprint(keyNamed("new-key")));
  EXPECT_EQ(audit[0].remoteAddress, "192.168.1.20");
  EXPECT_EQ(approvalNotices, 1);
  // Not an authentication failure.
  EXPECT_TRUE(budgets.entries.empty());

  // Asked again: the same answer, no new event or notice.
  EXPECT_TRUE(refusedWith(pair(keyNamed("new-key")), 403, "controller_key_awaiting_owner_approval"));
  EXPECT_EQ(audit.size(), 1u);
  EXPECT_EQ(approvalNotices, 1);

  const auto pending = ledger().pendingControllers(bucket(CredentialKind::localPairingCode, kCode));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].firstSeenAddress, "192.168.1.20");

  // Once the owner approves, the same request goes through.
  ASSERT_TRUE(ledger()
                  .approve(bucket(CredentialKind::localPairingCode, kCode),
                           VantrelControllerApproval::fingerprint(keyNamed("new-key")), std::nullopt)
                  .value());
  EXPECT_TRUE(pair(keyNamed("new-key")).ok());
}

TEST_F(ControllerApprovalGateTest, RefusalsByLedgerState) {
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(
        refusedWith(pair(keyNamed("queued-" + std::to_string(i))), 403, "controller_key_awaiting_owner_approval"));
  const auto eventsBefore = audit.size();
  EXPECT_TRUE(refusedWith(pair(keyNamed("ninth")), 403, "controller_approval_queue_full"));
  EXPECT_EQ(audit.size(), eventsBefore);
  EXPECT_EQ(ledger().pendingControllers(bucket(CredentialKind::localPairingCode, kCode)).size(), 8u);

  const std::string id = bucket(CredentialKind::localPairingCode, kCode);
  ASSERT_TRUE(ledger().refuse(id, VantrelControllerApproval::fingerprint(keyNamed("queued-0"))).value());
  EXPECT_TRUE(refusedWith(pair(keyNamed("queued-0")), 403, "controller_key_refused"));

  // Approved under the direct-access secret is not approved under the code.
  approve(keyNamed("both-ways"), CredentialKind::directAccessSecret, "x");
  ASSERT_TRUE(ledger().refuse(id, VantrelControllerApproval::fingerprint(keyNamed("queued-1"))).value());
  EXPECT_TRUE(refusedWith(pair(keyNamed("both-ways")), 403, "controller_key_awaiting_owner_approval"));
}

TEST_F(ControllerApprovalGateTest, CorruptLedgerFailsClosed) {
  approvePairing(keyNamed("approved-key"));
  ASSERT_TRUE(store.write("{not json", VantrelTokenKey::controllerApprovals).ok());
  EXPECT_TRUE(refusedWith(pair(keyNamed("approved-key")), 403, "controller_approvals_unreadable"));
  EXPECT_TRUE(refusedWith(pair(keyNamed("new-key")), 403, "controller_approvals_unreadable"));
  auto lookup = gate->isApprovedUnderLocalPairingCode(keyNamed("approved-key"), std::string(kCode));
  ASSERT_FALSE(lookup.ok());
  EXPECT_EQ(lookup.error().kind, ControllerApprovalGate::LookupError::Kind::ledgerUnreadable);
}

TEST_F(ControllerApprovalGateTest, ApprovedUnderCurrentPairingCode) {
  approvePairing(keyNamed("approved-key"));
  EXPECT_TRUE(
      gate->isApprovedUnderLocalPairingCode("  " + keyNamed("approved-key") + "\n", std::string(kCode)).value());
  EXPECT_FALSE(gate->isApprovedUnderLocalPairingCode(keyNamed("approved-key"), std::string("87654321")).value());
  EXPECT_FALSE(gate->isApprovedUnderLocalPairingCode(keyNamed("approved-key"), std::nullopt).value());
  EXPECT_FALSE(gate->isApprovedUnderLocalPairingCode(" \n", std::string(kCode)).value());
  EXPECT_FALSE(gate->isApprovedUnderLocalPairingCode(keyNamed("other-key"), std::string(kCode)).value());
}

// Text that is no P-256 public key never reaches the owner's queue.
TEST_F(ControllerApprovalGateTest, TextThatIsNoPublicKeyIsRefusedBeforeItIsQueued) {
  const std::string valid = keyNamed("valid");
  const std::pair<std::string, const char*> cases[] = {
      {"new-key", "not base64url of 64 bytes"},
      {asciiLowercased(valid), "lower-cased: 64 bytes, not a point"},
      {valid + std::string(1, '\0'), "a NUL after the key"},
      {valid + "==", "padded"},
      {base64URLEncodedString(Bytes(64, 0x01)), "64 bytes off the curve"},
      {valid.substr(0, 85), "one character short"},
      {"", "empty: no ledger error text"},
      {" \r\n", "blank: no ledger error text"},
  };
  for (const auto& [key, why] : cases) {
    auto refused =
        gate->checkOwnerApproval(CredentialKind::localPairingCode, kCode, key, "192.168.1.20",
                                 {"GET", "/v1/controllers/devices", "local-network", "c", "local pairing code"});
    ASSERT_FALSE(refused.ok()) << why;
    EXPECT_EQ(refused.error().statusCode(), 401) << why;
    EXPECT_EQ(refused.error().code(), "invalid_controller_public_key") << why;
  }
  EXPECT_TRUE(ledger().pendingControllers(bucket(CredentialKind::localPairingCode, kCode)).empty());
  EXPECT_TRUE(audit.empty());
  EXPECT_EQ(approvalNotices, 0);
  EXPECT_TRUE(refusedWith(pair(valid), 403, "controller_key_awaiting_owner_approval"));
}

TEST(ApprovalRefusalErrorTest, EveryDecisionMapsToAForbiddenReason) {
  using D = VantrelControllerApprovalDecision;
  const std::pair<D, const char*> cases[] = {
      {D::awaitingOwnerApproval("f"), "controller_key_awaiting_owner_approval"},
      {D::queueFull("f"), "controller_approval_queue_full"},
      {D::ledgerUnreadable(), "controller_approvals_unreadable"},
      {D::refused("f"), "controller_key_refused"},
      {D::unknown("f"), "controller_key_refused"},
      {D::approved("f"), "controller_key_refused"},
  };
  for (const auto& [decision, code] : cases) {
    const LocalHTTPError error = approvalRefusalError(decision);
    EXPECT_EQ(error.statusCode(), 403);
    EXPECT_EQ(error.code(), code);
  }
}

}  // namespace
}  // namespace vantrel
