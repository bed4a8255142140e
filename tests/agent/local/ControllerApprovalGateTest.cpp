#include "agent/local/ControllerApprovalGate.h"

#include <gtest/gtest.h>

#include "core/approval/KeyFingerprint.h"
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
  EXPECT_TRUE(refusedWith(pair("new-key"), 403, "controller_key_awaiting_owner_approval"));
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].outcome, "controller_key_pending_approval");
  EXPECT_EQ(audit[0].detail, "Controller key " + keyFingerprint("new-key") +
                                 " is waiting for owner approval on this local pairing code.");
  EXPECT_EQ(audit[0].controllerId, "local-controller-" + compactKeyFingerprint("new-key"));
  EXPECT_EQ(audit[0].remoteAddress, "192.168.1.20");
  EXPECT_EQ(approvalNotices, 1);
  // Not an authentication failure.
  EXPECT_TRUE(budgets.entries.empty());

  // Asked again: the same answer, no new event or notice.
  EXPECT_TRUE(refusedWith(pair("new-key"), 403, "controller_key_awaiting_owner_approval"));
  EXPECT_EQ(audit.size(), 1u);
  EXPECT_EQ(approvalNotices, 1);

  const auto pending = ledger().pendingControllers(bucket(CredentialKind::localPairingCode, kCode));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].firstSeenAddress, "192.168.1.20");

  // Once the owner approves, the same request goes through.
  ASSERT_TRUE(ledger()
                  .approve(bucket(CredentialKind::localPairingCode, kCode), VantrelControllerApproval::fingerprint("new-key"),
                           std::nullopt)
                  .value());
  EXPECT_TRUE(pair("new-key").ok());
}

TEST_F(ControllerApprovalGateTest, RefusalsByLedgerState) {
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(refusedWith(pair("queued-" + std::to_string(i)), 403, "controller_key_awaiting_owner_approval"));
  const auto eventsBefore = audit.size();
  EXPECT_TRUE(refusedWith(pair("ninth"), 403, "controller_approval_queue_full"));
  EXPECT_EQ(audit.size(), eventsBefore);
  EXPECT_EQ(ledger().pendingControllers(bucket(CredentialKind::localPairingCode, kCode)).size(), 8u);

  const std::string id = bucket(CredentialKind::localPairingCode, kCode);
  ASSERT_TRUE(ledger().refuse(id, VantrelControllerApproval::fingerprint("queued-0")).value());
  EXPECT_TRUE(refusedWith(pair("queued-0"), 403, "controller_key_refused"));

  // Approved under the direct-access secret is not approved under the code.
  approve("both-ways", CredentialKind::directAccessSecret, "x");
  ASSERT_TRUE(ledger().refuse(id, VantrelControllerApproval::fingerprint("queued-1")).value());
  EXPECT_TRUE(refusedWith(pair("both-ways"), 403, "controller_key_awaiting_owner_approval"));
}

TEST_F(ControllerApprovalGateTest, CorruptLedgerFailsClosed) {
  approvePairing("approved-key");
  ASSERT_TRUE(store.write("{not json", VantrelTokenKey::controllerApprovals).ok());
  EXPECT_TRUE(refusedWith(pair("approved-key"), 403, "controller_approvals_unreadable"));
  EXPECT_TRUE(refusedWith(pair("new-key"), 403, "controller_approvals_unreadable"));
  auto lookup = gate->isApprovedUnderLocalPairingCode("approved-key", std::string(kCode));
  ASSERT_FALSE(lookup.ok());
  EXPECT_EQ(lookup.error().kind, ControllerApprovalGate::LookupError::Kind::ledgerUnreadable);
}

TEST_F(ControllerApprovalGateTest, ApprovedUnderCurrentPairingCode) {
  approvePairing("approved-key");
  EXPECT_TRUE(gate->isApprovedUnderLocalPairingCode("  approved-key\n", std::string(kCode)).value());
  EXPECT_FALSE(gate->isApprovedUnderLocalPairingCode("approved-key", std::string("87654321")).value());
  EXPECT_FALSE(gate->isApprovedUnderLocalPairingCode("approved-key", std::nullopt).value());
  EXPECT_FALSE(gate->isApprovedUnderLocalPairingCode(" \n", std::string(kCode)).value());
  EXPECT_FALSE(gate->isApprovedUnderLocalPairingCode("other-key", std::string(kCode)).value());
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
